import { render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import startPage from '../../index.html?raw';
import { resetMockHost } from '../test/mockHost';
import { AppRoot } from './AppRoot';

// The start page holds a static copy of the window's frame, drawn before the app's script is
// compiled. It must be what React's first render draws, less the workspace, or the window changes
// under the user's eyes when React takes over.

function startDocument(): Document {
  const page = new DOMParser().parseFromString(startPage, 'text/html');
  const walker = page.createTreeWalker(page.body, NodeFilter.SHOW_TEXT);
  const layout: Node[] = [];
  while (walker.nextNode()) {
    if (walker.currentNode.textContent!.trim() === '') layout.push(walker.currentNode);
  }
  // The file's line breaks and indentation sit between the boxes of flex and grid containers,
  // where they draw nothing.
  for (const node of layout) node.parentNode!.removeChild(node);
  return page;
}

beforeEach(() => {
  resetMockHost();
  window.localStorage.clear();
});

describe('the static first screen', () => {
  it("is React's first render of the window's frame, inert, with the workspace left empty", () => {
    const root = startDocument().querySelector('#root')!;
    expect(root.children).toHaveLength(1);
    const copy = root.querySelector(':scope > .app-shell');
    expect(copy, 'the start page has a static first screen').not.toBeNull();
    expect(copy!.hasAttribute('inert')).toBe(true);
    copy!.removeAttribute('inert');

    const { container } = render(<AppRoot />);
    const drawn = container.querySelector('.app-shell')!.cloneNode(true) as Element;
    drawn.querySelector('main')!.replaceChildren();
    expect(drawn.outerHTML).toBe(copy!.outerHTML);
  });

  it("is replaced in place once the page's script has run", async () => {
    document.body.replaceChildren(...startDocument().body.childNodes);
    const staticSettings = document.querySelector('.sidebar-foot .nav-item')!;
    vi.resetModules();
    await import('../main');
    await vi.waitFor(() => expect(staticSettings.isConnected).toBe(false));
    expect(document.querySelectorAll('.app-shell')).toHaveLength(1);
    expect(document.querySelector('.app-shell[inert]')).toBeNull();
    expect(document.querySelector('#root > .app-shell main h1')?.textContent).toBe('Dashboard');
  });
});
