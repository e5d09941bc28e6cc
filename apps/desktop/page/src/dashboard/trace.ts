import { analogControls, type AnalogControl, type AnalogSample } from '../types';

export interface DepthPoint {
  timestampUs: number;
  value: number;
}

/// One key's depth trace: its readings, framed at rest before the first reading and at the last
/// value after the last one, so that the trace spans the whole capture; none for a key without
/// readings.
export function depthTrace(samples: readonly AnalogSample[], control: AnalogControl, durationUs: number): DepthPoint[] {
  const trace: DepthPoint[] = [];
  for (const sample of samples) {
    if (sample.control !== control) continue;
    if (trace.length === 0 && sample.timestampUs > 0) trace.push({ timestampUs: 0, value: 0 });
    trace.push(sample);
  }
  const last = trace[trace.length - 1];
  if (last && last.timestampUs < durationUs) trace.push({ timestampUs: durationUs, value: last.value });
  return trace;
}

/// The first position whose time is at or after `t` (after `t` when `past` is set).
export function searchTimes(times: Float64Array, t: number, past = false): number {
  let low = 0;
  let high = times.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (times[mid]! < t || (past && times[mid] === t)) low = mid + 1;
    else high = mid;
  }
  return low;
}

/// Where one key's readings lie in the capture's own list. A full capture holds a million
/// readings; copying them into a list per key cost more than the rest of indexing the capture,
/// so the trace is found in place, and only the stretch that is drawn is ever put in a list.
export interface KeyReadings {
  samples: readonly AnalogSample[];
  positions: Int32Array; // this key's readings in `samples`, in time order
  times: Float64Array; // their times
  durationUs: number;
}

// A key's place in `analogControls`, looked up by own key only: the control is the capture's own
// text. Anything else takes the place past the last.
const keyPlaces = new Map<string, number>(analogControls.map((control, place) => [control, place]));
const elsewhere = analogControls.length;

/// Every key's readings that has any. Each reading is looked at once: a million of them fill far
/// more memory than the processor keeps at hand, and a second look costs as much as the first.
/// Readings come in time order; should a key's not, they are put in time order (stably).
export function readingsByKey(samples: readonly AnalogSample[], durationUs: number): Partial<Record<AnalogControl, KeyReadings>> {
  const places = new Uint8Array(samples.length);
  const allTimes = new Float64Array(samples.length);
  const counts = analogControls.map(() => 0);
  for (let i = 0; i < samples.length; ++i) {
    const sample = samples[i]!;
    const place = keyPlaces.get(sample.control) ?? elsewhere;
    places[i] = place;
    allTimes[i] = sample.timestampUs;
    if (place < elsewhere) ++counts[place]!;
  }
  const positions = counts.map((count) => new Int32Array(count));
  const times = counts.map((count) => new Float64Array(count));
  const filled = analogControls.map(() => 0);
  for (let i = 0; i < samples.length; ++i) {
    const place = places[i]!;
    if (place === elsewhere) continue;
    const k = filled[place]!++;
    positions[place]![k] = i;
    times[place]![k] = allTimes[i]!;
  }
  const readings: Partial<Record<AnalogControl, KeyReadings>> = {};
  analogControls.forEach((control, place) => {
    const own = positions[place]!;
    const ownTimes = times[place]!;
    if (own.length === 0) return;
    for (let k = 1; k < ownTimes.length; ++k) {
      if (ownTimes[k]! < ownTimes[k - 1]!) {
        // A stable sort: readings at one time keep their order.
        const sorted = Int32Array.from([...own].sort((x, y) => allTimes[x]! - allTimes[y]!));
        const sortedTimes = new Float64Array(sorted.length);
        for (let j = 0; j < sorted.length; ++j) sortedTimes[j] = allTimes[sorted[j]!]!;
        readings[control] = { samples, positions: sorted, times: sortedTimes, durationUs };
        return;
      }
    }
    readings[control] = { samples, positions: own, times: ownTimes, durationUs };
  });
  return readings;
}

/// The key's depth trace between two times, exactly as `clipTrace` gives it of the whole trace:
/// the readings around the stretch, with the trace's frame where the stretch reaches an end.
export function clipReadings(readings: KeyReadings, start: number, end: number): DepthPoint[] {
  const { samples, positions, times, durationUs } = readings;
  const count = positions.length;
  if (count === 0 || !(end > start)) return [];
  const from = Math.max(0, searchTimes(times, start) - 1);
  const to = Math.min(count, searchTimes(times, end) + 1);
  const around: DepthPoint[] = [];
  if (from === 0 && times[0]! > 0) around.push({ timestampUs: 0, value: 0 });
  for (let k = from; k < to; ++k) around.push(samples[positions[k]!]!);
  if (to === count && times[count - 1]! < durationUs) around.push({ timestampUs: durationUs, value: samples[positions[count - 1]!]!.value });
  return clipTrace(around, start, end);
}

/// Index of the first point whose time is at or after t (points in time order).
export function firstAtOrAfter(points: readonly DepthPoint[], t: number): number {
  let low = 0;
  let high = points.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (points[mid]!.timestampUs < t) low = mid + 1;
    else high = mid;
  }
  return low;
}

/// The trace's value at t: held before the first and after the last point, linear in between.
export function traceValueAt(points: readonly DepthPoint[], t: number): number {
  const first = points[0]!;
  const last = points[points.length - 1]!;
  if (t <= first.timestampUs) return first.value;
  if (t >= last.timestampUs) return last.value;
  const at = firstAtOrAfter(points, t);
  const after = points[at]!;
  if (after.timestampUs === t) return after.value;
  const before = points[at - 1]!;
  const span = after.timestampUs - before.timestampUs;
  if (span <= 0) return after.value;
  return before.value + ((after.value - before.value) * (t - before.timestampUs)) / span;
}

/// The trace between two times: the value at the start, the points strictly inside, the value at
/// the end.
export function clipTrace(points: readonly DepthPoint[], start: number, end: number): DepthPoint[] {
  if (points.length === 0 || !(end > start)) return [];
  const clipped: DepthPoint[] = [{ timestampUs: start, value: traceValueAt(points, start) }];
  let i = firstAtOrAfter(points, start);
  while (i < points.length && points[i]!.timestampUs <= start) ++i;
  for (; i < points.length && points[i]!.timestampUs < end; ++i) clipped.push(points[i]!);
  clipped.push({ timestampUs: end, value: traceValueAt(points, end) });
  return clipped;
}

/// Thins a clipped trace to about one column of points per pixel: each column keeps its lowest
/// and highest point in time order, and the ends stay, so no peak or valley is lost.
export function thinTrace(points: readonly DepthPoint[], start: number, end: number, columns: number): DepthPoint[] {
  if (points.length <= 2 * columns + 2 || columns < 1 || !(end > start)) return points.slice();
  const thinned: DepthPoint[] = [points[0]!];
  const scale = columns / (end - start);
  let column = -1;
  let low: DepthPoint | null = null;
  let high: DepthPoint | null = null;
  const flush = () => {
    if (!low || !high) return;
    if (low === high) thinned.push(low);
    else if (low.timestampUs <= high.timestampUs) thinned.push(low, high);
    else thinned.push(high, low);
  };
  for (let i = 1; i < points.length - 1; ++i) {
    const point = points[i]!;
    const at = Math.min(columns - 1, Math.floor((point.timestampUs - start) * scale));
    if (at !== column) {
      flush();
      column = at;
      low = point;
      high = point;
      continue;
    }
    if (point.value < low!.value) low = point;
    if (point.value > high!.value) high = point;
  }
  flush();
  thinned.push(points[points.length - 1]!);
  return thinned;
}
