// WebKitGTK, the desktop program's own engine, for the page's benchmark: the engine's MiniBrowser
// under an Xvfb server of its own, driven by WebKitWebDriver over the W3C WebDriver protocol on
// 127.0.0.1. Starts nothing from the network; everything is ended when `close` is called.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';

const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const startLimitMs = 30_000;

const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// A display number no X server holds: the first without a lock file from :90 on.
function freeDisplay() {
  for (let n = 90; n < 190; ++n) if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
  throw new Error('No X display number is free.');
}

// The resident memory, in MB, of the largest web process started for `display`: each process of a
// session inherits the driver's environment, and with it the display's name.
function webProcessResidentMb(display) {
  let most = 0;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`DISPLAY=:${display}`)) continue;
      const resident = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (resident) most = Math.max(most, Number(resident[1]) / 1024);
    } catch {
      // A process that ended while it was looked at.
    }
  }
  return most;
}

async function request(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${answer.value?.message ?? response.status}`);
  return answer.value;
}

/// Starts Xvfb, WebKitWebDriver and a MiniBrowser session whose page is `width` × `height`.
/// Answers { evaluate(fn, arg), navigate(url), screenshot(), residentMb(), close() }; `fn` runs in
/// the page and may answer a promise, and its result comes back as JSON.
export async function launchWebKitGtk({ width, height }) {
  if (!existsSync(miniBrowser)) throw new Error(`WebKitGTK's MiniBrowser is missing from ${miniBrowser}.`);
  const children = [];
  const stop = () => {
    for (const child of children.reverse()) {
      if (child.exitCode === null) child.kill('SIGTERM');
    }
  };
  try {
    const display = freeDisplay();
    const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    children.push(xvfb);
    for (let waited = 0; !existsSync(`/tmp/.X11-unix/X${display}`); waited += 50) {
      if (waited > startLimitMs || xvfb.exitCode !== null) throw new Error('Xvfb did not start.');
      await pause(50);
    }
    const port = await freePort();
    const env = { ...process.env, DISPLAY: `:${display}`, WAYLAND_DISPLAY: '', GDK_BACKEND: 'x11' };
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
    children.push(driver);
    const base = `http://127.0.0.1:${port}`;
    for (let waited = 0; ; waited += 100) {
      try {
        await request(base, 'GET', '/status');
        break;
      } catch {
        if (waited > startLimitMs || driver.exitCode !== null) throw new Error('WebKitWebDriver did not start.');
        await pause(100);
      }
    }
    const session = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] },
        },
      },
    });
    const at = `/session/${session.sessionId}`;
    await request(base, 'POST', `${at}/timeouts`, { script: 600_000, pageLoad: 120_000 });

    const evaluate = async (fn, arg = null) => {
      const script = `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn.toString()})(arguments[0])).then(
          (value) => done({ value: value === undefined ? null : value }),
          (failure) => done({ failure: String(failure && failure.message ? failure.message + " " + failure.stack : failure) }));`;
      const answer = await request(base, 'POST', `${at}/execute/async`, { script, args: [arg] });
      if (answer.failure) throw new Error(`In WebKitGTK: ${answer.failure}`);
      return answer.value;
    };
    // The window has no decorations to speak of under Xvfb; the page is made the wanted size
    // by measuring what the window gives it.
    const sizeTo = async () => {
      for (let tries = 0; tries < 4; ++tries) {
        const inner = await evaluate(() => ({ width: innerWidth, height: innerHeight }));
        if (inner.width === width && inner.height === height) return;
        const rect = await request(base, 'GET', `${at}/window/rect`);
        await request(base, 'POST', `${at}/window/rect`, {
          width: rect.width + (width - inner.width),
          height: rect.height + (height - inner.height),
        });
        await pause(200);
      }
    };
    return {
      version: session.capabilities?.browserVersion ?? '',
      evaluate,
      async navigate(url) {
        await request(base, 'POST', `${at}/url`, { url });
        await sizeTo();
      },
      /// The resident memory of the session's largest web process, in MB.
      residentMb: () => webProcessResidentMb(display),
      /// The page as drawn, as PNG bytes.
      async screenshot() {
        return Buffer.from(await request(base, 'GET', `${at}/screenshot`), 'base64');
      },
      async close() {
        await request(base, 'DELETE', at).catch(() => {});
        stop();
      },
    };
  } catch (failure) {
    stop();
    throw failure;
  }
}
