// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Control, FinishedCapture, InputEvent } from '../types';
import { emptyCapture } from './emptyCapture';
import { chunkMarks, indexCapture, spansBetween, timelineView, type TimelineIndex, type ViewRequest } from './timelineModel';

const s = 1_000_000;
const input = (t: number, control: Control, pressed: boolean, deviceId = 1): InputEvent => ({
  timestampUs: t, sequence: 0, deviceId, kind: 'input', control, pressed, source: 'windows_raw_input',
});
const capture = (events: InputEvent[], durationUs: number): FinishedCapture => ({ ...emptyCapture, events, durationUs });

// A key tapped every `gapUs` for `durationUs`, held for half of each gap.
function taps(control: Control, gapUs: number, durationUs: number): InputEvent[] {
  const events: InputEvent[] = [];
  for (let t = gapUs; t + gapUs / 2 < durationUs; t += gapUs) events.push(input(t, control, true), input(t + gapUs / 2, control, false));
  return events;
}

const whole = (windowEnd: number, divisions = 10): ViewRequest => ({
  windowStart: 0, windowEnd, divisions, chunkUs: windowEnd, firstChunk: 0, endChunk: 1, widthPx: 0,
});
// Chunks of `chunkUs` from `first` up to `end` of a window from 0.
const chunked = (windowEnd: number, chunkUs: number, first: number, end: number, divisions = 10): ViewRequest => ({
  windowStart: 0, windowEnd, divisions, chunkUs, firstChunk: first, endChunk: end, widthPx: 1000,
});

// What one lane draws, carried spans and every chunk's marks together.
function drawn(index: TimelineIndex, request: ViewRequest, control: Control) {
  const view = timelineView(index, request);
  const lane = view.lanes.find((l) => l.control === control)!;
  const marks = view.chunks.map((chunk) => chunkMarks(index.lanes[control], index.devices, request.windowStart, request.windowEnd, chunk));
  return {
    view,
    trace: lane.trace,
    spans: [...lane.carried, ...marks.flatMap((m) => m.spans)],
    downs: marks.flatMap((m) => m.downs),
    ups: marks.flatMap((m) => m.ups),
  };
}

describe('the drawn stretch', () => {
  it('finds a long span that started long before the stretch', () => {
    const index = indexCapture(capture([input(1 * s, 'W', true), input(2 * s, 'A', true), input(2.5 * s, 'A', false), input(90 * s, 'W', false)], 100 * s));
    expect(spansBetween(index.lanes.W, 50 * s, 60 * s)).toEqual([{ control: 'W', deviceId: 1, start: 1 * s, end: 90 * s, state: 'active' }]);
    expect(spansBetween(index.lanes.A, 50 * s, 60 * s)).toEqual([]);
  });

  it('draws only the marks and grid lines of the stretch, cut to the window', () => {
    const index = indexCapture(capture(taps('D', 1 * s, 100 * s), 100 * s));
    // Chunks of 0.8 s: the stretch is 40.0–44.8 s.
    const d = drawn(index, chunked(100 * s, 0.8 * s, 50, 56, 20), 'D');
    expect(d.view.drawFrom).toBe(40 * s);
    expect(d.view.drawTo).toBeCloseTo(44.8 * s, 3);
    expect(d.downs.map((e) => e.at)).toEqual([40 * s, 41 * s, 42 * s, 43 * s, 44 * s]);
    expect(d.ups.map((e) => e.at)).toEqual([40.5 * s, 41.5 * s, 42.5 * s, 43.5 * s, 44.5 * s]);
    expect(d.spans[0]).toMatchObject({ start: 40 * s, end: 40.5 * s, state: 'active' });
    expect(d.spans.filter((span) => span.state === 'active').map((span) => span.start)).toEqual([40 * s, 41 * s, 42 * s, 43 * s, 44 * s]);
    expect(d.view.gridLines).toEqual([7, 8, 9]);
  });

  it('carries in a span that started before the stretch and cuts it to the window only', () => {
    const index = indexCapture(capture([input(1 * s, 'W', true), input(90 * s, 'W', false)], 100 * s));
    const w = drawn(index, { ...chunked(50 * s, 1 * s, 20, 30), windowStart: 10 * s, windowEnd: 60 * s }, 'W');
    const active = w.spans.filter((span) => span.state === 'active');
    expect(active).toEqual([{ id: expect.any(Number), start: 10 * s, end: 60 * s, deviceId: 1, deviceIndex: 0, state: 'active' }]);
  });

  it('draws a span that starts at the window\'s end in its last chunk, and no edge there', () => {
    const index = indexCapture(capture([input(1 * s, 'A', true), input(5 * s, 'A', false), input(10 * s, 'A', true)], 20 * s));
    const a = drawn(index, chunked(10 * s, 2.5 * s, 0, 4), 'A');
    expect(a.spans.map((span) => [span.state, span.start, span.end])).toEqual([
      ['unknown', 0, 1 * s],
      ['active', 1 * s, 5 * s],
      ['active', 10 * s, 10 * s],
    ]);
    expect(a.downs.map((edge) => edge.at)).toEqual([1 * s]);
  });

  it('draws the whole window mark by mark when the body is not measured', () => {
    const events = taps('W', 10_000, 10 * s);
    const w = drawn(indexCapture(capture(events, 10 * s)), whole(10 * s), 'W');
    expect(w.downs.length + w.ups.length).toBe(events.length);
    expect(w.view.gridLines).toHaveLength(11);
  });

  it('draws every span and edge on its own, however close they lie', () => {
    // 1,000 presses in one second over 100 px: ten to a pixel.
    const index = indexCapture(capture(taps('Mouse1', 1000, 1 * s), 1 * s));
    const m1 = drawn(index, { ...whole(1 * s), widthPx: 100 }, 'Mouse1');
    expect(m1.downs).toHaveLength(999);
    expect(m1.ups).toHaveLength(999);
    const active = m1.spans.filter((span) => span.state === 'active');
    expect(active).toHaveLength(999);
    expect(active[0]).toMatchObject({ start: 1000, end: 1500 });
    expect(active[1]).toMatchObject({ start: 2000, end: 2500 });
    // Two presses a microsecond apart stay two.
    const close = drawn(indexCapture(capture([input(10, 'W', true), input(11, 'W', false), input(12, 'W', true)], 20)), { ...whole(20), widthPx: 1000 }, 'W');
    expect(close.downs.map((edge) => edge.at)).toEqual([10, 12]);
    expect(close.spans.map((span) => [span.state, span.start, span.end])).toEqual([
      ['unknown', 0, 10],
      ['active', 10, 11],
      ['active', 12, 20],
    ]);
  });

  it('gives each chunk the same marks, with the same names, in every stretch that holds it', () => {
    const index = indexCapture(capture(taps('A', 1 * s, 100 * s), 100 * s));
    const early = timelineView(index, chunked(100 * s, 2 * s, 4, 14));
    const later = timelineView(index, chunked(100 * s, 2 * s, 8, 18));
    expect(early.chunks.map((c) => c.key)).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 12, 13]);
    const shared = early.chunks.filter((c) => later.chunks.some((o) => o.key === c.key));
    expect(shared).toHaveLength(6);
    for (const chunk of shared) {
      const again = later.chunks.find((o) => o.key === chunk.key)!;
      expect(again).toEqual(chunk);
      expect(chunkMarks(index.lanes.A, index.devices, 0, 100 * s, again)).toEqual(chunkMarks(index.lanes.A, index.devices, 0, 100 * s, chunk));
    }
    // Chunk after chunk, every edge once.
    const all = early.chunks.flatMap((chunk) => chunkMarks(index.lanes.A, index.devices, 0, 100 * s, chunk).downs.map((edge) => edge.id));
    expect(new Set(all).size).toBe(all.length);
    expect(all).toHaveLength(20);
  });

  it('finds the edges of events that came out of time order', () => {
    // Two keyboards whose reports reached the capture late: the times go back twice.
    const events = [input(5 * s, 'D', true, 1), input(2 * s, 'D', true, 2), input(6 * s, 'D', false, 1), input(3 * s, 'D', false, 2), input(8 * s, 'D', true, 1)];
    const index = indexCapture(capture(events, 10 * s));
    const firstHalf = drawn(index, chunked(10 * s, 1 * s, 0, 5), 'D');
    expect(firstHalf.downs.map((edge) => edge.at)).toEqual([2 * s]);
    expect(firstHalf.ups.map((edge) => edge.at)).toEqual([3 * s]);
    const secondHalf = drawn(index, chunked(10 * s, 1 * s, 5, 10), 'D');
    expect(secondHalf.downs.map((edge) => edge.at)).toEqual([5 * s, 8 * s]);
    expect(secondHalf.ups.map((edge) => edge.at)).toEqual([6 * s]);
  });

  it('draws an edge close before a chunk\'s end with the next chunk, so that no later span lies over it', () => {
    // A release just before the first chunk's end, and the next press right at it.
    const events = [input(0.5 * s, 'W', true), input(0.98 * s, 'W', false), input(1 * s, 'W', true), input(1.5 * s, 'W', false), input(1.97 * s, 'W', true)];
    const index = indexCapture(capture(events, 3 * s));
    const lead = 0.05 * s;
    const view = timelineView(index, { ...chunked(3 * s, 1 * s, 0, 3), edgeLeadUs: lead });
    const marks = view.chunks.map((chunk) => chunkMarks(index.lanes.W, index.devices, 0, 3 * s, chunk));
    expect(marks.map((m) => [m.downs.map((e) => e.at), m.ups.map((e) => e.at)])).toEqual([
      [[0.5 * s], []],
      [[1 * s], [0.98 * s, 1.5 * s]],
      [[1.97 * s], []],
    ]);
    // The window's ends stay where they are: nothing before its start, and its last chunk reaches its end.
    expect(view.chunks.map((c) => [c.edgesFrom, c.edgesTo])).toEqual([
      [0, 1 * s - lead],
      [1 * s - lead, 2 * s - lead],
      [2 * s - lead, 3 * s],
    ]);
    marks.forEach((m, k) => {
      const later = marks.slice(k + 1).flatMap((n) => n.spans);
      for (const edge of [...m.downs, ...m.ups]) for (const span of later) expect(span.start).toBeGreaterThanOrEqual(edge.at + lead);
    });
  });

  it('staggers the spans of a second device', () => {
    const index = indexCapture(capture([input(1 * s, 'A', true, 5), input(1 * s, 'A', true, 2), input(2 * s, 'A', false, 5), input(2 * s, 'A', false, 2)], 3 * s));
    const active = drawn(index, whole(3 * s), 'A').spans.filter((span) => span.state === 'active');
    expect(active.map((span) => [span.deviceId, span.deviceIndex])).toEqual([
      [5, 0],
      [2, 1],
    ]);
  });

  it('clips the depth trace to the stretch', () => {
    const held: FinishedCapture = {
      ...capture([], 3 * s),
      analog: {
        unit: 'NORMALIZED',
        diagnostics: {},
        samples: [
          { timestampUs: 0.5 * s, sequence: 0, control: 'W', value: 0.2 },
          { timestampUs: 1.5 * s, sequence: 1, control: 'W', value: 0.6 },
        ],
      },
    };
    const view = timelineView(indexCapture(held), { ...chunked(3 * s, 1 * s, 1, 2), widthPx: 0 });
    const w = view.lanes.find((lane) => lane.control === 'W')!;
    expect(w.trace?.map((point) => point.timestampUs)).toEqual([1 * s, 1.5 * s, 2 * s]);
    expect(view.lanes.find((lane) => lane.control === 'A')!.trace).toBeNull();
  });
});
