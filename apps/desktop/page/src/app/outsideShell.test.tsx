import { act, render, screen } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { gameStoreKey, readStoredGame, storeGame } from './gameStore';

// The page loaded in a plain browser: no desktop object, so the page's modules are loaded again
// after it is removed, with every command the page tries to call noted on the way.
let AppRoot: typeof import('./AppRoot').AppRoot;
const invoked = vi.fn();

beforeAll(async () => {
  Object.defineProperty(window, '__TOVRIN__', { value: undefined, configurable: true, writable: true });
  vi.resetModules();
  vi.doMock('../bridge', async (importOriginal) => {
    const real = await importOriginal<typeof import('../bridge')>();
    return {
      ...real,
      invoke: (name: string, args?: Record<string, unknown>) => {
        invoked(name);
        return real.invoke(name, args);
      },
    };
  });
  ({ AppRoot } = await import('./AppRoot'));
});

beforeEach(() => window.localStorage.clear());

describe('outside the desktop window', () => {
  it('asks only for the analysis timings, polls nothing and offers neither capture nor window buttons', async () => {
    vi.useFakeTimers();
    render(<AppRoot />);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    vi.useRealTimers();
    expect(invoked.mock.calls).toEqual([['analysis_timings']]);
    expect(screen.getAllByText('Desktop required')).toHaveLength(2);
    const button = document.querySelector<HTMLButtonElement>('.capture-button')!;
    expect(button.textContent).toBe('Start Capture');
    expect(button.disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Close window' })).toBeNull();
    expect(screen.queryByRole('button', { name: /SDK/ })).toBeNull();
    expect(screen.queryAllByRole('alert')).toEqual([]);
  });

  it.each([
    { stored: 'valorant', game: 'valorant' },
    { stored: 'cs2', game: 'cs2' },
    { stored: 'CS2', game: 'unknown' },
    { stored: 'quake', game: 'unknown' },
    { stored: null, game: 'unknown' },
  ])('reads a stored $stored as $game', ({ stored, game }) => {
    if (stored !== null) window.localStorage.setItem(gameStoreKey, stored);
    expect(readStoredGame()).toBe(game);
  });

  it('keeps a picked game for the next load', () => {
    storeGame('cs2');
    expect(window.localStorage.getItem('tovrin.game')).toBe('cs2');
    expect(readStoredGame()).toBe('cs2');
  });

  it('reads a store that refuses to be read as unknown', () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('The store is unavailable.');
    });
    expect(readStoredGame()).toBe('unknown');
    getItem.mockRestore();
  });
});
