// What the input timeline draws, reduced to what lies in the part of the lanes a user can see.
// A full capture holds hundreds of thousands of changes; the lanes draw every span and every edge
// of the visible stretch, each as its own mark, and nothing outside it, so the page stays quick.
import { controls, type AnalogControl, type Control, type FinishedCapture } from '../types';
import { walkInputs, type InputSpan, type SpanState } from './spans';
import { clipReadings, readingsByKey, searchTimes, thinTrace, type DepthPoint, type KeyReadings } from './trace';

export interface LaneIndex {
  spans: InputSpan[]; // by start time
  spanStarts: Float64Array; // spans[i].start
  spanMaxEnd: Float64Array; // largest end among spans[0..i]
  downs: Float64Array; // press times, ascending
  ups: Float64Array; // release times, ascending
}

export interface TimelineIndex {
  lanes: Record<Control, LaneIndex>;
  devices: Map<number, number>;
  traces: Partial<Record<AnalogControl, KeyReadings>>;
}

// Typed arrays are filled by plain loops: the engine's `from` takes its slow, general path.
function float64s<T>(items: readonly T[], value: (item: T) => number): Float64Array {
  const array = new Float64Array(items.length);
  for (let i = 0; i < items.length; ++i) array[i] = value(items[i]!);
  return array;
}

// Times come in order unless devices overlap; only then are they sorted.
function sortedTimes(times: number[]): Float64Array {
  const array = float64s(times, (t) => t);
  for (let i = 1; i < array.length; ++i) {
    if (array[i]! < array[i - 1]!) {
      array.sort();
      break;
    }
  }
  return array;
}

export function indexCapture(capture: FinishedCapture): TimelineIndex {
  const { byControl, downs, ups, devices } = walkInputs(capture.events, capture.durationUs);
  const lanes = {} as Record<Control, LaneIndex>;
  controls.forEach((control, c) => {
    const laneSpans = inStartOrder(byControl[c]!);
    const spanMaxEnd = new Float64Array(laneSpans.length);
    let maxEnd = -Infinity;
    for (let i = 0; i < laneSpans.length; ++i) {
      maxEnd = Math.max(maxEnd, laneSpans[i]!.end);
      spanMaxEnd[i] = maxEnd;
    }
    lanes[control] = {
      spans: laneSpans,
      spanStarts: float64s(laneSpans, (span) => span.start),
      spanMaxEnd,
      downs: sortedTimes(downs[c]!),
      ups: sortedTimes(ups[c]!),
    };
  });
  const traces = capture.analog ? readingsByKey(capture.analog.samples, capture.durationUs) : {};
  return { lanes, devices, traces };
}

// Spans come in the order they close, which is their start order unless devices overlap.
function inStartOrder(spans: InputSpan[]): InputSpan[] {
  for (let i = 1; i < spans.length; ++i) {
    if (spans[i]!.start < spans[i - 1]!.start) return spans.sort((a, b) => a.start - b.start);
  }
  return spans;
}

const lowerBound = (times: Float64Array, t: number) => searchTimes(times, t);
const upperBound = (times: Float64Array, t: number) => searchTimes(times, t, true);

/// The positions in `lane.spans` of the spans that touch [from, to], in start order.
export function spanPositionsBetween(lane: LaneIndex, from: number, to: number): number[] {
  const found: number[] = [];
  for (let i = lowerBound(lane.spanMaxEnd, from); i < lane.spans.length; ++i) {
    const span = lane.spans[i]!;
    if (span.start > to) break;
    if (span.end >= from) found.push(i);
  }
  return found;
}

/// The spans that touch [from, to], in start order.
export function spansBetween(lane: LaneIndex, from: number, to: number): InputSpan[] {
  return spanPositionsBetween(lane, from, to).map((i) => lane.spans[i]!);
}

// Each mark carries its position in the lane's own list, which names it while the lanes scroll.
export interface DrawnSpan {
  id: number;
  start: number; // cut to the window
  end: number;
  deviceId: number;
  deviceIndex: number;
  state: SpanState;
}

export interface DrawnEdge {
  id: number;
  at: number;
}

// The drawn stretch is cut into chunks of equal length; a chunk draws the spans that start in it
// and the edges that lie in it, so scrolling adds and drops whole chunks and leaves the marks of
// the others as they are.
export interface Chunk {
  key: number; // its place in the window, from 0
  from: number;
  to: number;
  closed: boolean; // the window's last chunk: a span that starts at the window's end is drawn too
  // The stretch whose edges the chunk draws: the chunk's own, less the lead at each end that is
  // not the window's, so that no span of a later chunk, drawn after it, lies over them.
  edgesFrom: number;
  edgesTo: number;
}

export interface DrawnLane {
  control: Control;
  // The spans that started before the drawn stretch and reach into it.
  carried: DrawnSpan[];
  trace: DepthPoint[] | null;
}

export interface TimelineView {
  lanes: DrawnLane[];
  chunks: Chunk[];
  gridLines: number[]; // k of the lines that lie in the drawn range
  drawFrom: number;
  drawTo: number;
}

export interface ChunkMarks {
  spans: DrawnSpan[];
  downs: DrawnEdge[];
  ups: DrawnEdge[];
}

function drawnSpan(lane: LaneIndex, id: number, devices: Map<number, number>, windowStart: number, windowEnd: number): DrawnSpan {
  const span = lane.spans[id]!;
  return {
    id,
    start: Math.max(span.start, windowStart),
    end: Math.min(span.end, windowEnd),
    deviceId: span.deviceId,
    deviceIndex: devices.get(span.deviceId) ?? 0,
    state: span.state,
  };
}

function edgesBetween(times: Float64Array, from: number, to: number): DrawnEdge[] {
  const first = lowerBound(times, from);
  const last = lowerBound(times, to);
  const drawn = new Array<DrawnEdge>(last - first);
  for (let i = first; i < last; ++i) drawn[i - first] = { id: i, at: times[i]! };
  return drawn;
}

/// The marks of one chunk of a lane: spans that start in it (cut to the window) and the edges of
/// its edge stretch.
export function chunkMarks(lane: LaneIndex, devices: Map<number, number>, windowStart: number, windowEnd: number, chunk: Chunk): ChunkMarks {
  return {
    spans: chunkSpans(lane, devices, windowStart, windowEnd, chunk),
    downs: edgesBetween(lane.downs, chunk.edgesFrom, chunk.edgesTo),
    ups: edgesBetween(lane.ups, chunk.edgesFrom, chunk.edgesTo),
  };
}

function chunkSpans(lane: LaneIndex, devices: Map<number, number>, windowStart: number, windowEnd: number, chunk: Chunk): DrawnSpan[] {
  const first = lowerBound(lane.spanStarts, chunk.from);
  const end = chunk.closed ? upperBound(lane.spanStarts, chunk.to) : lowerBound(lane.spanStarts, chunk.to);
  const spans = new Array<DrawnSpan>(end - first);
  for (let i = first; i < end; ++i) spans[i - first] = drawnSpan(lane, i, devices, windowStart, windowEnd);
  return spans;
}


export interface ViewRequest {
  windowStart: number;
  windowEnd: number;
  divisions: number;
  // The drawn stretch as the chunks `firstChunk` up to (not including) `endChunk` of `chunkUs`
  // each, and its width in pixels, to which the depth trace is thinned; a width of 0 (not
  // measured) draws the trace point by point.
  chunkUs: number;
  firstChunk: number;
  endChunk: number;
  widthPx: number;
  // How far before a chunk's end an edge is drawn with the next chunk instead: wider than the
  // widest edge. None when left out.
  edgeLeadUs?: number;
  // The one lane to work out, when not all of them are wanted.
  only?: Control;
}

export function timelineView(index: TimelineIndex, request: ViewRequest): TimelineView {
  const { windowStart, windowEnd, divisions, widthPx, chunkUs } = request;
  const chunks: Chunk[] = [];
  for (let key = request.firstChunk; key < request.endChunk; ++key) {
    const from = windowStart + key * chunkUs;
    if (from > windowEnd || (from === windowEnd && key > request.firstChunk)) break;
    const to = Math.min(windowEnd, windowStart + (key + 1) * chunkUs);
    const closed = to >= windowEnd;
    const lead = request.edgeLeadUs ?? 0;
    chunks.push({ key, from, to, closed, edgesFrom: key === 0 ? from : from - lead, edgesTo: closed ? to : to - lead });
  }
  const drawFrom = chunks[0]?.from ?? windowStart;
  const drawTo = chunks.at(-1)?.to ?? windowStart;

  const lanes: DrawnLane[] = (request.only ? [request.only] : controls).map((control) => {
    const lane = index.lanes[control];
    const carried = spanPositionsBetween(lane, drawFrom, drawFrom)
      .filter((id) => lane.spans[id]!.start < drawFrom)
      .map((id) => drawnSpan(lane, id, index.devices, windowStart, windowEnd));
    return { control, carried, trace: null };
  });

  for (const lane of lanes) {
    const readings = lane.control === 'Mouse1' ? undefined : index.traces[lane.control];
    if (!readings) continue;
    const clipped = clipReadings(readings, drawFrom, drawTo);
    lane.trace = widthPx > 0 ? thinTrace(clipped, drawFrom, drawTo, Math.ceil(widthPx)) : clipped;
  }

  const gridLines: number[] = [];
  const length = windowEnd - windowStart;
  for (let k = 0; k <= divisions; ++k) {
    const t = windowStart + (length * k) / divisions;
    if (t >= drawFrom - length / divisions && t <= drawTo + length / divisions) gridLines.push(k);
  }
  return { lanes, chunks, gridLines, drawFrom, drawTo };
}
