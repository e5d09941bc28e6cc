// Benchmark of the analysis request's reduction on a full capture: 250,000 events and 1,000,000
// depth samples over 45 minutes, run in WebKitGTK (the program's own engine) and in Debian's
// Chromium. Prints the reduction's time in each, the machine's load average beside it, and the
// size of the request body it leaves.
//
//   node bench/reduction.bench.mjs
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../tests/browser/support.mjs';
import { launchWebKitGTK } from './webkitgtk.mjs';

const runs = 5;
const goals = { ms: 300, bytes: 3_600_000 };
const entry = fileURLToPath(new URL('../src/analysis/reduce.ts', import.meta.url));

const bundle = await build({
  configFile: false,
  logLevel: 'silent',
  build: { write: false, minify: true, lib: { entry, name: 'reduction', formats: ['iife'], fileName: 'reduction' } },
});
const code = (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;

// Made in the page so that the capture never crosses the protocol: a click every 1.08 s keeps
// nearly everything inside the windows.
const measure = `(() => {
  const controls = ['W', 'A', 'S', 'D'];
  const events = [];
  for (let i = 0; i < 250000; i += 1) {
    const click = i % 100 === 0 || i % 100 === 10;
    const control = click ? 'Mouse1' : controls[i % 4];
    const pressed = click ? i % 100 === 0 : i % 8 < 4;
    events.push({ timestampUs: i * 10800, sequence: i, deviceId: 1, kind: 'input', control, pressed, source: 'windows_raw_input' });
  }
  const samples = [];
  for (let i = 0; i < 1000000; i += 1)
    samples.push({ timestampUs: Math.floor(i / 4) * 10800, sequence: i, control: controls[i % 4], value: (i % 97) / 97 });
  const times = [];
  let result;
  for (let run = 0; run < ${runs}; run += 1) {
    const start = performance.now();
    result = reduction.reduceForAnalysis(events, samples);
    times.push(performance.now() - start);
  }
  const bytes = new TextEncoder().encode(JSON.stringify({ events: result.events, samples: result.samples })).length;
  return { times, bytes, events: result.events.length, samples: result.samples.length };
})()`;

function report(engine, figures) {
  const median = figures.times.slice().sort((a, b) => a - b)[Math.floor(runs / 2)];
  const load = loadavg().map((l) => l.toFixed(2)).join(' ');
  console.log(
    `${engine}: reduction of 250,000 events and 1,000,000 samples: median ${median.toFixed(1)} ms over ${runs} runs ` +
      `(goal ≤ ${goals.ms} ms), load average ${load}`,
  );
  console.log(`${engine}: body ${figures.bytes} bytes (goal ≤ ${goals.bytes}), ${figures.events} events, ${figures.samples} samples`);
}

const webkit = await launchWebKitGTK();
try {
  report('WebKitGTK', await webkit.evaluate(`${code}\nreturn ${measure};`));
} finally {
  await webkit.close();
}

const chromium = await launchChromium();
try {
  const page = await (await chromium.browser.newContext()).newPage();
  await page.addScriptTag({ content: code });
  report('Chromium', await page.evaluate(measure));
} finally {
  await chromium.close();
}
