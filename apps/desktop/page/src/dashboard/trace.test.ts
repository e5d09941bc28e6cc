// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AnalogSample } from '../types';
import { clipReadings, clipTrace, depthTrace, readingsByKey, thinTrace, type DepthPoint } from './trace';

const s = 1_000_000;
const sample = (t: number, value: number, control: AnalogSample['control'] = 'W'): AnalogSample => ({
  timestampUs: t, sequence: 0, control, value,
});
const p = (t: number, value: number): DepthPoint => ({ timestampUs: t, value });

describe('depthTrace', () => {
  it.each([
    {
      name: 'rests at 0 before the first reading and holds the last one to the end',
      samples: [sample(0.5 * s, 0.2), sample(1.5 * s, 0.6), sample(1 * s, 0.9, 'A')],
      expected: [p(0, 0), p(0.5 * s, 0.2), p(1.5 * s, 0.6), p(3 * s, 0.6)],
    },
    {
      name: 'adds nothing when readings cover both ends',
      samples: [sample(0, 0.1), sample(3 * s, 0.3)],
      expected: [p(0, 0.1), p(3 * s, 0.3)],
    },
    { name: 'gives no trace for a key without readings', samples: [sample(1 * s, 0.5, 'D')], expected: [] },
  ])('$name', ({ samples, expected }) => {
    const trace = depthTrace(samples, 'W', 3 * s).map(({ timestampUs, value }) => ({ timestampUs, value }));
    expect(trace).toEqual(expected);
  });
});

describe('clipReadings', () => {
  // Two keys' readings interleaved, two at one time, none at either end of the capture.
  const samples = [
    sample(0.2 * s, 0.1), sample(0.3 * s, 0.5, 'A'), sample(0.5 * s, 0.4), sample(0.5 * s, 0.7),
    sample(0.9 * s, 0.2, 'A'), sample(1.2 * s, 1), sample(2 * s, 0.3), sample(2.5 * s, 0.6, 'A'),
  ];
  const stretches = [
    [0, 3 * s], [0, 0.1 * s], [0.1 * s, 0.3 * s], [0.2 * s, 0.5 * s], [0.5 * s, 0.6 * s], [0.4 * s, 0.5 * s],
    [0.55 * s, 1.1 * s], [1.2 * s, 2 * s], [1.9 * s, 2.9 * s], [2 * s, 3 * s], [2.5 * s, 3 * s], [0.3 * s, 0.3 * s],
  ];
  it('gives what the whole trace clipped gives, for every stretch, for each key', () => {
    const readings = readingsByKey(samples, 3 * s);
    for (const control of ['W', 'A'] as const) {
      const whole = depthTrace(samples, control, 3 * s);
      for (const [from, to] of stretches) expect([control, from, to, clipReadings(readings[control]!, from!, to!)]).toEqual([control, from, to, clipTrace(whole, from!, to!)]);
    }
    expect(readings.S).toBeUndefined();
  });

  it('puts a key\'s readings in time order, keeping the order of readings at one time', () => {
    const shuffled = [samples[5]!, samples[0]!, samples[3]!, samples[2]!, samples[6]!];
    const inOrder = [samples[0]!, samples[3]!, samples[2]!, samples[5]!, samples[6]!];
    const readings = readingsByKey(shuffled, 3 * s).W!;
    for (const [from, to] of stretches) expect(clipReadings(readings, from!, to!)).toEqual(clipTrace(depthTrace(inOrder, 'W', 3 * s), from!, to!));
  });
});

describe('clipTrace', () => {
  const trace = [p(0, 0), p(0.5 * s, 0.2), p(1.5 * s, 0.6), p(3 * s, 0.6)];
  it.each([
    { name: 'interpolates at both ends', from: 1 * s, to: 2 * s, expected: [p(1 * s, 0.4), p(1.5 * s, 0.6), p(2 * s, 0.6)] },
    { name: 'keeps a point on the start once', from: 0.5 * s, to: 1 * s, expected: [p(0.5 * s, 0.2), p(1 * s, 0.4)] },
    { name: 'holds the first value before the trace', from: -1 * s, to: 0.25 * s, expected: [p(-1 * s, 0), p(0, 0), p(0.25 * s, 0.1)] },
    { name: 'holds the last value after the trace', from: 4 * s, to: 5 * s, expected: [p(4 * s, 0.6), p(5 * s, 0.6)] },
    { name: 'is empty for an empty window', from: 2 * s, to: 2 * s, expected: [] },
  ])('$name', ({ from, to, expected }) => {
    const clipped = clipTrace(trace, from, to);
    expect(clipped.map((q) => q.timestampUs)).toEqual(expected.map((q) => q.timestampUs));
    clipped.forEach((q, i) => expect(q.value).toBeCloseTo(expected[i]!.value, 9));
  });

  it('takes the first of two points at the start time', () => {
    expect(clipTrace([p(0, 0), p(1 * s, 0.2), p(1 * s, 0.8), p(2 * s, 0.8)], 1 * s, 2 * s)[0]).toEqual(p(1 * s, 0.2));
  });

  it('is empty without points', () => {
    expect(clipTrace([], 0, 1)).toEqual([]);
  });
});

describe('thinTrace', () => {
  // A steady half-pressed key with one sharp dip and one sharp peak among 10,000 readings.
  const dense = Array.from({ length: 10_000 }, (_, i) => p(i * 100, i === 4321 ? 1 : i === 7777 ? 0 : 0.5));

  it('keeps about two points per column and every extreme', () => {
    const thinned = thinTrace(dense, 0, 1_000_000, 200);
    expect(thinned.length).toBeLessThanOrEqual(2 * 200 + 2);
    expect(thinned).toContainEqual(p(432_100, 1));
    expect(thinned).toContainEqual(p(777_700, 0));
    expect(thinned[0]).toBe(dense[0]);
    expect(thinned[thinned.length - 1]).toBe(dense[dense.length - 1]);
  });

  it('keeps points in time order', () => {
    const wave = Array.from({ length: 5_000 }, (_, i) => p(i * 10, Math.abs(Math.sin(i / 7))));
    const thinned = thinTrace(wave, 0, 50_000, 100);
    for (let i = 1; i < thinned.length; ++i) expect(thinned[i]!.timestampUs).toBeGreaterThanOrEqual(thinned[i - 1]!.timestampUs);
  });

  it('leaves a trace that is already sparse as it is', () => {
    const sparse = [p(0, 0), p(10, 1), p(20, 0)];
    expect(thinTrace(sparse, 0, 20, 500)).toEqual(sparse);
  });
});
