// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Control, FinishedCapture, InputEvent } from '../types';
import { emptyCapture } from './emptyCapture';
import { drawnMarkBudget, indexCapture, spansBetween, timelineView, type ViewRequest } from './timelineModel';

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
  windowStart: 0, windowEnd, divisions, drawFrom: 0, drawTo: windowEnd, widthPx: 0,
});

const marks = (view: ReturnType<typeof timelineView>) =>
  view.lanes.reduce((sum, lane) => sum + lane.spans.length + lane.downs.length + lane.ups.length, 0);

describe('the drawn stretch', () => {
  it('finds a long span that started long before the stretch', () => {
    const index = indexCapture(capture([input(1 * s, 'W', true), input(2 * s, 'A', true), input(2.5 * s, 'A', false), input(90 * s, 'W', false)], 100 * s));
    expect(spansBetween(index.lanes.W, 50 * s, 60 * s)).toEqual([{ control: 'W', deviceId: 1, start: 1 * s, end: 90 * s, state: 'active' }]);
    expect(spansBetween(index.lanes.A, 50 * s, 60 * s)).toEqual([]);
  });

  it('draws only the marks and grid lines of the stretch, cut to the window', () => {
    const index = indexCapture(capture(taps('D', 1 * s, 100 * s), 100 * s));
    const view = timelineView(index, { ...whole(100 * s, 20), drawFrom: 40.2 * s, drawTo: 44.9 * s, widthPx: 4000 });
    const d = view.lanes.find((lane) => lane.control === 'D')!;
    expect(d.downs.map((e) => e.start)).toEqual([41 * s, 42 * s, 43 * s, 44 * s]);
    expect(d.ups.map((e) => e.start)).toEqual([40.5 * s, 41.5 * s, 42.5 * s, 43.5 * s, 44.5 * s]);
    expect(d.spans[0]).toMatchObject({ start: 40 * s, end: 40.5 * s, state: 'active' });
    expect(view.gridLines).toEqual([8, 9]);
  });

  it('draws the whole window mark by mark when the body is not measured', () => {
    const events = taps('W', 10_000, 10 * s);
    const view = timelineView(indexCapture(capture(events, 10 * s)), whole(10 * s));
    const w = view.lanes.find((lane) => lane.control === 'W')!;
    expect(w.downs.length + w.ups.length).toBe(events.length);
    expect(view.gridLines).toHaveLength(11);
  });

  it('draws marks closer than a pixel as one run with the run\'s whole extent', () => {
    // 1,000 presses in one second over 100 px: ten to a pixel.
    const index = indexCapture(capture(taps('Mouse1', 1000, 1 * s), 1 * s));
    const view = timelineView(index, { ...whole(1 * s), widthPx: 100 });
    const m1 = view.lanes.find((lane) => lane.control === 'Mouse1')!;
    expect(m1.downs).toEqual([{ start: 1000, end: 999_000 }]);
    expect(m1.spans.filter((span) => span.state === 'active')).toEqual([
      { start: 1000, end: 999_500, deviceId: 1, deviceIndex: 0, state: 'active' },
    ]);
  });

  it('keeps marks that are pixels apart apart', () => {
    const index = indexCapture(capture(taps('S', 100_000, 1 * s), 1 * s));
    const view = timelineView(index, { ...whole(1 * s), widthPx: 1000 });
    expect(view.lanes.find((lane) => lane.control === 'S')!.downs).toHaveLength(9);
  });

  it('stays inside the budget however the marks fall', () => {
    // Presses 3 px apart on every lane: distinct marks, far too many of them.
    const events = (['W', 'A', 'S', 'D', 'Mouse1'] as const).flatMap((control) => taps(control, 9_000, 6 * s));
    const view = timelineView(indexCapture(capture(events, 6 * s)), { ...whole(6 * s), widthPx: 2000 });
    expect(marks(view)).toBeLessThanOrEqual(drawnMarkBudget);
    for (const lane of view.lanes) {
      expect(lane.downs[0]!.start).toBe(9_000);
      expect(lane.downs[lane.downs.length - 1]!.end).toBe(5_994_000);
    }
  });

  it('staggers the spans of a second device', () => {
    const index = indexCapture(capture([input(1 * s, 'A', true, 5), input(1 * s, 'A', true, 2), input(2 * s, 'A', false, 5), input(2 * s, 'A', false, 2)], 3 * s));
    const view = timelineView(index, whole(3 * s));
    const active = view.lanes.find((lane) => lane.control === 'A')!.spans.filter((span) => span.state === 'active');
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
    const view = timelineView(indexCapture(held), { ...whole(3 * s), drawFrom: 1 * s, drawTo: 2 * s });
    const w = view.lanes.find((lane) => lane.control === 'W')!;
    expect(w.trace?.map((point) => point.timestampUs)).toEqual([1 * s, 1.5 * s, 2 * s]);
    expect(view.lanes.find((lane) => lane.control === 'A')!.trace).toBeNull();
  });
});
