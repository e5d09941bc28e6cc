import { fileURLToPath } from 'node:url';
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

// The select widget's list adds a style sheet of its own to the document whenever it opens (its
// viewport's hidden scroll bar) and removes it when it closes. WebKit works out the style of every
// element anew for each sheet that comes or goes: with the timeline's thousands of marks, a
// hundred milliseconds and more on opening the list and again on picking an option. The page's
// stylesheet holds the same rule for the list (`.dropdown-options`), so the widget's sheet is
// left out of the bundle. A widget whose code no longer has that sheet fails the build, so that
// an update cannot bring it back unnoticed.
function selectWithoutOwnSheet(): Plugin {
  const viewportSheet = /jsx\(\s*"style",\s*\{\s*dangerouslySetInnerHTML:\s*\{\s*__html:\s*`\[data-radix-select-viewport\][^`]*`\s*\},\s*nonce\s*\}\s*\)/;
  return {
    name: 'tovrin-select-without-own-sheet',
    transform(code, id) {
      if (!/[\\/]@radix-ui[\\/]react-select[\\/]dist[\\/]index\.mjs$/.test(id)) return null;
      if (!viewportSheet.test(code)) this.error("The select widget's viewport style sheet was not found; the page's stylesheet holds its rule, so the widget must not add its own.");
      return { code: code.replace(viewportSheet, 'null'), map: null };
    },
  };
}

// The page is served from the program's own asset table under a content security policy that
// allows no inline script, no fetch but the command bridge and no data: fonts, so every asset is
// a file of its own and nothing is preloaded by script.
export default defineConfig({
  base: '/',
  plugins: [preloadFaces(), selectWithoutOwnSheet()],
  resolve: {
    // The select widget's scroll lock without its style sheet (see the module).
    alias: [{ find: /^react-remove-scroll$/, replacement: fileURLToPath(new URL('./src/widgets/pageScrollLock.tsx', import.meta.url)) }],
  },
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
