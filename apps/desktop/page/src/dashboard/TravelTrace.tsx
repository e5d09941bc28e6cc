import type { CSSProperties } from 'react';
import type { DepthPoint } from './trace';

interface TravelTraceProps {
  points: readonly DepthPoint[];
  start: number;
  end: number;
  style?: CSSProperties;
}

// Three decimals of a number from 0 to 100; thousands of these are written whenever the lanes
// scroll, and integer arithmetic writes them several times faster than toFixed.
function threeDecimals(x: number): string {
  const thousandths = Math.round(x * 1000);
  const whole = Math.floor(thousandths / 1000);
  const rest = thousandths - whole * 1000;
  return `${whole}.${rest < 10 ? '00' : rest < 100 ? '0' : ''}${rest}`;
}

export function travelTracePoints(points: readonly DepthPoint[], start: number, end: number): string {
  const scale = 100 / (end - start);
  let text = '';
  for (let i = 0; i < points.length; ++i) {
    const point = points[i]!;
    if (i > 0) text += ' ';
    text += `${threeDecimals((point.timestampUs - start) * scale)},${threeDecimals((1 - point.value) * 100)}`;
  }
  return text;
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
