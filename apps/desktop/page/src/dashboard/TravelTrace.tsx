import type { CSSProperties } from 'react';
import type { DepthPoint } from './trace';

interface TravelTraceProps {
  points: readonly DepthPoint[];
  start: number;
  end: number;
  style?: CSSProperties;
}

export function travelTracePoints(points: readonly DepthPoint[], start: number, end: number): string {
  const span = end - start;
  return points
    .map((p) => `${(((p.timestampUs - start) / span) * 100).toFixed(3)},${((1 - p.value) * 100).toFixed(3)}`)
    .join(' ');
}

// Full depth at the top of the lane, rest at the bottom; the stroke keeps its width however far
// the lane is stretched.
export function TravelTrace({ points, start, end, style }: TravelTraceProps) {
  if (points.length < 2 || end <= start) return null;
  return (
    <svg className="travel-trace" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true" style={style}>
      <polyline vectorEffect="non-scaling-stroke" points={travelTracePoints(points, start, end)} />
    </svg>
  );
}
