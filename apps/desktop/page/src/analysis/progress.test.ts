// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatElapsed, progressFraction, progressSideText, stageLabel } from './progress';

describe('analysis progress', () => {
  it.each([
    ['start', 0, 10_000, 0, 'Sending…', '~10s'],
    ['a tenth', 1_000, 10_000, 0.09, 'Reading…', '~9s'],
    ['at the estimate', 10_000, 10_000, 0.9, 'Finalising…', '10s'],
    ['just after it', 10_001, 10_000, 0.9, 'Taking longer…', '10s'],
    ['twice the estimate', 20_000, 10_000, 0.95, 'Taking longer…', '20s'],
    ['far beyond it', 1_000_000, 10_000, 0.995, 'Taking longer…', '16:40'],
    ['no estimate', 5_000, 0, 0.9, 'Finalising…', '5s'],
  ])('%s', (_name, elapsed, estimate, fraction, label, side) => {
    expect(progressFraction(elapsed, estimate)).toBeCloseTo(fraction, 4);
    expect(stageLabel(elapsed, estimate)).toBe(label);
    expect(progressSideText(elapsed, estimate)).toBe(side);
  });

  it.each([
    [59_999, '59s'],
    [60_000, '1:00'],
    [125_000, '2:05'],
  ])('formatElapsed %d', (ms, text) => expect(formatElapsed(ms)).toBe(text));
});
