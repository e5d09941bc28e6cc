// What the input timeline draws, reduced to what lies in the part of the lanes a user can see.
// A full capture holds hundreds of thousands of changes; the lanes show only the visible stretch,
// and marks closer together than a pixel are drawn as one, so the page stays quick.
import { analogControls, controls, type AnalogControl, type Control, type FinishedCapture } from '../types';
import { buildInputSpans, deviceOrder, type InputSpan, type SpanState } from './spans';
import { clipTrace, depthTraces, thinTrace, type DepthPoint } from './trace';

export interface LaneIndex {
  spans: InputSpan[]; // by start time
  spanMaxEnd: Float64Array; // largest end among spans[0..i]
  downs: Float64Array; // press times, ascending
  ups: Float64Array; // release times, ascending
}

export interface TimelineIndex {
  lanes: Record<Control, LaneIndex>;
  devices: Map<number, number>;
  traces: Partial<Record<AnalogControl, DepthPoint[]>>;
}

function sortedTimes(times: number[]): Float64Array {
  const array = Float64Array.from(times);
  array.sort();
  return array;
}

export function indexCapture(capture: FinishedCapture): TimelineIndex {
  const spans = buildInputSpans(capture.events, capture.durationUs);
  const byControl = new Map<Control, InputSpan[]>(controls.map((c) => [c, []]));
  for (const span of spans) byControl.get(span.control)?.push(span);
  const downs = new Map<Control, number[]>(controls.map((c) => [c, []]));
  const ups = new Map<Control, number[]>(controls.map((c) => [c, []]));
  for (const event of capture.events) {
    if (event.kind !== 'input' || event.control === null || event.pressed === null) continue;
    (event.pressed ? downs : ups).get(event.control)?.push(event.timestampUs);
  }
  const lanes = {} as Record<Control, LaneIndex>;
  for (const control of controls) {
    const laneSpans = inStartOrder(byControl.get(control)!);
    const spanMaxEnd = new Float64Array(laneSpans.length);
    let maxEnd = -Infinity;
    laneSpans.forEach((span, i) => {
      maxEnd = Math.max(maxEnd, span.end);
      spanMaxEnd[i] = maxEnd;
    });
    lanes[control] = {
      spans: laneSpans,
      spanMaxEnd,
      downs: sortedTimes(downs.get(control)!),
      ups: sortedTimes(ups.get(control)!),
    };
  }
  const traces: Partial<Record<AnalogControl, DepthPoint[]>> = {};
  if (capture.analog) {
    const all = depthTraces(capture.analog.samples, capture.durationUs);
    for (const control of analogControls) {
      if (all[control].length > 0) traces[control] = inTimeOrder(all[control]);
    }
  }
  return { lanes, devices: deviceOrder(capture.events), traces };
}

// Readings come in time order; should a capture hold one out of order, the trace is sorted
// (stably) so that the searches over it stay sound.
function inTimeOrder(points: DepthPoint[]): DepthPoint[] {
  for (let i = 1; i < points.length; ++i) {
    if (points[i]!.timestampUs < points[i - 1]!.timestampUs) {
      return points.map((p, k) => ({ p, k })).sort((a, b) => a.p.timestampUs - b.p.timestampUs || a.k - b.k).map((e) => e.p);
    }
  }
  return points;
}

// Spans come in the order they close, which is their start order unless devices overlap.
function inStartOrder(spans: InputSpan[]): InputSpan[] {
  for (let i = 1; i < spans.length; ++i) {
    if (spans[i]!.start < spans[i - 1]!.start) return spans.sort((a, b) => a.start - b.start);
  }
  return spans;
}

function lowerBound(times: Float64Array, t: number): number {
  let low = 0;
  let high = times.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (times[mid]! < t) low = mid + 1;
    else high = mid;
  }
  return low;
}

/// The spans that touch [from, to], in start order.
export function spansBetween(lane: LaneIndex, from: number, to: number): InputSpan[] {
  const found: InputSpan[] = [];
  let i = lowerBound(lane.spanMaxEnd, from);
  for (; i < lane.spans.length; ++i) {
    const span = lane.spans[i]!;
    if (span.start > to) break;
    if (span.end >= from) found.push(span);
  }
  return found;
}

/// Times in [from, to).
export function timesBetween(times: Float64Array, from: number, to: number): Float64Array {
  return times.subarray(lowerBound(times, from), lowerBound(times, to));
}

export interface DrawnSpan {
  start: number;
  end: number;
  deviceId: number;
  deviceIndex: number;
  state: SpanState;
}

export interface DrawnEdge {
  start: number; // time of the first mark of a run
  end: number; // time of its last mark
}

export interface DrawnLane {
  control: Control;
  spans: DrawnSpan[];
  downs: DrawnEdge[];
  ups: DrawnEdge[];
  trace: DepthPoint[] | null;
}

export interface TimelineView {
  lanes: DrawnLane[];
  gridLines: number[]; // k of the lines that lie in the drawn range
  drawFrom: number;
  drawTo: number;
}

export const pressMarkPx = 2;
export const releaseMarkPx = 1;
// Spans and edges drawn at once across all lanes; with the lanes, grid and axis this keeps the
// timeline well under 2,000 elements.
export const drawnMarkBudget = 1600;

function mergeSpans(spans: readonly InputSpan[], devices: Map<number, number>, windowStart: number, windowEnd: number, gapUs: number): DrawnSpan[] {
  const open = new Map<string, DrawnSpan>();
  const drawn: DrawnSpan[] = [];
  for (const span of spans) {
    const start = Math.max(span.start, windowStart);
    const end = Math.min(span.end, windowEnd);
    const deviceIndex = devices.get(span.deviceId) ?? 0;
    const key = `${span.deviceId}:${span.state}`;
    const previous = open.get(key);
    if (previous && gapUs > 0 && start - previous.end < gapUs) {
      previous.end = Math.max(previous.end, end);
      continue;
    }
    const next = { start, end, deviceId: span.deviceId, deviceIndex, state: span.state };
    drawn.push(next);
    open.set(key, next);
  }
  return drawn;
}

function mergeEdges(times: Float64Array, gapUs: number): DrawnEdge[] {
  const drawn: DrawnEdge[] = [];
  let run: DrawnEdge | null = null;
  for (const t of times) {
    if (run && gapUs > 0 && t - run.end <= gapUs) {
      run.end = t;
      continue;
    }
    run = { start: t, end: t };
    drawn.push(run);
  }
  return drawn;
}

export interface ViewRequest {
  windowStart: number;
  windowEnd: number;
  divisions: number;
  // The stretch of the window that is drawn, and its width in pixels; a width of 0 (not measured)
  // draws the whole window, mark by mark.
  drawFrom: number;
  drawTo: number;
  widthPx: number;
}

export function timelineView(index: TimelineIndex, request: ViewRequest): TimelineView {
  const { windowStart, windowEnd, divisions, widthPx } = request;
  const drawFrom = Math.max(windowStart, request.drawFrom);
  const drawTo = Math.min(windowEnd, request.drawTo);
  const usPerPx = widthPx > 0 ? (drawTo - drawFrom) / widthPx : 0;

  const found = controls.map((control) => {
    const lane = index.lanes[control];
    return {
      control,
      spans: spansBetween(lane, drawFrom, drawTo),
      downs: timesBetween(lane.downs, drawFrom, drawTo),
      ups: timesBetween(lane.ups, drawFrom, drawTo),
    };
  });

  // Marks less than a pixel apart look like one; when even that leaves too many, the tolerance
  // doubles until the lanes fit the budget.
  let lanes: DrawnLane[] = [];
  for (let factor = 1; ; factor *= 2) {
    let count = 0;
    lanes = found.map(({ control, spans, downs, ups }) => {
      const drawn: DrawnLane = {
        control,
        spans: mergeSpans(spans, index.devices, windowStart, windowEnd, usPerPx * factor),
        downs: mergeEdges(downs, usPerPx * pressMarkPx * factor),
        ups: mergeEdges(ups, usPerPx * releaseMarkPx * factor),
        trace: null,
      };
      count += drawn.spans.length + drawn.downs.length + drawn.ups.length;
      return drawn;
    });
    if (usPerPx === 0 || count <= drawnMarkBudget || factor > 1 << 24) break;
  }

  for (const lane of lanes) {
    const points = lane.control === 'Mouse1' ? undefined : index.traces[lane.control];
    if (!points) continue;
    const clipped = clipTrace(points, drawFrom, drawTo);
    lane.trace = widthPx > 0 ? thinTrace(clipped, drawFrom, drawTo, Math.ceil(widthPx)) : clipped;
  }

  const gridLines: number[] = [];
  const length = windowEnd - windowStart;
  for (let k = 0; k <= divisions; ++k) {
    const t = windowStart + (length * k) / divisions;
    if (t >= drawFrom - length / divisions && t <= drawTo + length / divisions) gridLines.push(k);
  }
  return { lanes, gridLines, drawFrom, drawTo };
}
