// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AnalogControl, AnalogSample, Control, InputEvent } from '../types';
import type { ReducedEvent } from './reduce';
import { decimate, jsonByteLength, mergeWindows, reduceForAnalysis, reducedEventLength, reducedSampleLength, thinPerControl } from './reduce';

const event = (timestampUs: number, control: Control = 'W', pressed = true): InputEvent => ({
  timestampUs,
  sequence: 0,
  deviceId: 1,
  kind: 'input',
  control,
  pressed,
  source: 'windows_raw_input',
});
const sample = (timestampUs: number, control: AnalogControl = 'W', value = 0.5): AnalogSample => ({ timestampUs, sequence: 0, control, value });

describe('mergeWindows', () => {
  it.each([
    ['overlapping presses merge', [1e6, 6e6], [[-2e6, 9e6]]],
    ['distant presses stay apart', [1e6, 8e6], [[-2e6, 4e6], [5e6, 11e6]]],
    ['touching windows merge', [0, 6e6], [[-3e6, 9e6]]],
  ])('%s', (_name, anchors, windows) => expect(mergeWindows(anchors, 3e6)).toEqual(windows));
});

describe('decimate', () => {
  const ten = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9];
  it.each([
    ['10 to 5 adds the last', ten, 5, [0, 2, 4, 6, 8, 9]],
    ['fits already', ten, 10, ten],
    ['target 0 keeps all', ten, 0, ten],
    ['last already on a step', [0, 1, 2, 3, 4, 5, 6], 3, [0, 3, 6]],
  ])('%s', (_name, list, k, kept) => expect(decimate(list, k)).toEqual(kept));
});

describe('reduceForAnalysis', () => {
  it('sends nothing without a left-mouse press', () => {
    expect(reduceForAnalysis([event(1e6), event(2e6, 'Mouse1', false)], [sample(1e6)])).toEqual({ events: [], samples: [] });
  });

  it('includes both window ends and nothing beyond them', () => {
    const { events, samples } = reduceForAnalysis(
      [event(4_000_001), event(1e6, 'Mouse1'), event(4_000_000), event(8e6, 'Mouse1'), event(-2_000_000), event(-2_000_001)],
      [sample(4_000_000), sample(4_000_001), sample(5_000_000)],
    );
    expect(events.map((e) => e.timestampUs)).toEqual([-2_000_000, 1e6, 4_000_000, 8e6]);
    expect(events[0]).toEqual({ timestampUs: -2_000_000, kind: 'input', control: 'W', pressed: true });
    expect(samples.map((s) => s.timestampUs)).toEqual([4_000_000, 5_000_000]);
  });

  it('keeps every click and thins the rest when too many events remain', () => {
    const events: InputEvent[] = [];
    for (let i = 0; i < 2_000; i += 1) events.push(event(i * 100, 'Mouse1', i % 2 === 0));
    for (let i = 0; i < 28_000; i += 1) events.push(event(i * 10 + 5, 'W', i % 2 === 0));
    const reduced = reduceForAnalysis(events, []).events;
    expect(reduced).toHaveLength(16_001);
    expect(reduced.filter((e) => e.control === 'Mouse1')).toHaveLength(2_000);
    expect(reduced.at(-1)!.timestampUs).toBe(27_999 * 10 + 5);
  });

  it('sends all clicks when they alone exceed the event limit', () => {
    const events = Array.from({ length: 21_000 }, (_, i) => event(i, 'Mouse1', i % 2 === 0));
    expect(reduceForAnalysis(events, []).events).toHaveLength(21_000);
  });

  it('puts clicks first at equal times after thinning', () => {
    const events = [event(0, 'W'), event(0, 'Mouse1'), event(1, 'W'), event(2, 'W')];
    expect(reduceForAnalysis(events, [], { maxEvents: 2 }).events.map((e) => e.control)).toEqual(['Mouse1', 'W', 'W']);
  });

  it('drops the samples when the events fill the byte budget', () => {
    const events = [event(0, 'Mouse1')];
    const budget = jsonByteLength(reduceForAnalysis(events, []).events);
    expect(reduceForAnalysis(events, [sample(0)], { maxBytes: budget }).samples).toEqual([]);
  });

  it('thins the samples per control into the byte budget', () => {
    const samples: AnalogSample[] = [];
    for (let t = 0; t < 2_000; t += 1) for (const control of ['W', 'A', 'S', 'D'] as const) samples.push(sample(t, control, 0.123456));
    const events = [event(1_000, 'Mouse1')];
    const maxBytes = 40_000;
    const reduced = reduceForAnalysis(events, samples, { maxBytes });
    expect(jsonByteLength(reduced.events) + jsonByteLength(reduced.samples)).toBeLessThanOrEqual(maxBytes);
    const perControl = (['W', 'A', 'S', 'D'] as const).map((c) => reduced.samples.filter((s) => s.control === c).length);
    expect(new Set(perControl).size).toBe(1);
    expect(reduced.samples.slice(0, 4).map((s) => s.control)).toEqual(['W', 'A', 'S', 'D']);
  });

  it('leaves four controls whole when the budget admits fewer than four samples', () => {
    const samples = (['W', 'A', 'S', 'D'] as const).flatMap((control) => [sample(0, control), sample(1, control)]);
    const events = [event(0, 'Mouse1')];
    const maxBytes = jsonByteLength(reduceForAnalysis(events, []).events) + 100;
    expect(reduceForAnalysis(events, samples, { maxBytes }).samples).toHaveLength(8);
  });
});

describe('jsonByteLength', () => {
  it.each([
    ['ASCII', { a: [1, 'x', null] }],
    ['two, three and four bytes', ['é', '€', '😀', 'aé€😀z']],
    ['a lone surrogate, escaped', ['\ud800', 'a\udc00b']],
    ['nothing to write', undefined],
  ])('%s', (_name, value) => {
    expect(jsonByteLength(value)).toBe(new TextEncoder().encode(JSON.stringify(value) ?? '').length);
  });
});

describe('record lengths', () => {
  const odd = (record: object) => record as never;
  it.each([
    ['a sample', sample(1_234_567, 'W', 0.35051546391752575)],
    ['extreme numbers', sample(-0, 'D', 1e21)],
    ['a sample without a value', odd({ timestampUs: 1, sequence: 0, control: 'A' })],
    ['a sample with text for a number', odd({ timestampUs: '1', sequence: 0, control: 'A', value: null })],
    ['a sample with an unusual control', sample(5, 'é"\\' as AnalogControl, 1 / 3)],
  ])('%s', (_name, s) => expect(reducedSampleLength(s)).toBe(jsonByteLength({ timestampUs: s.timestampUs, control: s.control, value: s.value })));
  it.each([
    ['a press', { timestampUs: 10, kind: 'input', control: 'W', pressed: true }],
    ['a release', { timestampUs: 1e-7, kind: 'input', control: 'Mouse1', pressed: false }],
    ['a device change', { timestampUs: 3, kind: 'connected', control: null, pressed: null }],
    ['missing members', odd({ timestampUs: 3, kind: 'connected' })],
    ['an object for a member', odd({ timestampUs: 3, kind: { a: 'ü' }, control: null, pressed: null })],
  ])('%s', (_name, e) => expect(reducedEventLength(e as ReducedEvent)).toBe(jsonByteLength(e)));
});

describe('thinPerControl', () => {
  it('keeps samples of one poll in the order of their controls', () => {
    const list = [0, 1, 2, 3].flatMap((t) => (['W', 'A'] as const).map((control) => ({ timestampUs: t, control, value: 0 })));
    expect(thinPerControl(list, 4).map((s) => `${s.timestampUs}${s.control}`)).toEqual(['0W', '0A', '2W', '2A', '3W', '3A']);
  });
});
