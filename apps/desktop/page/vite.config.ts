import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Left to the stylesheet, a face is asked for only when the first layout needs it, and until it
// arrives WebKit draws that first frame with a stand-in (the regular face made bold). Named in
// the page's head, the faces come while the script is read, and the first frame has them. Only
// the WOFF2 files: the WOFF ones are the fallback for engines that cannot read WOFF2.
function preloadFaces(): Plugin {
  return {
    name: 'tovrin-preload-faces',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        return Object.keys(context.bundle ?? {})
          .filter((file) => file.endsWith('.woff2'))
          .sort()
          .map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

// The page is served from the program's own asset table under a content security policy that
// allows no inline script, no fetch but the command bridge and no data: fonts, so every asset is
// a file of its own and nothing is preloaded by script.
export default defineConfig({
  base: '/',
  plugins: [preloadFaces()],
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      // The widgets mark their modules for server rendering ("use client"); a page bundle has
      // no use for the mark, so the notice that it is dropped is only noise.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // The suite runs beside the native tests; on a loaded two-core machine a component test that
    // takes half a second alone can take several, and the default 5 s limit then fails it.
    testTimeout: 30_000,
  },
});
