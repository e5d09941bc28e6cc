import type { AnalogControl, AnalogSample } from '../types';

export interface DepthPoint {
  timestampUs: number;
  value: number;
}

/// Every key's depth trace in one pass over the readings. The readings themselves serve as the
/// points (a capture holds up to a million), framed at rest before the first reading and at the
/// last value after the last one, so each trace spans the whole capture. The frame's first point
/// goes in before the readings: putting it in front of a long list afterwards would move every
/// point, and leaves the engine a slower kind of array to search.
export function depthTraces(samples: readonly AnalogSample[], durationUs: number): Record<AnalogControl, DepthPoint[]> {
  const traces: Record<AnalogControl, DepthPoint[]> = { W: [], A: [], S: [], D: [] };
  for (let i = 0; i < samples.length; ++i) {
    const sample = samples[i]!;
    const trace = traces[sample.control];
    if (trace.length === 0 && sample.timestampUs > 0) trace.push({ timestampUs: 0, value: 0 });
    trace.push(sample);
  }
  for (const trace of Object.values(traces)) {
    const last = trace[trace.length - 1];
    if (last && last.timestampUs < durationUs) trace.push({ timestampUs: durationUs, value: last.value });
  }
  return traces;
}

/// One key's depth trace; none for a key without readings.
export function depthTrace(samples: readonly AnalogSample[], control: AnalogControl, durationUs: number): DepthPoint[] {
  return depthTraces(samples, durationUs)[control];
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
