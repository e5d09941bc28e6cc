// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { capNote, formatRemaining, remainingUs } from './countdown';

describe('the countdown', () => {
  it.each([
    { us: 2_700_000_000, text: '45:00' },
    { us: 1_500_000, text: '00:01' },
    { us: 999_999, text: '00:00' },
    { us: 0, text: '00:00' },
    { us: 61_000_000, text: '01:01' },
    { us: 6_000_000_000, text: '100:00' },
  ])('$us µs reads $text', ({ us, text }) => {
    expect(formatRemaining(us)).toBe(text);
  });

  it('runs on from the kept elapsed time and never goes below zero', () => {
    expect(remainingUs(2_700_000_000, 2_698_500_000, 0)).toBe(1_500_000);
    expect(remainingUs(2_700_000_000, 2_698_500_000, 600)).toBe(900_000);
    expect(remainingUs(2_700_000_000, 2_698_500_000, 5_000)).toBe(0);
    expect(remainingUs(2_700_000_000, 2_800_000_000, 0)).toBe(0);
  });

  it.each([
    { limitUs: 2_700_000_000, note: 'Captures are capped at 45 minutes.' },
    { limitUs: 90_000_000, note: 'Captures are capped at 2 minutes.' },
  ])('$note', ({ limitUs, note }) => {
    expect(capNote(limitUs)).toBe(note);
  });
});
