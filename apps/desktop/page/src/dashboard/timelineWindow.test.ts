// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { axisLabel, clampFrom, gridDivisions, timelineLabel, timelineScale, timeWindow, windowLengthSeconds, type WindowChoice } from './timelineWindow';

const s = 1_000_000;

describe('the time window', () => {
  it.each<{ choice: WindowChoice; durationUs: number; length: number; divisions: number; scale: number }>([
    { choice: 'all', durationUs: 2.4 * s, length: 5, divisions: 10, scale: 1 },
    { choice: 'all', durationUs: 0, length: 5, divisions: 10, scale: 1 },
    { choice: 'all', durationUs: 59.2 * s, length: 60, divisions: 10, scale: 1 },
    { choice: 'all', durationUs: 60.1 * s, length: 61, divisions: 10, scale: 61 / 60 },
    { choice: 'all', durationUs: 300 * s, length: 300, divisions: 50, scale: 5 },
    { choice: 'all', durationUs: 2700 * s, length: 2700, divisions: 450, scale: 45 },
    { choice: '1', durationUs: 300 * s, length: 1, divisions: 10, scale: 1 },
    { choice: '60', durationUs: 3 * s, length: 60, divisions: 10, scale: 1 },
  ])('$choice over $durationUs µs is $length s in $divisions divisions at scale $scale', ({ choice, durationUs, length, divisions, scale }) => {
    expect(windowLengthSeconds(choice, durationUs)).toBe(length);
    expect(gridDivisions(length)).toBe(divisions);
    expect(timelineScale(length)).toBeCloseTo(scale, 12);
  });

  it('starts at `from` for a chosen length and at 0 for the full capture', () => {
    expect(timeWindow('5', 12.5, 14 * s)).toEqual({ lengthS: 5, startUs: 12.5 * s, endUs: 17.5 * s });
    expect(timeWindow('all', 12.5, 14 * s)).toEqual({ lengthS: 14, startUs: 0, endUs: 14 * s });
  });

  it('labels the axis from `from` with one decimal', () => {
    expect(Array.from({ length: 11 }, (_, k) => axisLabel(0, 5, 10, k))).toEqual(
      ['0.0', '0.5', '1.0', '1.5', '2.0', '2.5', '3.0', '3.5', '4.0', '4.5', '5.0'],
    );
    expect(axisLabel(12.5, 5, 10, 3)).toBe('14.0');
  });
});

describe('clampFrom', () => {
  it.each([
    { typed: 20, durationUs: 14 * s, from: 14 },
    { typed: -3, durationUs: 14 * s, from: 0 },
    { typed: Number.NaN, durationUs: 14 * s, from: 0 },
    { typed: 2, durationUs: 0, from: 0 },
    { typed: 12.3 - 5, durationUs: 14 * s, from: 7.3 },
    { typed: 0.1 + 0.2, durationUs: 14 * s, from: 0.3 },
  ])('$typed on a $durationUs µs capture is $from', ({ typed, durationUs, from }) => {
    expect(clampFrom(typed, durationUs)).toBe(from);
  });
});

describe('timelineLabel', () => {
  it('names the window in shortest decimals and mentions depth only with an analog part', () => {
    expect(timelineLabel(7.3, 5, false)).toBe(
      'Recorded WASD and M1 from 7.3 to 12.3 seconds. Orange spans indicate observed input; dashed spans indicate unknown state.',
    );
    expect(timelineLabel(0, 5, true)).toBe(
      'Recorded WASD and M1 from 0 to 5 seconds. Orange spans indicate observed input; dashed spans indicate unknown state.' +
        ' WASD lanes also show measured press depth from 0 to 1, which is a normalized depth and not a distance.',
    );
  });
});
