import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { CaptureListEntry } from '../types';
import { CapturesPage } from './CapturesPage';

const entry = (id: string, overrides: Partial<CaptureListEntry> = {}): CaptureListEntry => ({
  id,
  startedEpochS: Date.now() / 1000 - 60,
  game: 'cs2',
  durationUs: 185_000_000,
  eventCount: 12_345,
  sampleCount: 67_890,
  complete: true,
  analog: true,
  ...overrides,
});

const page = (props: Partial<Parameters<typeof CapturesPage>[0]> = {}) =>
  render(<CapturesPage captures={[]} busy={false} error="" openingId={null} onOpen={() => {}} {...props} />);

describe('CapturesPage', () => {
  it('shows the empty state only without an error and when not reading', () => {
    const { rerender } = page();
    expect(screen.getByText('No captures yet')).toBeTruthy();
    rerender(<CapturesPage captures={[]} busy error="" openingId={null} onOpen={() => {}} />);
    expect(screen.queryByText('No captures yet')).toBeNull();
    expect(screen.getByText('Reading…')).toBeTruthy();
    rerender(<CapturesPage captures={[]} busy={false} error="Disk gone." openingId={null} onOpen={() => {}} />);
    expect(screen.queryByText('No captures yet')).toBeNull();
    expect(screen.getByText('Disk gone.')).toBeTruthy();
  });

  it('keeps the list beside an error and opens an interrupted capture', () => {
    const onOpen = vi.fn();
    page({ captures: [entry('a'), entry('b', { complete: false, analog: false, game: 'other' })], error: 'Disk gone.', onOpen });
    const rows = screen.getAllByRole('button', { name: /^Open capture from Today / });
    expect(rows).toHaveLength(2);
    expect(rows[0]!.textContent).toContain('3m 05s');
    expect(rows[0]!.textContent).toContain('12,345');
    expect(rows[0]!.textContent).toContain('67,890');
    expect(rows[1]!.textContent).toContain('None');
    expect(rows[1]!.textContent).toContain('other');
    expect(rows[1]!.querySelector('.capture-interrupted')?.textContent).toBe('Interrupted');
    fireEvent.click(rows[1]!);
    expect(onOpen).toHaveBeenCalledWith('b');
  });

  it('shows a game that names an object property as it comes', () => {
    const games = ['__proto__', 'constructor', 'toString'];
    page({ captures: games.map((game, i) => entry(`g${i}`, { game })) });
    expect([...document.querySelectorAll('.capture-game')].map((cell) => cell.textContent)).toEqual(games);
  });

  it('disables every row while any capture is being opened', () => {
    page({ captures: [entry('a'), entry('b')], openingId: 'a' });
    for (const row of screen.getAllByRole('button', { name: /^Open capture/ })) expect((row as HTMLButtonElement).disabled).toBe(true);
  });
});
