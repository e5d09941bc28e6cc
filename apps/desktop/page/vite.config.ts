import { defineConfig } from 'vitest/config';

// The page is served from the program's own asset table under a content security policy that
// allows no inline script, no fetch but the command bridge and no data: fonts, so every asset is
// a file of its own and nothing is preloaded by script.
export default defineConfig({
  base: '/',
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
