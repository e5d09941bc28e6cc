// Benchmark of the input timeline on a full capture: 250,000 events and 1,000,000 depth samples
// over 45 minutes, opened at start-up in Debian's Chromium at the window's start size. Prints how
// long the page takes from the capture's answer to the drawn timeline, how long each scroll step
// and window change takes to be drawn, and the most elements the timeline held.
//
//   node bench/timeline.bench.mjs          (TOVRIN_PAGE_DIST names the built page)
import { captureStatus, mockBridgeScript } from '../tests/browser/fixtures.mjs';
import { launchChromium, servePage } from '../tests/browser/support.mjs';

const fullCapture = { durationS: 2700, events: 250_000, samplesPerEdge: 5 };
const loads = 3;
const scrollSteps = 24;
const goals = { drawnMs: 500, stepMs: 100, elements: 2000 };

// Runs in the page: waits until the timeline's next frame is on screen, and counts its elements.
const pageHelpers = `
  window.__bench = {
    frame: () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))),
    elements: () => document.querySelector('.timeline').querySelectorAll('*').length,
    // Times one change from the moment it is made until the frame that shows it is drawn: the
    // frames after it are awaited until one passes without a change to the timeline.
    async time(change) {
      const timeline = document.querySelector('.timeline');
      let changed = false;
      const observer = new MutationObserver(() => (changed = true));
      observer.observe(timeline, { subtree: true, childList: true, attributes: true });
      const start = performance.now();
      change();
      for (let frames = 0, sawChange = false; frames < 30; ++frames) {
        changed = false;
        await this.frame();
        if (changed) sawChange = true;
        else if (sawChange || frames >= 2) break;
      }
      const ms = performance.now() - start;
      observer.disconnect();
      return { ms, elements: this.elements() };
    },
  };
  window.__bench.drawn = new Promise((resolve) => {
    const look = () => {
      const answered = window.__mockTimes?.answeredAt;
      if (answered !== undefined && document.querySelector('.timeline .input-span')) {
        setTimeout(() => resolve(performance.now() - answered), 0);
        return;
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${value.toFixed(1)} ms`;
const verdict = (value, goal) => (value <= goal ? 'within' : 'OVER');

async function openFullCapture(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1060, height: 620 } });
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  await page.addInitScript({ content: mockBridgeScript({ status: captureStatus(), capture: fullCapture }) });
  await page.addInitScript({ content: pageHelpers });
  await page.goto(url);
  const drawnMs = await page.evaluate(() => window.__bench.drawn);
  const elements = await page.evaluate(() => window.__bench.elements());
  return { context, page, drawnMs, elements };
}

const server = await servePage();
const chromium = await launchChromium();
try {
  console.log(`timeline benchmark: ${fullCapture.events.toLocaleString('en')} events, ` +
    `${(fullCapture.events * 0.8 * fullCapture.samplesPerEdge).toLocaleString('en')} depth samples over 45 minutes, 1060 × 620`);

  const drawn = [];
  let opened;
  for (let i = 0; i < loads; ++i) {
    opened?.context && (await opened.context.close());
    opened = await openFullCapture(chromium.browser, server.url);
    drawn.push(opened.drawnMs);
  }
  let mostElements = opened.elements;
  console.log(`answer to timeline drawn (opened, read and drawn; ${loads} loads): ` +
    `median ${ms(median(drawn))}, max ${ms(Math.max(...drawn))}  [goal ≤ ${goals.drawnMs} ms: ${verdict(Math.max(...drawn), goals.drawnMs)}]`);

  const { page } = opened;
  // What the machine gives: the figures scale with it.
  const referenceMs = await page.evaluate(() => {
    let sum = 0;
    const start = performance.now();
    for (let i = 0; i < 1e8; ++i) sum += i;
    return sum > 0 ? performance.now() - start : 0;
  });
  const floor = [];
  for (let i = 0; i < 8; ++i) {
    floor.push((await page.evaluate(() => window.__bench.time(() => document.querySelector('.timeline').setAttribute('data-bench', String(Math.random()))))).ms);
  }
  console.log(`machine: 10^8 additions in ${ms(referenceMs)}; timing floor (one attribute changed, its frame drawn): median ${ms(median(floor))}`);
  const timings = async (label, steps) => {
    const results = [];
    for (const [step, argument] of steps) {
      const result = await page.evaluate(step, argument);
      results.push(result.ms);
      mostElements = Math.max(mostElements, result.elements);
    }
    console.log(`${label}: median ${ms(median(results))}, max ${ms(Math.max(...results))}  ` +
      `[goal ≤ ${goals.stepMs} ms: ${verdict(Math.max(...results), goals.stepMs)}]`);
  };

  // Full capture: the lanes are 45 views wide; step half a view at a time, then jump about.
  await timings(`scroll steps of half a view in "Full capture" (${scrollSteps})`,
    Array.from({ length: scrollSteps }, () => [
      () =>
        window.__bench.time(() => {
          const t = document.querySelector('.timeline');
          t.scrollLeft += t.clientWidth / 2;
        }),
    ]));
  const jump = (at) =>
    window.__bench.time(() => {
      const t = document.querySelector('.timeline');
      t.scrollLeft = (t.scrollWidth - t.clientWidth) * at;
    });
  await timings('scroll jumps across the capture (8)', [0.9, 0.1, 0.5, 0.75, 0.25, 1, 0, 0.6].map((at) => [jump, at]));

  // Window changes through the list, each from its own press on the option.
  const windowLabels = ['60 s window', '15 s window', '5 s window', '1 s window', 'Full capture', '60 s window'];
  const changes = [];
  for (const label of windowLabels) {
    await page.getByRole('combobox', { name: 'Time window' }).click();
    await page.locator('.dropdown-option').first().waitFor();
    const result = await page.evaluate((wanted) => {
      const option = [...document.querySelectorAll('.dropdown-option')].find((o) => o.textContent === wanted);
      return window.__bench.time(() => option.click());
    }, label);
    changes.push(`${label} ${ms(result.ms)}`);
    mostElements = Math.max(mostElements, result.elements);
  }
  const worstChange = Math.max(...changes.map((c) => Number.parseFloat(c.split(' ').at(-2))));
  console.log(`window changes: ${changes.join(', ')}  [goal ≤ ${goals.stepMs} ms: ${verdict(worstChange, goals.stepMs)}]`);

  // In the 60 s window, step forward through the densest part and back.
  await page.locator('.from-field input').fill('1200');
  await timings('next and previous time window in the 60 s window (12)',
    Array.from({ length: 12 }, (_, i) => [
      (name) => window.__bench.time(() => document.querySelector(`[aria-label="${name}"]`).click()),
      i < 6 ? 'Next time window' : 'Previous time window',
    ]));
  console.log(`most elements in the timeline: ${mostElements}  [goal ≤ ${goals.elements}: ${verdict(mostElements, goals.elements)}]`);
  await opened.context.close();
} finally {
  await chromium.close();
  await server.close();
}
