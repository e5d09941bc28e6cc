// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { analysisWorkload, estimateAnalysisMs, percentile } from './estimate';

const halfLengthUs = 1_350_000_000;

describe('analysisWorkload', () => {
  it.each([
    ['no summary', null, 0],
    [
      'a full capture with many presses, some clicks and no reversals',
      { durationUs: 2_700_000_000, controls: { W: { presses: 30_000 }, A: { presses: 10_000 } }, clicks: { total: 1_000 }, reversals: { count: 0 } },
      0.5625,
    ],
    ['negative counts count as nothing', { durationUs: -5, controls: { W: { presses: -3 } }, clicks: { total: -1 }, reversals: { count: -2 } }, 0],
    ['parts missing', { durationUs: 1_350_000_000 }, 0.125],
  ])('%s', (_name, summary, workload) => expect(analysisWorkload(summary)).toBeCloseTo(workload, 10));
});

describe('estimateAnalysisMs', () => {
  const eight = (workload: number) => Array.from({ length: 8 }, () => ({ workload, ms: 60_000 }));
  it.each([
    ['no history, half-length capture', halfLengthUs, [], null, 92_500],
    ['one timing leans a quarter on it', halfLengthUs, [{ workload: 0.3, ms: 60_000 }], null, 84_375],
    ['empty capture', 0, [], null, 35_000],
    ['unusable timings are ignored', halfLengthUs, [{ workload: 0.3, ms: 0 }, { workload: Number.NaN, ms: 10 }], null, 92_500],
    ['a heavy capture is corrected at most by 1.5', halfLengthUs, eight(0.2), 1.0, Math.round((92_500 * 3 / 11 + 60_000 * 8 / 11) * 1.5)],
    ['no correction below eight timings', halfLengthUs, eight(0.2).slice(1), 1.0, Math.round(92_500 * 0.3 + 60_000 * 0.7)],
    ['never below the floor', halfLengthUs, Array.from({ length: 20 }, () => ({ workload: 0, ms: 1 })), null, 20_000],
  ])('%s', (_name, durationUs, timings, workload, ms) => expect(estimateAnalysisMs(durationUs, timings, workload)).toBe(ms));
});

describe('percentile', () => {
  it.each([
    [[5], 0.75, 5],
    [[1, 2, 3, 4, 5], 0.5, 3],
    [[40, 10, 30, 20], 0.75, 32.5],
  ])('%j at %d', (values, q, value) => expect(percentile(values, q)).toBe(value));
});
