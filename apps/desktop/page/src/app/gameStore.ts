import { games, type Game } from '../types';

// Outside the desktop window the page keeps the game choice in the browser's own store.
export const gameStoreKey = 'tovrin.game';

export function readStoredGame(): Game {
  try {
    const stored = window.localStorage.getItem(gameStoreKey);
    return (games as readonly (string | null)[]).includes(stored) ? (stored as Game) : 'unknown';
  } catch {
    return 'unknown';
  }
}

export function storeGame(game: Game): void {
  try {
    window.localStorage.setItem(gameStoreKey, game);
  } catch {
    // A store that refuses the value only loses the choice at the next load.
  }
}
