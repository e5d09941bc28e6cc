import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { idleStatus } from '../test/status';
import type { CaptureStatus } from '../types';
import { KeyboardPage, keyboardStatusText, pollingHz } from './KeyboardPage';

const polled = (requestedIntervalUs: unknown): CaptureStatus => {
  const status = idleStatus();
  return { ...status, analog: { ...status.analog, capability: 'POLLED_ANALOG', diagnostics: { requestedIntervalUs } } };
};

describe('keyboard facts', () => {
  it.each([
    ['polled at 1 ms', polled(1000), 1000],
    ['polled at 3 ms rounds', polled(3000), 333],
    ['interval 0', polled(0), null],
    ['interval missing', polled(undefined), null],
    ['no status', null, null],
  ])('polling: %s', (_name, status, hz) => expect(pollingHz(status)).toBe(hz));

  const remedy = { label: 'SDK required', action: 'Install SDK', restart: false };
  it.each([
    ['outside the shell', idleStatus(), false, null, 'Desktop required'],
    ['remedy', idleStatus(), true, remedy, 'SDK required'],
    ['connected', idleStatus(), true, null, 'Connected'],
    ['no keyboards', { ...idleStatus(), keyboards: 0 }, true, null, 'Disconnected'],
    ['no status yet', null, true, null, 'Disconnected'],
  ])('status: %s', (_name, status, native, given, text) => expect(keyboardStatusText(status, native, given)).toBe(text));
});

describe('KeyboardPage', () => {
  it('lists the setting groups and reads the licence', () => {
    const onOpenLicense = vi.fn();
    render(<KeyboardPage status={polled(1000)} native keyboardLabel="Wooting 60HE" remedy={null} onOpenLicense={onOpenLicense} />);
    expect(screen.getByRole('heading', { name: 'Wooting 60HE' })).toBeTruthy();
    expect(screen.getByText('Measuring')).toBeTruthy();
    expect(screen.getByText('1000 Hz')).toBeTruthy();
    const groups = screen.getAllByRole('heading', { level: 3 }).map((heading) => heading.textContent);
    expect(groups).toEqual(['Actuation', 'Rapid Trigger', 'Advanced keys']);
    expect(screen.getByText('Snappy Tappy (SOCD)')).toBeTruthy();
    expect(screen.getByText('github.com/WootingKb/wooting-analog-sdk')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Read the licence' }));
    expect(onOpenLicense).toHaveBeenCalled();
  });
});
