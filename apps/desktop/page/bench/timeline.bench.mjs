// Benchmark of the input timeline on a full capture: 250,000 events and 1,000,000 depth samples
// over 45 minutes, opened at start-up at the window's start size, with every span and edge of the
// visible stretch drawn. Runs in WebKitGTK (the program's engine: its MiniBrowser under Xvfb,
// through WebKitWebDriver) and in Debian's Chromium, and prints, side by side: the time from the
// capture's answer in the page to the drawn timeline, a scroll step of half a view, jumps across
// the capture, each window change, Previous/Next in the 60 s window, and the element count of the
// densest 60 s window; beside them a timing floor and a fixed loop measured in the same engine,
// and the load average. Each step is taken once the page has finished drawing ahead (the windows
// and stretches a user is likely to go to next, drawn out of sight while the page is idle); the
// time that took, and Previous/Next pressed back to back, are printed too. In WebKitGTK the web
// process's most resident memory is printed as well, standing in for the footprint the engine
// measures every 30 s: past half of its limit (the machine's memory, at most 3 GB) the engine
// releases memory on the page's main thread, which holds that thread for a second or two with a
// full capture drawn, and a step taken then is slow, whichever step it is. (The program gives its
// web process the whole machine's memory as its limit; MiniBrowser keeps the engine's own.)
//
//   node bench/timeline.bench.mjs [webkitgtk|chromium ...]   (TOVRIN_PAGE_DIST names the built page)
import { readFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { runInNewContext } from 'node:vm';
import { captureStatus, makeCapture, mockBridgeFileScript } from '../tests/browser/fixtures.mjs';
import { distFolder, launchChromium, servePage } from '../tests/browser/support.mjs';
import { launchWebKitGtk } from '../tests/browser/webkitgtk.mjs';

const fullCapture = { durationS: 2700, events: 250_000, samplesPerEdge: 5 };
const size = { width: 1060, height: 620 };
const loads = 3;
const goals = { drawnMs: 500, stepMs: 100 };
// Where WebKitGTK's memory relief starts by default on a machine with 3 GB or more.
const engineReliefMb = 1536;

// The helpers in the page (`window.__bench`, shared with the installed program's benchmark) and
// the sequence of steps they describe; here they run before the page's script, after the mock
// bridge, with the time from the capture's answer to its timeline drawn beside them.
const pageHelpers = await readFile(new URL('./timeline-page-helpers.js', import.meta.url), 'utf8');
const { plan } = runInNewContext(`${pageHelpers}; window.__bench`, { window: {} });
const answerToDrawn = `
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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;
const spread = (values) => ({ median: median(values), max: Math.max(...values) });

// The 60 s window a user stepping through the capture would meet with the most changes in it.
function densestMinute() {
  const { events } = makeCapture(fullCapture);
  const perMinute = new Map();
  for (const event of events) {
    const minute = Math.floor(event.timestampUs / 60e6);
    perMinute.set(minute, (perMinute.get(minute) ?? 0) + 1);
  }
  const [minute, count] = [...perMinute].sort((a, b) => b[1] - a[1] || a[0] - b[0])[0];
  return { fromS: minute * 60, events: count };
}

async function measure(engine, url, densest) {
  const drawn = [];
  for (let i = 0; i < loads; ++i) {
    await engine.open(url);
    drawn.push(await engine.evaluate(() => window.__bench.drawn));
  }
  const figures = { drawn: spread(drawn) };
  // The steps are taken in a page loaded once in a web process of its own, as the program's
  // window loads it: the loads above leave their garbage in their process, which the program's
  // never holds.
  await engine.open(url, { freshProcess: true });
  await engine.evaluate(() => window.__bench.drawn);
  let mostElements = await engine.evaluate(() => window.__bench.elements());
  let mostDrawn = 0;
  let mostResident = engine.residentMb?.() ?? null;
  const noteResident = () => {
    if (mostResident !== null) mostResident = Math.max(mostResident, engine.residentMb());
  };

  figures.referenceMs = await engine.evaluate(() => window.__bench.peer());
  // Measured once the page has drawn ahead, like every step below.
  await engine.evaluate(() => window.__bench.settle());
  const floor = [];
  for (let i = 0; i < plan.floorRuns; ++i) floor.push((await engine.evaluate(() => window.__bench.floor())).ms);
  figures.floor = median(floor);

  // Each step is taken once the page has drawn ahead what it draws ahead, as a user who looks at
  // what a step shows before the next; how long that drawing took is kept beside the steps.
  const aheadMs = [];
  const settle = async () => aheadMs.push(await engine.evaluate(() => window.__bench.settle()));
  const series = async (steps, { settled = true } = {}) => {
    const results = [];
    for (const [step, argument] of steps) {
      if (settled) await settle();
      const result = await engine.evaluate(step, argument);
      noteResident();
      results.push(result.ms);
      mostElements = Math.max(mostElements, result.elements);
      mostDrawn = Math.max(mostDrawn, result.allElements);
    }
    return spread(results);
  };
  figures.scroll = await series(Array.from({ length: plan.scrollSteps }, () => [() => window.__bench.scrollHalfView(), null]));
  figures.jumps = await series(plan.jumps.map((at) => [(fraction) => window.__bench.jump(fraction), at]));
  const changes = [];
  for (const label of plan.windows) {
    await settle();
    const result = await engine.evaluate((chosen) => window.__bench.chooseWindow(chosen), label);
    noteResident();
    changes.push(result.ms);
    mostElements = Math.max(mostElements, result.elements);
    mostDrawn = Math.max(mostDrawn, result.allElements);
  }
  figures.windowChanges = { ...spread(changes), each: changes };

  // In the 60 s window, step forward through the capture's middle and back.
  await engine.evaluate((fromS) => window.__bench.timeFrom(fromS), plan.stepsFromS);
  const presses = (count) =>
    Array.from({ length: count }, (_, i) => [(name) => window.__bench.press(name), i < count / 2 ? 'Next time window' : 'Previous time window']);
  figures.steps = await series(presses(plan.steps));
  // The same steps pressed as soon as the last one is drawn: what drawing ahead cannot help.
  figures.hastySteps = await series(presses(plan.hastySteps), { settled: false });
  figures.ahead = spread(aheadMs);
  await settle();
  const dense = await engine.evaluate((fromS) => window.__bench.timeFrom(fromS), densest.fromS);
  figures.densestElements = dense.elements;
  figures.densestMs = dense.ms;
  figures.mostElements = Math.max(mostElements, dense.elements);
  figures.mostDrawn = Math.max(mostDrawn, dense.allElements);
  noteResident();
  figures.residentMb = mostResident;
  return figures;
}

const engines = {
  async webkitgtk() {
    let browser = await launchWebKitGtk(size);
    return {
      name: `WebKitGTK ${browser.version}`.trim(),
      async open(url, { freshProcess = false } = {}) {
        if (freshProcess) {
          await browser.close();
          browser = await launchWebKitGtk(size);
        }
        await browser.navigate(url);
      },
      evaluate: (fn, arg) => browser.evaluate(fn, arg),
      residentMb: () => browser.residentMb(),
      close: () => browser.close(),
    };
  },
  async chromium() {
    const chromium = await launchChromium();
    let context = null;
    let page = null;
    return {
      name: `Chromium ${chromium.browser.version()}`,
      // Each load in a context of its own, and so in a renderer process of its own.
      async open(url) {
        await context?.close();
        context = await chromium.browser.newContext({ viewport: size });
        page = await context.newPage();
        page.setDefaultTimeout(600_000);
        await page.goto(url);
      },
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      close: () => chromium.close(),
    };
  },
};

const wanted = process.argv.slice(2).length > 0 ? process.argv.slice(2) : ['webkitgtk', 'chromium'];
const densest = densestMinute();
const startPage = (await readFile(join(distFolder, 'index.html'), 'utf8')).replace(
  '<head>',
  '<head><script src="/__bench/setup.js"></script>',
);
const setup = `${mockBridgeFileScript({ status: captureStatus(), capture: fullCapture })}\n${pageHelpers}\n${answerToDrawn}`;
const server = await servePage({
  extra: {
    '/__bench/index.html': { type: 'text/html; charset=utf-8', body: startPage },
    '/__bench/setup.js': { type: 'text/javascript; charset=utf-8', body: setup },
  },
});
const url = `${server.url}__bench/index.html`;

console.log(
  `timeline benchmark: ${fullCapture.events.toLocaleString('en')} events, ` +
    `${(fullCapture.events * 0.8 * fullCapture.samplesPerEdge).toLocaleString('en')} depth samples over 45 minutes, ` +
    `${size.width} × ${size.height}, every mark of the visible stretch drawn`,
);
const results = [];
try {
  for (const key of wanted) {
    if (!Object.hasOwn(engines, key)) throw new Error(`No engine is called ${key}: webkitgtk or chromium.`);
    const before = loadavg()[0];
    const engine = await engines[key]();
    try {
      const figures = await measure(engine, url, densest);
      results.push({ name: engine.name, load: `${before.toFixed(1)} → ${loadavg()[0].toFixed(1)}`, figures });
      console.log(`${engine.name}: done`);
    } finally {
      await engine.close();
    }
  }
} finally {
  await server.close();
}

const verdict = (value, goal) => (value <= goal ? 'within' : 'OVER');
const pair = (s, goal) => `${ms(s.median)} / ${ms(s.max)} ${verdict(s.max, goal)}`;
const rows = [
  ['answer to timeline drawn, median / max', (f) => pair(f.drawn, goals.drawnMs), `≤ ${goals.drawnMs} ms`],
  [`scroll step of half a view (${plan.scrollSteps})`, (f) => pair(f.scroll, goals.stepMs), `≤ ${goals.stepMs} ms`],
  [`scroll jump across the capture (${plan.jumps.length})`, (f) => pair(f.jumps, goals.stepMs), `≤ ${goals.stepMs} ms`],
  [`window change (${plan.windows.length})`, (f) => pair(f.windowChanges, goals.stepMs), `≤ ${goals.stepMs} ms`],
  ['  each: ' + plan.windows.join(', '), (f) => f.windowChanges.each.map((v) => v.toFixed(0)).join(', ') + ' ms', ''],
  [`Previous/Next in the 60 s window (${plan.steps})`, (f) => pair(f.steps, goals.stepMs), `≤ ${goals.stepMs} ms`],
  [`  the same pressed back to back (${plan.hastySteps})`, (f) => `${ms(f.hastySteps.median)} / ${ms(f.hastySteps.max)}`, ''],
  ['  drawing ahead after a step, until still', (f) => `${ms(f.ahead.median)} / ${ms(f.ahead.max)}`, ''],
  [`elements, densest 60 s window (from ${densest.fromS} s, ${densest.events.toLocaleString('en')} events)`, (f) => String(f.densestElements), ''],
  ['most elements seen in the timeline', (f) => String(f.mostElements), ''],
  ['most elements drawn, out of sight included', (f) => String(f.mostDrawn), ''],
  [
    'web process resident memory, most after a step',
    (f) => (f.residentMb === null ? '—' : `${f.residentMb.toFixed(0)} MB${f.residentMb >= engineReliefMb ? ', past the relief' : ''}`),
    `< ${engineReliefMb} MB`,
  ],
  ['floor: one attribute changed, its frame drawn', (f) => ms(f.floor), ''],
  ['peer: 10^8 additions in the engine', (f) => ms(f.referenceMs), ''],
  ['load average (1 min) before → after', (_f, r) => r.load, ''],
];
const width = Math.max(...rows.map(([label]) => label.length));
console.log(['figure'.padEnd(width), ...results.map((r) => r.name.padEnd(30)), 'goal'].join(' | '));
for (const [label, value, goal] of rows) {
  console.log([label.padEnd(width), ...results.map((r) => value(r.figures, r).padEnd(30)), goal].join(' | '));
}
