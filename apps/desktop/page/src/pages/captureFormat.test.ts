// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatCaptureLength, formatCaptureWhen, gameLabel } from './captureFormat';

describe('formatCaptureLength', () => {
  it.each([
    ['zero', 0, '0s'],
    ['59.4 s rounds down', 59_400_000, '59s'],
    ['59.6 s rounds up into minutes', 59_600_000, '1m 00s'],
    ['minutes with padded seconds', 185_000_000, '3m 05s'],
    ['just under an hour', 3_599_000_000, '59m 59s'],
    ['hours with padded minutes', 3_725_000_000, '1h 02m'],
  ])('%s', (_name, us, text) => expect(formatCaptureLength(us)).toBe(text));
});

const epoch = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;

describe('formatCaptureWhen', () => {
  const now = new Date(2026, 11, 16, 0, 10);
  it.each([
    ['earlier today', epoch(2026, 12, 16, 0, 5), 'Today 12:05 AM'],
    ['yesterday late evening seen just after midnight', epoch(2026, 12, 15, 23, 50), 'Yesterday 11:50 PM'],
    ['two days ago gives the date', epoch(2026, 12, 14, 9, 3), 'Dec 14 09:03 AM'],
  ])('%s', (_name, started, text) => expect(formatCaptureWhen(started, now, 'en-US')).toBe(text));
});

describe('gameLabel', () => {
  it.each([
    ['unknown', 'Unknown'],
    ['valorant', 'VALORANT'],
    ['cs2', 'CS2'],
    ['deadlock', 'deadlock'],
    ['__proto__', '__proto__'],
    ['constructor', 'constructor'],
    ['toString', 'toString'],
    ['hasOwnProperty', 'hasOwnProperty'],
  ])('%s', (game, label) => expect(gameLabel(game)).toBe(label));
});
