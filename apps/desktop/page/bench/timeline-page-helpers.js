// The timeline benchmarks' helpers in the page, as `window.__bench`: a plain script, not a module,
// read as text by each benchmark and run in the page it measures, before the page's own script
// (the page's benchmark, with its mock bridge) or once the page has loaded (the installed
// program's, through its automation). Each step a benchmark takes is one of the functions here,
// so that both take the same steps and time them the same way.
window.__bench = {
  // The sequence both benchmarks take, step by step, each once the page has drawn ahead.
  plan: {
    // Full capture: the lanes are 45 views wide; step half a view at a time, then jump about.
    scrollSteps: 24,
    jumps: [0.9, 0.1, 0.5, 0.75, 0.25, 1, 0, 0.6],
    windows: ['60 s window', '15 s window', '5 s window', '1 s window', 'Full capture', '60 s window'],
    // In the 60 s window, forward through the capture's middle and back, half of each way; then
    // the same pressed back to back.
    stepsFromS: 1200,
    steps: 12,
    hastySteps: 6,
    floorRuns: 8,
  },
  frame: () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))),
  // The marks in the timeline: those shown, and all, the windows drawn ahead out of sight too.
  elements: () => document.querySelector('.timeline').querySelectorAll('*:not(.mark-strip.stowed, .mark-strip.stowed *)').length,
  allElements: () => document.querySelector('.timeline').querySelectorAll('*').length,
  // Times one change from the moment it is made until the frame that shows it is drawn: the
  // frames after it are awaited until one passes without a change to what the timeline shows.
  // Windows drawn ahead out of sight, and chunks drawn ahead on the shown strip outside the
  // visible part, change nothing a user sees.
  async time(change) {
    const timeline = document.querySelector('.timeline');
    let records = [];
    const observer = new MutationObserver((found) => records.push(...found));
    observer.observe(timeline, { subtree: true, childList: true, attributes: true });
    const inView = (element) => {
      const box = element.getBoundingClientRect();
      const view = timeline.getBoundingClientRect();
      return box.right > view.left && box.left < view.right && box.bottom > view.top && box.top < view.bottom;
    };
    // The shown strips' chunks in view now, and after each frame: a chunk that goes while out
    // of view changes nothing a user sees.
    let shownChunks = new Set();
    const look = () => (shownChunks = new Set([...timeline.querySelectorAll('.mark-strip:not(.stowed) > *')].filter(inView)));
    look();
    const seen = (record) => {
      const target = record.target.nodeType === 1 ? record.target : record.target.parentElement;
      if (!target || target.closest('.mark-strip.stowed')) return false;
      if (record.type === 'childList' && target.classList.contains('mark-strip')) {
        return [...record.addedNodes].some((node) => node.nodeType !== 1 || inView(node)) || [...record.removedNodes].some((node) => shownChunks.has(node));
      }
      return true;
    };
    const start = performance.now();
    change();
    for (let frames = 0, sawChange = false; frames < 120; ++frames) {
      await this.frame();
      const changed = records.some(seen);
      records = [];
      look();
      if (changed) sawChange = true;
      else if (sawChange || frames >= 2) break;
    }
    const ms = performance.now() - start;
    observer.disconnect();
    return { ms, elements: this.elements(), allElements: this.allElements() };
  },
  // The pointer moved onto the lanes, as a user's is before using them: the timeline draws ahead
  // only once the user turns to it.
  turnTo() {
    const timeline = document.querySelector('.timeline');
    const box = timeline.getBoundingClientRect();
    const at = { bubbles: true, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
    timeline.dispatchEvent(new PointerEvent('pointerover', at));
    timeline.dispatchEvent(new PointerEvent('pointermove', at));
  },
  // Waits until the page has drawn what it draws ahead, the user's pointer on the lanes: no
  // change to the timeline for a while.
  async settle() {
    this.turnTo();
    const timeline = document.querySelector('.timeline');
    let last = performance.now();
    const start = last;
    const observer = new MutationObserver(() => (last = performance.now()));
    observer.observe(timeline, { subtree: true, childList: true, attributes: true });
    while (performance.now() - last < 600 && performance.now() - start < 20_000) await new Promise((done) => setTimeout(done, 50));
    observer.disconnect();
    return last - start;
  },
  setFrom(seconds) {
    const input = document.querySelector('.from-field input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, String(seconds));
    input.dispatchEvent(new Event('input', { bubbles: true }));
  },

  // The steps, each timed until drawn.
  scrollHalfView() {
    return this.time(() => {
      const t = document.querySelector('.timeline');
      t.scrollLeft += t.clientWidth / 2;
    });
  },
  // To a fraction of the way across the capture.
  jump(fraction) {
    return this.time(() => {
      const t = document.querySelector('.timeline');
      t.scrollLeft = (t.scrollWidth - t.clientWidth) * fraction;
    });
  },
  // A press on the button whose accessible name is `name` ("Next time window").
  press(name) {
    return this.time(() => document.querySelector(`[aria-label="${name}"]`).click());
  },
  timeFrom(seconds) {
    return this.time(() => this.setFrom(seconds));
  },
  // Opens the time window list (by its keyboard, untimed) and times the press on one option, once
  // the open list is drawn, as a user sees it before pressing.
  chooseWindow(label) {
    return new Promise((resolve, reject) => {
      const trigger = document.querySelector('[role="combobox"][aria-label="Time window"]');
      trigger.focus();
      trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      let tries = 0;
      const pick = () => {
        const option = [...document.querySelectorAll('.dropdown-option')].find((o) => o.textContent === label);
        if (!option) {
          if (++tries > 600) return reject(new Error(`the option ${label} did not appear`));
          return requestAnimationFrame(pick);
        }
        this.frame()
          .then(() => this.frame())
          .then(() => this.time(() => option.click()))
          .then(resolve, reject);
      };
      pick();
    });
  },

  // The timing floor: one attribute changed, its frame drawn.
  floor() {
    return this.time(() => document.querySelector('.timeline').setAttribute('data-bench', String(Math.random())));
  },
  // A fixed loop, to compare the engine's speed between runs and machines.
  peer() {
    let sum = 0;
    const start = performance.now();
    for (let i = 0; i < 1e8; ++i) sum += i;
    return sum > 0 ? performance.now() - start : 0;
  },
};
