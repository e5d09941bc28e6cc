// What the progress display shows while an analysis runs, from the time elapsed and the estimate.

const fractionAtEstimate = 0.9;
const maxFraction = 0.995;

const stages: readonly [number, string][] = [
  [0, 'Sending…'],
  [0.06, 'Reading…'],
  [0.2, 'Measuring…'],
  [0.42, 'Checking…'],
  [0.66, 'Optimising…'],
  [0.9, 'Finalising…'],
];

export function progressFraction(elapsedMs: number, estimateMs: number): number {
  if (estimateMs <= 0) return fractionAtEstimate;
  const ratio = Math.max(0, elapsedMs) / estimateMs;
  if (ratio <= 1) return fractionAtEstimate * ratio;
  // The rest of the bar is halved with every further estimate's worth of time.
  return Math.min(maxFraction, 1 - (1 - fractionAtEstimate) * 0.5 ** (ratio - 1));
}

export function stageLabel(elapsedMs: number, estimateMs: number): string {
  const ratio = estimateMs <= 0 ? 1 : Math.max(0, elapsedMs) / estimateMs;
  if (ratio > 1) return 'Taking longer…';
  let label = stages[0]![1];
  for (const [threshold, text] of stages) if (ratio >= threshold) label = text;
  return label;
}

export function formatElapsed(elapsedMs: number): string {
  const seconds = Math.floor(Math.max(0, elapsedMs) / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function progressSideText(elapsedMs: number, estimateMs: number): string {
  const remaining = estimateMs - elapsedMs;
  return remaining > 0 ? `~${Math.ceil(remaining / 1000)}s` : formatElapsed(elapsedMs);
}
