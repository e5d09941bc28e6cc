// The built page in Debian's Chromium with a stand-in desktop bridge: layout at the window's
// start size and at the narrow breakpoints, the widgets' layers, the fonts from the bundle, and
// nothing refused by the content security policy.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { captureStatus, mockBridgeScript } from './fixtures.mjs';
import { launchChromium, servePage } from './support.mjs';

const screenshots = process.env.TOVRIN_PAGE_SCREENSHOTS || join(tmpdir(), 'tovrin-page-screenshots');
// Generous bounds for what Chromium does by itself; the page's own waits are on conditions.
const loadTimeoutMs = 30_000;

let server;
let chromium;

before(async () => {
  await mkdir(screenshots, { recursive: true });
  server = await servePage();
  chromium = await launchChromium();
});

after(async () => {
  await chromium?.close();
  await server?.close();
});

// Records what the page complains about: errors, refused resources and policy violations.
async function openPage({ width, height, scenario, reducedMotion = 'no-preference' }) {
  const context = await chromium.browser.newContext({ viewport: { width, height }, reducedMotion });
  const page = await context.newPage();
  page.setDefaultTimeout(loadTimeoutMs);
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico')) problems.push(`console: ${message.text()}`);
  });
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  if (scenario) await page.addInitScript({ content: mockBridgeScript(scenario) });
  await page.goto(server.url);
  await page.waitForSelector('.app-shell');
  await page.evaluate(() => document.fonts.ready);
  return {
    page,
    problems: async () => [...problems, ...(await page.evaluate(() => window.__violations))],
    close: () => context.close(),
  };
}

const withCapture = {
  status: captureStatus(),
  capture: { durationS: 40, events: 520, keyboards: 2, withDisconnect: true },
};

// Signed in with the game chosen, so that "Analyse capture" sends the capture at once and the
// service answers `recommendations`.
const analysedScenario = (recommendations) => ({
  ...withCapture,
  answers: {
    account: { signedIn: true, email: 'ana@example.com', configured: true },
    preferences: { game: 'cs2', autoUpdateCheck: true, gameChosen: true },
    installation_id: 'install-1',
    record_analysis_timing: [],
    request_analysis: { recommendations },
  },
});

async function analyse(page) {
  await page.waitForSelector('.timeline .input-span');
  await page.getByRole('button', { name: 'Analyse capture' }).click();
  await page.locator('.recommendation-card').first().waitFor();
}

// The computed colour of a theme variable, as the engine writes it.
const themeColour = (page, variable) =>
  page.evaluate((name) => {
    const probe = document.createElement('div');
    probe.style.background = `var(${name})`;
    document.body.appendChild(probe);
    const colour = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return colour;
  }, variable);
const style = (page, selector, property, pseudo) =>
  page.locator(selector).first().evaluate((e, [p, ps]) => getComputedStyle(e, ps ?? null)[p], [property, pseudo]);

function box(page, selector) {
  return page.locator(selector).first().evaluate((element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
}

async function layout(page) {
  return page.evaluate(() => {
    const rect = (selector) => document.querySelector(selector)?.getBoundingClientRect().toJSON() ?? null;
    const lanes = [...document.querySelectorAll('.lane')].map((lane) => lane.getBoundingClientRect().toJSON());
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      viewport: { width: innerWidth, height: innerHeight },
      scroll: { width: document.scrollingElement.scrollWidth, height: document.scrollingElement.scrollHeight },
      sidebar: rect('.sidebar'),
      brand: rect('.brand'),
      titlebar: rect('.titlebar'),
      main: rect('.dashboard-main'),
      side: rect('.dashboard-side'),
      captureButton: rect('.capture-button'),
      timelinePanel: rect('.timeline-panel'),
      workspace: rect('.workspace'),
      laneLabel: rect('.lane-label'),
      lanes,
      navLabelShown: style('.nav-label').display !== 'none',
      wordmarkSize: style('.wordmark').fontSize,
      windowActionWidths: [...document.querySelectorAll('.window-actions button')].map((b) => b.getBoundingClientRect().width),
    };
  });
}

function assertFits(l) {
  assert.ok(l.scroll.width <= l.viewport.width, `the page is ${l.scroll.width} px wide in a ${l.viewport.width} px window`);
  assert.ok(l.scroll.height <= l.viewport.height, `the page is ${l.scroll.height} px high in a ${l.viewport.height} px window`);
  assert.equal(l.lanes.length, 5);
  for (const lane of l.lanes) {
    assert.ok(lane.height >= 48, `a lane is ${lane.height} px high`);
    assert.ok(lane.bottom <= l.timelinePanel.bottom, 'a lane runs out of the timeline panel');
  }
  assert.ok(l.timelinePanel.bottom <= l.workspace.bottom + 0.5, 'the timeline runs out of the workspace');
  assert.ok(l.captureButton.height >= 62, `the capture button is ${l.captureButton.height} px high`);
}

describe('the Dashboard holding a capture', () => {
  it('is laid out at the start size of 1060 × 620', async () => {
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario: withCapture });
    try {
      await page.waitForSelector('.timeline .input-span');
      const l = await layout(page);
      assertFits(l);
      assert.equal(l.sidebar.width, 148);
      assert.equal(l.brand.height, 60);
      assert.equal(l.titlebar.height, 32);
      // The start size is inside the first breakpoint: the side column is already narrowed.
      assert.equal(l.side.width, 280);
      assert.equal(l.side.left - l.main.right, 14);
      assert.equal(l.laneLabel.width, 56);
      assert.equal(l.navLabelShown, true);
      assert.equal(l.wordmarkSize, '30px');
      assert.deepEqual(l.windowActionWidths, [46, 46, 46]);
      assert.equal(await page.getByRole('main', { name: 'Dashboard' }).count(), 1);
      assert.equal(await page.locator('.device-name').first().textContent(), 'Wooting 60HE+');

      const fonts = await page.evaluate(() => ({
        body: getComputedStyle(document.body).fontFamily,
        lane: getComputedStyle(document.querySelector('.lane-label')).fontFamily,
        loaded: [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.weight}`),
      }));
      assert.match(fonts.body, /^"Chakra Petch"/);
      assert.match(fonts.lane, /^"IBM Plex Mono"/);
      assert.ok(fonts.loaded.includes('"Chakra Petch" 600') || fonts.loaded.includes('Chakra Petch 600'), fonts.loaded.join(', '));
      assert.ok(fonts.loaded.some((face) => face.includes('IBM Plex Mono')), fonts.loaded.join(', '));

      // The body is an image for assistive technology, so its marks are drawn, not read.
      const label = await page.locator('.timeline').getAttribute('aria-label');
      assert.match(label, /^Recorded WASD and M1 from 0 to 40 seconds\. .* WASD lanes also show measured press depth/);
      // The shown window's marks; windows drawn ahead wait out of sight.
      assert.ok((await page.locator('.mark-strip:not(.stowed) .travel-trace').count()) === 4);
      // Every span takes the pointer for its own hover text, whichever chunk of marks holds it.
      const hit = await page.evaluate(() =>
        [...document.querySelectorAll('.mark-strip:not(.stowed) .input-span.active')].slice(0, 40).every((span) => {
          const r = span.getBoundingClientRect();
          if (r.width < 1) return true;
          const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return found === span || found?.classList.contains('input-span') || found?.classList.contains('edge');
        }),
      );
      assert.equal(hit, true);
      await page.screenshot({ path: join(screenshots, 'dashboard-1060x620.png') });
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  // The marks are laid out by the engine from margins in their chunks' columns: each must land
  // where its times put it on the track, a span at the lane's middle (lower by 4 px for a further
  // device), an edge centred on it, and each span that opens with a press on that press's edge.
  it('draws every mark where its times put it', async () => {
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario: withCapture });
    try {
      await page.waitForSelector('.timeline .input-span');
      const lanes = await page.evaluate(() =>
        [...document.querySelectorAll('.timeline .lane')].map((lane) => {
          const track = lane.querySelector('.lane-track').getBoundingClientRect();
          const rect = (e) => e.getBoundingClientRect();
          return {
            track: { left: track.left, width: track.width, middle: track.top + track.height / 2 },
            spans: [...lane.querySelectorAll('.mark-strip:not(.stowed) .input-span')].map((e) => ({ title: e.title, ...rect(e).toJSON() })),
            downs: [...lane.querySelectorAll('.mark-strip:not(.stowed) .edge.down')].map((e) => rect(e).toJSON()),
            ups: [...lane.querySelectorAll('.mark-strip:not(.stowed) .edge.up')].map((e) => rect(e).toJSON()),
          };
        }),
      );
      const windowMs = 40_000;
      const offsets = new Map();
      let spans = 0;
      for (const { track, spans: laneSpans, downs, ups } of lanes) {
        const x = (ms) => track.left + (ms / windowMs) * track.width;
        for (const span of laneSpans) {
          const [, device, state, startMs, endMs] = /^Device (\d+) · (\w+) · ([\d.]+)–([\d.]+) ms$/.exec(span.title);
          const at = `${span.title}: ${JSON.stringify(span)}`;
          assert.ok(Math.abs(span.left - x(Number(startMs))) <= 0.5, at);
          assert.ok(Math.abs(span.width - Math.max(1, x(Number(endMs)) - x(Number(startMs)))) <= 0.5, at);
          assert.equal(span.height, 16, at);
          const offset = span.top - (track.middle - 8);
          if (!offsets.has(device)) offsets.set(device, offset);
          assert.ok(Math.abs(offset - offsets.get(device)) <= 0.5, at);
          if (state === 'active' && Number(startMs) > 0) assert.ok(downs.some((edge) => Math.abs(edge.left - span.left) <= 0.5), `no press edge at ${at}`);
          ++spans;
        }
        for (const edge of [...downs, ...ups]) {
          assert.equal(edge.height, 24);
          assert.ok(Math.abs(edge.top - (track.middle - 12)) <= 0.5, JSON.stringify(edge));
          assert.ok(edge.left >= track.left - 0.5 && edge.left <= track.left + track.width + 0.5, JSON.stringify(edge));
        }
        assert.ok(downs.every((edge) => edge.width === 2) && ups.every((edge) => edge.width === 1));
      }
      assert.ok(spans > 100, `${spans} spans drawn`);
      // Three devices, each lower by 4 px than the one that appeared before it.
      assert.deepEqual([...offsets.values()].map((offset) => Math.round(offset) + 0).sort(), [0, 4, 8], JSON.stringify([...offsets]));
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  const breakpoints = [
    { width: 1121, height: 620, sidebar: 148, side: 320, laneLabel: 56, wordmark: '30px', oneColumn: false },
    { width: 1120, height: 620, sidebar: 148, side: 280, laneLabel: 56, wordmark: '30px', oneColumn: false },
    { width: 950, height: 620, sidebar: 74, side: 280, laneLabel: 46, wordmark: '20px', oneColumn: false },
    { width: 860, height: 560, sidebar: 74, side: 280, laneLabel: 46, wordmark: '20px', oneColumn: false },
    { width: 740, height: 700, sidebar: 74, side: null, laneLabel: 46, wordmark: '20px', oneColumn: true },
  ];
  // One page, resized through the breakpoints as a user would drag the window's edge.
  it('narrows at the breakpoints', async () => {
    const { page, problems, close } = await openPage({ width: 1280, height: 720, scenario: withCapture });
    try {
      await page.waitForSelector('.timeline .input-span');
      for (const bp of breakpoints) {
        await page.setViewportSize({ width: bp.width, height: bp.height });
        await page.waitForFunction((width) => innerWidth === width, bp.width);
        const l = await layout(page);
        const at = `at ${bp.width} × ${bp.height}`;
        assertFits(l);
        assert.equal(l.sidebar.width, bp.sidebar, at);
        assert.equal(l.navLabelShown, bp.sidebar === 148, at);
        assert.equal(l.laneLabel.width, bp.laneLabel, at);
        assert.equal(l.wordmarkSize, bp.wordmark, at);
        if (bp.oneColumn) {
          assert.ok(l.side.top >= l.main.bottom, `the side column sits below the main one ${at}`);
          assert.equal(l.side.width, l.main.width, at);
        } else {
          assert.equal(l.side.width, bp.side, at);
          assert.ok(l.side.left > l.main.right, at);
        }
        await page.screenshot({ path: join(screenshots, `dashboard-${bp.width}x${bp.height}.png`) });
      }
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  it('scrolls a long capture sideways under lane labels that stay, drawing only what is in view and a view to each side', async () => {
    const scenario = { status: captureStatus(), capture: { durationS: 300, events: 6000 } };
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario });
    try {
      await page.waitForSelector('.timeline .input-span');
      const timeline = page.locator('.timeline');
      const sizes = await timeline.evaluate((t) => ({ scroll: t.scrollWidth, client: t.clientWidth }));
      const labelWidth = 56;
      assert.ok(Math.abs(sizes.scroll - (labelWidth + 5 * (sizes.client - labelWidth))) <= 2, JSON.stringify(sizes));
      // Five views wide: the one in view and at most one to each side are drawn, with the start
      // of each other window out of sight.
      const before = await page.locator('.timeline .mark-strip:not(.stowed) .edge').count();
      assert.ok(before < (6000 * 3.5) / 5, `${before} edges drawn of 6,000 events`);

      await timeline.evaluate((t) => (t.scrollLeft = t.scrollWidth));
      await page.waitForFunction(() => [...document.querySelectorAll('.axis-tick')].some((tick) => tick.textContent === '300.0'));
      const label = await box(page, '.lane-label');
      const body = await box(page, '.timeline');
      assert.equal(label.left, body.left);
      const lastTick = await page.locator('.axis-tick', { hasText: '300.0' }).evaluate((t) => t.getBoundingClientRect().right);
      assert.ok(lastTick <= body.right + 0.5);
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });
});

describe('the widgets in the browser', () => {
  it('opens the time window list in a layer at the trigger\'s end edge and steps the window', async () => {
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario: withCapture });
    try {
      await page.waitForSelector('.timeline .input-span');
      const trigger = page.getByRole('combobox', { name: 'Time window' });
      await trigger.click();
      const list = page.locator('.dropdown-content');
      await list.waitFor();
      const t = await box(page, '.dropdown-trigger');
      const l = await box(page, '.dropdown-content');
      assert.ok(Math.abs(l.right - t.right) <= 0.5, `the list ends at ${l.right}, the trigger at ${t.right}`);
      assert.ok(Math.abs(l.top - (t.bottom + 6)) <= 0.5, `the list starts at ${l.top}, the trigger ends at ${t.bottom}`);
      assert.ok(l.width >= Math.max(148, t.width));
      assert.ok(l.bottom <= 620 - 12);
      await page.getByRole('option', { name: '5 s window', exact: true }).click();
      await page.getByRole('button', { name: 'Next time window' }).click();
      assert.equal(await page.locator('.from-field input').inputValue(), '5');
      assert.match(await page.locator('.timeline').getAttribute('aria-label'), /^Recorded WASD and M1 from 5 to 10 seconds\./);
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  // With the stepping controls beside the window list, the heading is wider than a narrow
  // window's panel: the controls go below the heading and stay inside the panel.
  it('keeps the time window controls inside the timeline panel in a narrow window', async () => {
    const { page, problems, close } = await openPage({ width: 880, height: 600, scenario: withCapture });
    try {
      await page.waitForSelector('.timeline .input-span');
      await page.getByRole('combobox', { name: 'Time window' }).click();
      await page.getByRole('option', { name: '5 s window', exact: true }).click();
      const panel = await box(page, '.timeline-panel');
      const heading = await box(page, '.timeline-panel .section-label');
      const controls = await box(page, '.window-controls');
      for (const name of ['Previous time window', 'Next time window']) {
        const button = await page.getByRole('button', { name }).evaluate((b) => b.getBoundingClientRect().toJSON());
        assert.ok(button.left >= panel.left && button.right <= panel.right, `${name} lies at ${button.left}–${button.right}, the panel at ${panel.left}–${panel.right}`);
      }
      assert.ok(controls.top >= heading.bottom, 'the controls go below the heading');
      assert.ok(controls.right <= panel.right - 16 && controls.right >= panel.right - 18, `the controls end at ${controls.right}, the panel at ${panel.right}`);
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  it('shows the remedy\'s note beside the pointer and turns transitions off for reduced motion', async () => {
    const status = captureStatus({
      analog: { ...captureStatus().analog, capability: 'UNSUPPORTED', state: 'PLUGIN_MISSING', keyboardName: null, devices: 0 },
    });
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario: { status, capture: null }, reducedMotion: 'reduce' });
    try {
      const button = page.locator('.capture-button');
      await page.waitForSelector('.install-button');
      assert.equal(await button.isDisabled(), true);
      const b = await box(page, '.capture-button');
      // The disabled button does not take the pointer; its anchor around it does.
      await page.mouse.move(b.right - 4, b.bottom - 4);
      const tip = page.locator('.cursor-tip');
      await tip.waitFor();
      assert.equal(await tip.textContent(), 'Reinstall SDK to continue');
      const r = await box(page, '.cursor-tip');
      assert.ok(r.right <= 1060 - 8 && r.left >= 8);
      const transition = await page.locator('.install-button').evaluate((e) => getComputedStyle(e).transitionDuration);
      assert.equal(transition, '0s');
      await page.screenshot({ path: join(screenshots, 'dashboard-remedy.png') });
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  it('loads outside the desktop window with the capture button off', async () => {
    const { page, problems, close } = await openPage({ width: 1060, height: 620 });
    try {
      await page.getByText('Desktop required').first().waitFor();
      assert.equal(await page.locator('.capture-button').isDisabled(), true);
      assert.equal(await page.locator('.window-actions').count(), 0);
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });
});

describe('the other pages in the browser', () => {
  it('draws the Captures, Keyboard and Settings pages from the bridge\'s answers', async () => {
    const scenario = {
      ...withCapture,
      answers: { autostart_enabled: true, update_status: { checked: true, available: '0.2.0' } },
    };
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario });
    try {
      await page.getByRole('button', { name: 'Captures', exact: true }).click();
      await page.locator('.capture-row').first().waitFor();
      await page.screenshot({ path: join(screenshots, 'captures.png') });
      await page.getByRole('button', { name: 'Keyboard', exact: true }).click();
      await page.getByText('1000 Hz').waitFor();
      await page.screenshot({ path: join(screenshots, 'keyboard.png') });
      await page.locator('.sidebar-foot').getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('button', { name: 'Install v0.2.0' }).waitFor();
      assert.equal(await page.getByRole('switch', { name: 'Start on boot' }).getAttribute('aria-checked'), 'true');
      await page.screenshot({ path: join(screenshots, 'settings-general.png') });
      await page.getByRole('button', { name: 'Account', exact: true }).click();
      await page.getByText('Signed out').waitFor();
      await page.screenshot({ path: join(screenshots, 'settings-account.png') });
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  it('draws the recommendations of an analysis, the CS2 flag rounded in the danger colour', async () => {
    const scenario = analysedScenario([
      { setting: 'actuation_point', unit: 'mm', suggested: 1.2, control: 'all' },
      { setting: 'rapid_trigger', unit: 'enabled', suggested: 1, control: 'all' },
      { setting: 'rapid_trigger_sensitivity', unit: 'mm', suggested: 0.3, control: 'all' },
      { setting: 'snappy_tappy', unit: 'mode', suggested: 3, control: 'AD' },
    ]);
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario });
    try {
      await analyse(page);
      assert.equal(await page.locator('.recommendation-card').count(), 3);
      assert.equal(await style(page, '.recommendation-flag', 'backgroundColor'), await themeColour(page, '--danger'));
      assert.notEqual(await style(page, '.recommendation-flag', 'borderTopLeftRadius'), '0px');
      assert.equal(await style(page, '.recommendation-toggle.is-on', 'backgroundColor'), await themeColour(page, '--accent'));
      await page.screenshot({ path: join(screenshots, 'dashboard-recommendations.png') });
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });
});

describe('the scroll areas in the browser', () => {
  // Eight cards, more than the side column holds at the start size.
  const manyRecommendations = [
    { setting: 'actuation_point', unit: 'mm', suggested: 1.2, control: 'all' },
    { setting: 'actuation_point', unit: 'mm', suggested: 1.0, control: 'D' },
    { setting: 'rapid_trigger', unit: 'enabled', suggested: 1, control: 'all' },
    { setting: 'rapid_trigger_sensitivity', unit: 'mm', suggested: 0.3, control: 'all' },
    { setting: 'continuous_rapid_trigger', unit: 'enabled', suggested: 1, control: 'all' },
    { setting: 'rappy_snappy', unit: 'enabled', suggested: 1, control: 'AD' },
    { setting: 'snappy_tappy', unit: 'mode', suggested: 3, control: 'AD' },
    { setting: 'dynamic_keystroke', unit: 'enabled', suggested: 0, control: 'all' },
    { setting: 'toggle_key', unit: 'disabled', suggested: 0, control: 'W' },
  ];
  const analysed = analysedScenario(manyRecommendations);

  // Scrolls the viewport by `by` pixels; measures its scroll bar once it is drawn and how long
  // after the scroll it goes, all inside the page so that the measurement's own delay is not in it.
  const scrollAndWatch = (page, viewport, bar, thumb, by) =>
    page.evaluate(
      ([viewportSelector, barSelector, thumbSelector, distance]) =>
        new Promise((resolve, reject) => {
          const frame = () => new Promise((done) => requestAnimationFrame(done));
          (async () => {
            document.querySelector(viewportSelector).scrollBy(0, distance);
            // The widget mounts the bar, measures it, then mounts the thumb.
            for (let i = 0; i < 120 && !document.querySelector(thumbSelector); ++i) await frame();
            const element = document.querySelector(barSelector);
            const grip = document.querySelector(thumbSelector);
            if (!element || !grip) throw new Error('no scroll bar appeared');
            const shown = {
              width: element.getBoundingClientRect().width,
              thumb: getComputedStyle(grip).backgroundColor,
              thumbHeight: grip.getBoundingClientRect().height,
            };
            const scrolledAt = performance.now();
            while (document.querySelector(barSelector)) await frame();
            resolve({ shown, hiddenAfterMs: performance.now() - scrolledAt });
          })().catch(reject);
        }),
      [viewport, bar, thumb, by],
    );

  for (const size of [{ width: 1060, height: 620 }, { width: 880, height: 600 }]) {
    it(`bounds the recommendations by their panel and scrolls them at ${size.width} × ${size.height}`, async () => {
      const { page, problems, close } = await openPage({ ...size, scenario: analysed });
      try {
        await analyse(page);
        assert.equal(await page.locator('.recommendation-card').count(), 8);
        const panel = await box(page, '.recommendations');
        const viewport = await box(page, '.recommendation-viewport');
        assert.ok(viewport.bottom <= panel.bottom, `the viewport ends at ${viewport.bottom}, its panel at ${panel.bottom}`);
        assert.equal(await page.locator('.recommendation-body.has-more').count(), 1);
        // No scroll bar before the list moves.
        assert.equal(await page.locator('.recommendation-scrollbar').count(), 0);

        const { shown, hiddenAfterMs } = await scrollAndWatch(page, '.recommendation-viewport', '.recommendation-scrollbar', '.recommendation-scroll-thumb', 10_000);
        assert.ok(shown.width >= 6, `the scroll bar is ${shown.width} px wide`);
        assert.ok(shown.thumbHeight > 10, `the thumb is ${shown.thumbHeight} px high`);
        assert.notEqual(shown.thumb, 'rgba(0, 0, 0, 0)');
        assert.ok(hiddenAfterMs >= 700 && hiddenAfterMs < 2500, `the bar hid ${hiddenAfterMs} ms after the scroll`);

        const last = await box(page, '.recommendation-card:last-child');
        assert.ok(last.bottom <= viewport.bottom + 1, `the last card ends at ${last.bottom}, the viewport at ${viewport.bottom}`);
        await page.waitForSelector('.recommendation-body:not(.has-more)');
        await page.screenshot({ path: join(screenshots, `dashboard-recommendations-scrolled-${size.width}x${size.height}.png`) });
        assert.deepEqual(await problems(), []);
      } finally {
        await close();
      }
    });
  }

  it('shows the Captures list\'s scroll bar while it scrolls, and a 56 px fade while more lies below', async () => {
    const entries = Array.from({ length: 20 }, (_, i) => ({
      id: `session-${1700000000 - i * 3600}`,
      startedEpochS: 1700000000 - i * 3600,
      game: 'cs2',
      durationUs: 40_000_000,
      eventCount: 520,
      sampleCount: 2000,
      complete: true,
      analog: true,
    }));
    const { page, problems, close } = await openPage({ width: 1060, height: 620, scenario: { ...withCapture, answers: { recent_captures: entries } } });
    try {
      await page.getByRole('button', { name: 'Captures', exact: true }).click();
      await page.locator('.capture-row').first().waitFor();
      await page.waitForSelector('.capture-scroll.has-more');
      const fade = await page.locator('.capture-scroll').evaluate((e) => getComputedStyle(e, '::after').height);
      assert.equal(fade, '56px');
      const { shown, hiddenAfterMs } = await scrollAndWatch(page, '.capture-viewport', '.scroll-bar', '.scroll-thumb', 200);
      assert.ok(shown.width >= 6, `the scroll bar is ${shown.width} px wide`);
      assert.notEqual(shown.thumb, 'rgba(0, 0, 0, 0)');
      assert.ok(hiddenAfterMs >= 700 && hiddenAfterMs < 2500, `the bar hid ${hiddenAfterMs} ms after the scroll`);
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });
});

describe('the theme in the browser', () => {
  it('paints every focused button in the accent colour, the window buttons and the selected items included', async () => {
    // Without transitions, so that each colour is read at its end.
    const { page, problems, close } = await openPage({
      width: 1060,
      height: 620,
      reducedMotion: 'reduce',
      scenario: { ...withCapture, answers: { autostart_enabled: false, update_status: { checked: true, available: null } } },
    });
    try {
      const accent = await themeColour(page, '--accent');
      const surface = await themeColour(page, '--surface');
      await page.waitForSelector('.timeline .input-span');
      const focusedLook = async (selector) => {
        await page.locator(selector).first().focus();
        await page.keyboard.press('Shift');
        return page.locator(selector).first().evaluate((e) => {
          const s = getComputedStyle(e);
          return { background: s.backgroundColor, underline: s.textDecorationLine, focused: e.matches(':focus-visible') };
        });
      };
      // Keyboard focus reaches them by Tab; focus() after a key press counts as keyboard focus.
      for (const selector of ['.window-actions button', '.close-window', '.nav-item.selected', '.capture-button']) {
        const look = await focusedLook(selector);
        assert.equal(look.focused, true, selector);
        assert.equal(look.background, accent, selector);
        assert.equal(look.underline, 'underline', selector);
      }
      // The wordmark's accent letter stays readable on the accent.
      await focusedLook('.wordmark');
      assert.equal(await style(page, '.wordmark-accent', 'color'), await style(page, '.wordmark', 'color'));
      assert.notEqual(await style(page, '.wordmark-accent', 'color'), accent);
      await page.locator('.sidebar-foot').getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('button', { name: 'Up to date' }).waitFor();
      assert.equal(await style(page, '.settings-category.selected', 'backgroundColor'), surface);
      assert.equal(await style(page, '.settings-switch', 'backgroundColor'), await themeColour(page, '--line'));
      const look = await focusedLook('.settings-category.selected');
      assert.equal(look.background, accent);
      assert.equal(look.underline, 'underline');
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });

  it('stacks the Keyboard facts and narrows the Settings categories up to 900 px, and writes the SDK address in the figures\' face', async () => {
    const { page, problems, close } = await openPage({ width: 880, height: 600, scenario: withCapture });
    try {
      await page.getByRole('button', { name: 'Keyboard', exact: true }).click();
      await page.getByText('1000 Hz').waitFor();
      assert.equal(await style(page, '.keyboard-identity .keyboard-facts', 'flexDirection'), 'column');
      assert.match(await style(page, '.keyboard-source', 'fontFamily'), /^"IBM Plex Mono"/);
      await page.screenshot({ path: join(screenshots, 'keyboard-880x600.png') });
      await page.locator('.sidebar-foot').getByRole('button', { name: 'Settings' }).click();
      await page.locator('.settings-categories').waitFor();
      assert.equal((await box(page, '.settings-categories')).width, 148);
      await page.screenshot({ path: join(screenshots, 'settings-880x600.png') });
      await page.setViewportSize({ width: 1060, height: 620 });
      await page.waitForFunction(() => innerWidth === 1060);
      assert.equal((await box(page, '.settings-categories')).width, 180);
      await page.getByRole('button', { name: 'Keyboard', exact: true }).click();
      assert.equal(await style(page, '.keyboard-identity .keyboard-facts', 'flexDirection'), 'row');
      assert.deepEqual(await problems(), []);
    } finally {
      await close();
    }
  });
});
