import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CaptureCountdown } from './CaptureCountdown';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const remaining = () => document.querySelector('.capture-remaining.numeric')!.textContent;
const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe('CaptureCountdown', () => {
  it('runs down between answers and stops at zero', () => {
    render(<CaptureCountdown elapsedUs={2_698_500_000} limitUs={2_700_000_000} />);
    expect(remaining()).toBe('00:01');
    tick(250);
    expect(remaining()).toBe('00:01');
    tick(500);
    expect(remaining()).toBe('00:00');
    tick(10_000);
    expect(remaining()).toBe('00:00');
    expect(document.getElementById('capture-cap-note')!.textContent).toBe('Captures are capped at 45 minutes.');
  });

  it('starts again from a new elapsed time', () => {
    const { rerender } = render(<CaptureCountdown elapsedUs={0} limitUs={2_700_000_000} />);
    expect(remaining()).toBe('45:00');
    tick(2_000);
    expect(remaining()).toBe('44:58');
    rerender(<CaptureCountdown elapsedUs={60_000_000} limitUs={2_700_000_000} />);
    expect(remaining()).toBe('44:00');
    expect(screen.getByText('44:00')).toBeDefined();
  });
});
