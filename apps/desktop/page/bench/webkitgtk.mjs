// Debian's WebKitGTK, the engine of the program's window, for the page's benchmarks: its
// MiniBrowser on an Xvfb server of its own, driven through WebKitWebDriver on 127.0.0.1, with a
// fresh home folder that is removed at the end.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const startLimitMs = 30_000;

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Xvfb picks a free display itself and writes its number to the descriptor it is given.
function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((done, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error('Xvfb did not report its display')), startLimitMs);
    xvfb.on('error', fail);
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended with ${code} before it was ready`)));
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      clearTimeout(timer);
      xvfb.removeAllListeners('exit');
      done({ process: xvfb, display: `:${text.trim()}` });
    });
  });
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(reply.value)}`);
  return reply.value;
}

async function openSession(base) {
  const capabilities = {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } } },
  };
  const began = Date.now();
  for (;;) {
    try {
      return await request(base, 'POST', '/session', capabilities);
    } catch (error) {
      // The driver takes a moment to listen.
      if (Date.now() - began > startLimitMs) throw error;
      await new Promise((done) => setTimeout(done, 100));
    }
  }
}

// Answers { evaluate(body), close() }: `body` is a function body whose returned value comes back.
export async function launchWebKitGTK() {
  const home = await mkdtemp(join(tmpdir(), 'tovrin-bench-webkit-'));
  const xvfb = await startXvfb();
  const port = await freePort();
  const environment = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_DATA_HOME: join(home, 'data'),
  };
  delete environment.WAYLAND_DISPLAY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: environment, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const close = async () => {
    driver.kill();
    xvfb.process.kill();
    await rm(home, { recursive: true, force: true });
  };
  try {
    const { sessionId } = await openSession(base);
    const session = `/session/${sessionId}`;
    await request(base, 'POST', `${session}/timeouts`, { script: 600_000 });
    return {
      evaluate: (body) => request(base, 'POST', `${session}/execute/sync`, { script: body, args: [] }),
      close: async () => {
        await request(base, 'DELETE', session).catch(() => {});
        await close();
      },
    };
  } catch (error) {
    await close();
    throw error;
  }
}
