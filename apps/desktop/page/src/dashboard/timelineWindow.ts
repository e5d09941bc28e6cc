// The time window the input timeline shows, and the divisions of its axis.

export type WindowChoice = 'all' | '1' | '5' | '15' | '60';

export const windowOptions: { value: WindowChoice; label: string }[] = [
  { value: 'all', label: 'Full capture' },
  { value: '1', label: '1 s window' },
  { value: '5', label: '5 s window' },
  { value: '15', label: '15 s window' },
  { value: '60', label: '60 s window' },
];

const usPerSecond = 1_000_000;
// "Full capture" never shows less than this, so a short or interrupted capture still has an axis.
const shortestFullWindowS = 5;
// One minute of capture fills the visible width; longer windows widen the lanes and scroll.
const visibleSecondsAtScaleOne = 60;

export function windowLengthSeconds(choice: WindowChoice, durationUs: number): number {
  if (choice === 'all') return Math.max(shortestFullWindowS, Math.ceil(durationUs / usPerSecond));
  return Number(choice);
}

export interface TimeWindow {
  lengthS: number;
  startUs: number;
  endUs: number;
}

export function timeWindow(choice: WindowChoice, fromS: number, durationUs: number): TimeWindow {
  const lengthS = windowLengthSeconds(choice, durationUs);
  const startUs = choice === 'all' ? 0 : Math.round(fromS * usPerSecond);
  return { lengthS, startUs, endUs: startUs + lengthS * usPerSecond };
}

export function gridDivisions(lengthS: number): number {
  return lengthS <= 60 ? 10 : Math.max(10, Math.round(lengthS / 6));
}

export function timelineScale(lengthS: number): number {
  return Math.max(1, lengthS / visibleSecondsAtScaleOne);
}

/// `from` kept inside the capture and to whole microseconds, so stepping by whole seconds never
/// shows binary rounding ("7.300000000000001").
export function clampFrom(seconds: number, durationUs: number): number {
  const value = Number.isFinite(seconds) ? seconds : 0;
  const limited = Math.min(Math.max(0, value), Math.max(0, durationUs / usPerSecond));
  return Math.round(limited * usPerSecond) / usPerSecond;
}

export function roundToMicroseconds(seconds: number): number {
  return Math.round(seconds * usPerSecond) / usPerSecond;
}

/// The k-th tick label of the axis, k = 0 .. divisions.
export function axisLabel(fromS: number, lengthS: number, divisions: number, k: number): string {
  return (fromS + (lengthS * k) / divisions).toFixed(1);
}

export function timelineLabel(fromS: number, lengthS: number, hasAnalog: boolean): string {
  const to = roundToMicroseconds(fromS + lengthS);
  let text =
    `Recorded WASD and M1 from ${fromS} to ${to} seconds. ` +
    'Orange spans indicate observed input; dashed spans indicate unknown state.';
  if (hasAnalog) {
    text += ' WASD lanes also show measured press depth from 0 to 1, which is a normalized depth and not a distance.';
  }
  return text;
}
