// How the capture list writes a capture's length, start and game.

const usPerSecond = 1_000_000;
const msPerDay = 86_400_000;

const twoDigits = (value: number) => String(value).padStart(2, '0');

export function formatCaptureLength(durationUs: number): string {
  const seconds = Math.round(durationUs / usPerSecond);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${twoDigits(seconds % 60)}s`;
  return `${Math.floor(minutes / 60)}h ${twoDigits(minutes % 60)}m`;
}

function localMidnight(moment: Date): number {
  return new Date(moment.getFullYear(), moment.getMonth(), moment.getDate()).getTime();
}

/// The start in the user's locale; `now` is the moment the list is drawn.
export function formatCaptureWhen(startedEpochS: number, now: Date = new Date(), locale?: string): string {
  const started = new Date(startedEpochS * 1000);
  const time = started.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  // Rounded because a day with a clock change is not 24 hours long.
  const days = Math.round((localMidnight(now) - localMidnight(started)) / msPerDay);
  if (days === 0) return `Today ${time}`;
  if (days === 1) return `Yesterday ${time}`;
  return `${started.toLocaleDateString(locale, { month: 'short', day: 'numeric' })} ${time}`;
}

// A game names itself in the capture's own text, so it is looked up by own key only: a name like
// "constructor" is shown as it comes.
const gameLabels = new Map<string, string>([
  ['unknown', 'Unknown'],
  ['valorant', 'VALORANT'],
  ['cs2', 'CS2'],
]);

export function gameLabel(game: string): string {
  return gameLabels.get(game) ?? String(game);
}

export function formatCount(value: number, locale?: string): string {
  return value.toLocaleString(locale);
}
