// Serves the built page on 127.0.0.1 under the program's content security policy and starts
// Debian's Chromium through playwright-core.
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const pageFolder = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/// The built page: $TOVRIN_PAGE_DIST when the build names it, else the project's own dist/.
export const distFolder = resolve(process.env.TOVRIN_PAGE_DIST || join(pageFolder, 'dist'));

// The policy the shell sends with the page; the page holds no inline script, so 'self' is
// enough here in place of the build's script hash.
export const contentSecurityPolicy =
  "default-src 'self'; connect-src tovrin-ipc: tovrin-ipc://localhost; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data:; object-src 'none'; base-uri 'self'; frame-src 'none'; script-src 'self'";

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.txt': 'text/plain; charset=utf-8',
};

/// `extra` maps further paths to { type, body }: a benchmark's start page with its own scripts.
export async function servePage({ extra = {} } = {}) {
  await stat(join(distFolder, 'index.html')).catch(() => {
    throw new Error(`The built page is missing from ${distFolder}; build it first.`);
  });
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    if (Object.hasOwn(extra, path)) {
      response.writeHead(200, { 'Content-Type': extra[path].type, 'Content-Security-Policy': contentSecurityPolicy });
      response.end(extra[path].body);
      return;
    }
    const file = normalize(join(distFolder, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distFolder + sep)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': contentSecurityPolicy,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(done)) };
}

// Playwright starts the browser on a fresh, empty profile folder of its own and removes it at the
// end; the background-networking flags keep Chromium from reaching for the network.
export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return { browser, close: () => browser.close() };
}
