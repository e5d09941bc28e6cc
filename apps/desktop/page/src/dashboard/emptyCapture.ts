import type { FinishedCapture } from '../types';

// What the timeline draws while no capture is held: empty lanes over the shortest window.
export const emptyCapture: FinishedCapture = {
  game: 'unknown',
  durationUs: 0,
  events: [],
  diagnostics: {
    readErrors: 0,
    timestampRegressions: 0,
    droppedEvents: 0,
    repeatsIgnored: 0,
    deviceArrivals: 0,
    deviceRemovals: 0,
    delayedEvents: 0,
    maxQueueAgeMs: 0,
    overflow: false,
  },
  transitionIntervals: null,
  analog: null,
  summary: null,
};
