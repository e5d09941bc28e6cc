const usPerSecond = 1_000_000;

export function remainingUs(limitUs: number, keptElapsedUs: number, sinceArrivalMs: number): number {
  return Math.max(0, limitUs - Math.max(0, keptElapsedUs + sinceArrivalMs * 1000));
}

/// Whole seconds as minutes:seconds, each at least two digits (45:00 for the full limit).
export function formatRemaining(us: number): string {
  const seconds = Math.floor(us / usPerSecond);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}

export function capNote(limitUs: number): string {
  return `Captures are capped at ${Math.round(limitUs / 60_000_000)} minutes.`;
}
