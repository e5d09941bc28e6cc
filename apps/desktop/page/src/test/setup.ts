import { afterEach } from 'vitest';
import { delegatingHost } from './mockHost';

// Pure helpers are tested without a document (`@vitest-environment node`); the rest run as if
// inside the desktop window. A test of the page outside it removes the object and loads the
// page's modules afresh.
if (typeof window !== 'undefined') {
  Object.defineProperty(window, '__TOVRIN__', { value: delegatingHost, configurable: true, writable: true });

  // jsdom lacks what the select widget measures and captures with.
  class NoResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  globalThis.ResizeObserver ??= NoResizeObserver as unknown as typeof ResizeObserver;
  Element.prototype.scrollIntoView ??= function () {};
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};

  const { cleanup } = await import('@testing-library/react');
  afterEach(() => cleanup());
}
