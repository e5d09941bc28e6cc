import type { CaptureStatus } from '../types';

// Keyboards of these makers are named first when several are connected; a name like "RazerBlade"
// is another product, so the word must end where the maker's name ends.
const makerWord = /^(?:Wooting|MonsGeek|Akko|Keychron|Lemokey|Razer|NuPhy)\b/i;

export function keyboardLabel(status: CaptureStatus | null): string {
  const analogName = status?.analog?.keyboardName;
  if (analogName !== null && analogName !== undefined) return analogName;
  const names = status?.keyboardNames ?? [];
  return names.find((name) => makerWord.test(name)) ?? names[0] ?? 'Keyboard Input';
}

export function deviceStatusText(count: number | undefined, native: boolean, hasStatus: boolean): string {
  if (!native) return 'Desktop required';
  if (!hasStatus) return 'Checking…';
  return (count ?? 0) > 0 ? 'Connected' : 'Disconnected';
}

export const captureNoticeText = 'Input timing was interrupted. Consider recording again.';

const disturbingCounters = ['readErrors', 'timestampRegressions', 'deviceRemovals', 'delayedEvents'] as const;

export function captureWasDisturbed(diagnostics: Record<string, unknown> | null | undefined): boolean {
  if (!diagnostics) return false;
  return disturbingCounters.some((name) => {
    const value = diagnostics[name];
    return typeof value === 'number' && value > 0;
  });
}
