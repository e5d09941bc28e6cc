import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { FinishedCapture } from '../types';
import { emptyCapture } from './emptyCapture';
import { InputTimeline } from './InputTimeline';
import { TravelTrace } from './TravelTrace';

const s = 1_000_000;

function heldCapture(durationUs: number, withAnalog = false): FinishedCapture {
  return {
    ...emptyCapture,
    game: 'cs2',
    durationUs,
    events: [
      { timestampUs: 1 * s, sequence: 0, deviceId: 4, kind: 'input', control: 'A', pressed: true, source: 'windows_raw_input' },
      { timestampUs: 2 * s, sequence: 1, deviceId: 4, kind: 'input', control: 'A', pressed: false, source: 'windows_raw_input' },
    ],
    analog: withAnalog
      ? {
          unit: 'NORMALIZED',
          diagnostics: {},
          samples: [
            { timestampUs: 0.5 * s, sequence: 0, control: 'W', value: 0.2 },
            { timestampUs: 1.5 * s, sequence: 1, control: 'W', value: 0.6 },
          ],
        }
      : null,
  };
}

const body = () => screen.getByRole('img');
const axis = () => [...document.querySelectorAll('.axis-tick')].map((tick) => tick.textContent);
const fromField = () => document.querySelector<HTMLInputElement>('.from-field input')!;
const mark = (element: HTMLElement) => element.parentElement!;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

function chooseWindow(label: string) {
  act(() => {
    const trigger = screen.getByRole('combobox', { name: 'Time window' });
    trigger.focus();
    fireEvent.keyDown(trigger, { key: 'Enter' });
  });
  act(() => {
    fireEvent.click(screen.getByRole('option', { name: label }));
  });
}

function typeFrom(value: string) {
  act(() => {
    fireEvent.change(fromField(), { target: { value } });
  });
}

// A body 1,000 px wide beside a 56 px label, as the window lays it out; with `frames`, timers and
// frames run only when the test advances them.
function inMeasuredBody(test: () => void, { frames = false } = {}) {
  const width = Object.getOwnPropertyDescriptor(Element.prototype, 'clientWidth')!;
  const labelWidth = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth')!;
  Object.defineProperty(Element.prototype, 'clientWidth', { configurable: true, get: () => 1056 });
  Object.defineProperty(HTMLElement.prototype, 'offsetWidth', { configurable: true, get: () => 56 });
  if (frames) vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  try {
    test();
  } finally {
    if (frames) vi.useRealTimers();
    Object.defineProperty(Element.prototype, 'clientWidth', width);
    Object.defineProperty(HTMLElement.prototype, 'offsetWidth', labelWidth);
  }
}

describe('InputTimeline', () => {
  it('draws empty lanes over five seconds without a capture', () => {
    render(<InputTimeline session={null} capturing={false} />);
    expect(body().getAttribute('aria-label')).toBe('Empty WASD and M1 timeline. No input recorded.');
    expect(body().className).toBe('timeline timeline-empty');
    expect([...document.querySelectorAll('.lane-label')].map((label) => label.textContent)).toEqual(['W', 'A', 'S', 'D', 'M1']);
    expect(document.querySelectorAll('.lane')[0]!.querySelectorAll('.grid-line')).toHaveLength(11);
    expect(axis()).toEqual(['0.0', '0.5', '1.0', '1.5', '2.0', '2.5', '3.0', '3.5', '4.0', '4.5', '5.0']);
    expect(document.querySelector('.axis-caption')!.textContent).toBe('Time (s)');
    expect(screen.queryByRole('button', { name: 'Next time window' })).toBeNull();
    expect(document.querySelectorAll('.input-span, .edge, .travel-trace')).toHaveLength(0);
  });

  it('says it is hidden while recording', () => {
    render(<InputTimeline session={null} capturing />);
    expect(body().getAttribute('aria-label')).toBe('Timeline hidden during recording.');
  });

  it('places spans and edges in the window with their hover text', () => {
    render(<InputTimeline session={heldCapture(3 * s)} capturing={false} />);
    const lane = document.querySelectorAll('.lane')[1]!;
    const spans = [...lane.querySelectorAll<HTMLElement>('.input-span')];
    expect(spans.map((span) => [span.className, span.style.marginLeft, span.style.width, span.title])).toEqual([
      ['input-span unknown', '0%', '20%', 'Device 4 · unknown · 0.000–1000.000 ms'],
      ['input-span active', '20%', '20%', 'Device 4 · active · 1000.000–2000.000 ms'],
    ]);
    expect(spans[1]!.style.marginTop).toBe('');
    expect([...lane.querySelectorAll<HTMLElement>('.edge')].map((edge) => [edge.className, edge.style.marginLeft])).toEqual([
      ['edge down', '20%'],
      ['edge up', '40%'],
    ]);
    expect(document.querySelectorAll('.lane')[0]!.querySelectorAll('.input-span')).toHaveLength(0);
    expect(body().getAttribute('aria-label')).toBe(
      'Recorded WASD and M1 from 0 to 5 seconds. Orange spans indicate observed input; dashed spans indicate unknown state.',
    );
  });

  it('staggers the spans of a second device on the same lane', () => {
    const session = heldCapture(3 * s);
    session.events.push(
      { timestampUs: 2.5 * s, sequence: 2, deviceId: 9, kind: 'input', control: 'A', pressed: true, source: 'windows_raw_input' },
    );
    render(<InputTimeline session={session} capturing={false} />);
    const active = [...document.querySelectorAll('.lane')[1]!.querySelectorAll<HTMLElement>('.input-span.active')];
    // Each mark takes no room in its chunk's column: its margins cancel its height.
    expect(active.map((span) => [span.style.marginTop, span.style.marginBottom])).toEqual([
      ['', ''],
      ['-4px', '-12px'],
    ]);
  });

  it('draws the depth trace of a key across the window and mentions it', () => {
    render(<InputTimeline session={heldCapture(3 * s, true)} capturing={false} />);
    const traces = document.querySelectorAll('.travel-trace');
    expect(traces).toHaveLength(1);
    expect(traces[0]!.closest('.lane')!.querySelector('.lane-label')!.textContent).toBe('W');
    expect(traces[0]!.querySelector('polyline')!.getAttribute('points')).toBe(
      '0.000,100.000 10.000,80.000 30.000,40.000 60.000,40.000 100.000,40.000',
    );
    expect(body().getAttribute('aria-label')).toMatch(/ WASD lanes also show measured press depth from 0 to 1, which is a normalized depth and not a distance\.$/);
  });

  it('steps a short window through the capture and keeps `from` inside it', () => {
    render(<InputTimeline session={heldCapture(14 * s)} capturing={false} />);
    chooseWindow('5 s window');
    expect(fromField().value).toBe('0');
    expect(fromField().max).toBe('14');
    expect(button('Previous time window').disabled).toBe(true);
    typeFrom('12.5');
    expect(button('Next time window').disabled).toBe(true);
    expect(body().getAttribute('aria-label')).toMatch(/^Recorded WASD and M1 from 12.5 to 17.5 seconds\./);
    expect(axis()[0]).toBe('12.5');
    typeFrom('20');
    expect(fromField().value).toBe('14');
    typeFrom('');
    expect(fromField().value).toBe('0');
    typeFrom('7.3');
    fireEvent.click(button('Next time window'));
    expect(fromField().value).toBe('12.3');
    fireEvent.click(button('Previous time window'));
    fireEvent.click(button('Previous time window'));
    expect(fromField().value).toBe('2.3');
    fireEvent.click(button('Previous time window'));
    expect(fromField().value).toBe('0');

    chooseWindow('Full capture');
    expect(screen.queryByRole('button', { name: 'Next time window' })).toBeNull();
    expect(axis().at(-1)).toBe('14.0');
  });

  it('keeps an interrupted capture of no length at its start', () => {
    render(<InputTimeline session={heldCapture(0)} capturing={false} />);
    expect(axis().at(-1)).toBe('5.0');
    chooseWindow('1 s window');
    typeFrom('3');
    expect(fromField().value).toBe('0');
    expect(button('Previous time window').disabled).toBe(true);
    expect(button('Next time window').disabled).toBe(true);
  });

  it('places each chunk of marks over its own stretch and each mark where it lies in the window', () =>
    inMeasuredBody(() => {
      // A body 1,000 px wide beside a 56 px label: 300 s over five views, drawn in chunks of 7.5 s.
      const session = heldCapture(300 * s);
      session.events = [
        { timestampUs: 10 * s, sequence: 0, deviceId: 4, kind: 'input', control: 'A', pressed: true, source: 'windows_raw_input' },
        { timestampUs: 20 * s, sequence: 1, deviceId: 4, kind: 'input', control: 'A', pressed: false, source: 'windows_raw_input' },
      ];
      render(<InputTimeline session={session} capturing={false} />);
      const lane = document.querySelectorAll('.lane')[1]!;
      // The window's strip is the whole track wide, 5,000 px: a chunk's place in percent of it.
      const inWindow = (length: string) => (parseFloat(length) * 100) / 5000;
      expect(lane.querySelector<HTMLElement>('.mark-strip')!.style.width).toBe('5000px');
      // Where a mark lies in the window, in percent: its chunk's place plus its own in the chunk.
      const placed = (mark: HTMLElement): [number, number] => {
        const chunk = mark.parentElement!;
        expect(chunk.className).toBe('mark-chunk');
        const chunkLeft = inWindow(chunk.style.left);
        const chunkWidth = inWindow(chunk.style.width);
        expect(chunkWidth).toBeLessThan(100 / 5);
        return [chunkLeft + (parseFloat(mark.style.marginLeft) * chunkWidth) / 100, (parseFloat(mark.style.width || '0') * chunkWidth) / 100];
      };
      const [active] = [...lane.querySelectorAll<HTMLElement>('.input-span.active')];
      expect(active!.title).toBe('Device 4 · active · 10000.000–20000.000 ms');
      const [left, spanWidth] = placed(active!);
      expect(left).toBeCloseTo((100 * 10) / 300, 6);
      expect(spanWidth).toBeCloseTo((100 * 10) / 300, 6);
      // The span reaches past its chunk's stretch; its box reaches as far, so nothing is cut off.
      expect(inWindow(mark(active!).style.left) + inWindow(mark(active!).style.width)).toBeGreaterThanOrEqual((100 * 20) / 300);
      const edges = [...lane.querySelectorAll<HTMLElement>('.edge')];
      expect(edges.map((edge) => [edge.className, placed(edge)[0]])).toEqual([
        ['edge down', expect.closeTo((100 * 10) / 300, 6)],
        ['edge up', expect.closeTo((100 * 20) / 300, 6)],
      ]);
      // Each edge's box reaches a few pixels past it, so a 2 px edge at its end is whole.
      for (const edge of edges) expect(placed(edge)[0] + (4 * 100) / 5000).toBeLessThanOrEqual(inWindow(mark(edge).style.left) + inWindow(mark(edge).style.width) + 1e-9);
    }));

  it('draws the window Next goes to while the page is idle, and shows that drawing when Next is pressed', () =>
    inMeasuredBody(() => {
      const session = heldCapture(300 * s);
      session.events.push(
        { timestampUs: 70 * s, sequence: 2, deviceId: 4, kind: 'input', control: 'A', pressed: true, source: 'windows_raw_input' },
        { timestampUs: 80 * s, sequence: 3, deviceId: 4, kind: 'input', control: 'A', pressed: false, source: 'windows_raw_input' },
      );
      render(<InputTimeline session={session} capturing={false} />);
      chooseWindow('60 s window');
      const lane = document.querySelectorAll('.lane')[1]!;
      const titled = (title: string) => [...lane.querySelectorAll<HTMLElement>('.input-span')].filter((span) => span.title === title);
      const later = 'Device 4 · active · 70000.000–80000.000 ms';
      expect(titled(later)).toHaveLength(0);
      act(() => vi.advanceTimersByTime(10_000));
      // Drawn out of sight, on a strip of its own.
      const [ahead] = titled(later);
      expect(ahead!.closest('.mark-strip')!.className).toBe('mark-strip stowed');
      expect(lane.querySelector('.mark-strip:not(.stowed)')!.querySelectorAll('.input-span.active')).toHaveLength(1);
      fireEvent.click(button('Next time window'));
      // The same marks, now shown, and the window left drawn for Previous.
      expect(titled(later)).toEqual([ahead]);
      expect(ahead!.closest('.mark-strip')!.className).toBe('mark-strip');
      expect(titled('Device 4 · active · 1000.000–2000.000 ms')[0]!.closest('.mark-strip')!.className).toBe('mark-strip stowed');
    }, { frames: true }));

  // Each way a user turns to the timeline: the pointer on its lanes or its controls, the wheel, a
  // scroll (by the scroll bar or the keyboard), the keyboard's focus on a control.
  it.each([
    { way: 'the pointer on the lanes', turn: () => fireEvent.pointerMove(body()) },
    { way: 'the pointer on the controls', turn: () => fireEvent.pointerMove(screen.getByRole('combobox', { name: 'Time window' })) },
    { way: 'the wheel', turn: () => fireEvent.wheel(body()) },
    { way: 'a scroll', turn: () => fireEvent.scroll(body()) },
    { way: 'focus on the Time window list', turn: () => act(() => screen.getByRole('combobox', { name: 'Time window' }).focus()) },
  ])('draws nothing ahead until the user turns to the timeline: $way', ({ turn }) =>
    inMeasuredBody(() => {
      const strips = () => document.querySelectorAll('.lane')[1]!.querySelectorAll('.mark-strip').length;
      const { rerender } = render(<InputTimeline session={heldCapture(300 * s)} capturing={false} />);
      act(() => vi.advanceTimersByTime(10_000));
      // Only the shown window, drawn before it was painted.
      expect(strips()).toBe(1);
      expect(document.querySelectorAll('.mark-strip.stowed')).toHaveLength(0);
      turn();
      act(() => vi.advanceTimersByTime(10_000));
      expect(strips()).toBeGreaterThan(1);
      // Another capture, opened while the user looks elsewhere, waits for the user again.
      rerender(<InputTimeline session={heldCapture(200 * s)} capturing={false} />);
      act(() => vi.advanceTimersByTime(10_000));
      expect(strips()).toBe(1);
    }, { frames: true }));

  it('keeps the fitting windows stowed far away while the full capture is shown, until a window that fits is drawn', () =>
    inMeasuredBody(() => {
      render(<InputTimeline session={heldCapture(300 * s)} capturing={false} />);
      // The lane's second box holds the windows that fit the view.
      const fittingBox = () => document.querySelectorAll('.lane')[1]!.querySelectorAll('.strip-box')[1]!;
      fireEvent.pointerMove(body());
      act(() => vi.advanceTimersByTime(10_000));
      expect(fittingBox().className).toBe('strip-box far');
      expect(fittingBox().querySelectorAll('.mark-strip.stowed').length).toBeGreaterThan(0);
      chooseWindow('60 s window');
      // Shown at once; the rest stay far away while the frame that shows it is drawn.
      expect(fittingBox().querySelector('.mark-strip:not(.stowed)')).not.toBeNull();
      expect(fittingBox().className).toBe('strip-box far');
      act(() => vi.advanceTimersToNextFrame());
      act(() => vi.advanceTimersToNextFrame());
      expect(fittingBox().className).toBe('strip-box');
      chooseWindow('Full capture');
      expect(fittingBox().className).toBe('strip-box far');
    }, { frames: true }));

  it('empties a chunk of marks once it is out of the document, and leaves the shown ones whole', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { rerender, unmount } = render(<InputTimeline session={heldCapture(3 * s)} capturing={false} />);
      const chunk = document.querySelectorAll('.lane')[1]!.querySelector('.mark-chunk')!;
      const marks = chunk.children.length;
      expect(marks).toBeGreaterThan(0);
      // Another capture's marks replace this one's.
      rerender(<InputTimeline session={heldCapture(20 * s)} capturing={false} />);
      const shown = document.querySelectorAll('.lane')[1]!.querySelector('.mark-chunk')!;
      expect(chunk.isConnected).toBe(false);
      // Not while the change that removed it is being drawn.
      expect(chunk.children.length).toBe(marks);
      act(() => vi.runAllTimers());
      expect(chunk.children.length).toBe(0);
      expect(shown.isConnected).toBe(true);
      expect(shown.children.length).toBe(marks);
      unmount();
      act(() => vi.runAllTimers());
      expect(shown.children.length).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('widens the lanes of a long window so one minute fills the width', () => {
    const { unmount } = render(<InputTimeline session={heldCapture(300 * s)} capturing={false} />);
    expect(body().style.getPropertyValue('--timeline-scale')).toBe('5');
    expect(document.querySelectorAll('.lane')[0]!.querySelectorAll('.grid-line')).toHaveLength(51);
    unmount();
    render(<InputTimeline session={heldCapture(30 * s)} capturing={false} />);
    expect(body().style.getPropertyValue('--timeline-scale')).toBe('1');
  });
});

describe('TravelTrace', () => {
  it.each([
    { points: [{ timestampUs: 0, value: 0 }], start: 0, end: 10 },
    { points: [{ timestampUs: 0, value: 0 }, { timestampUs: 5, value: 1 }], start: 10, end: 10 },
  ])('draws nothing for $points.length points from $start to $end', ({ points, start, end }) => {
    const { container } = render(<TravelTrace points={points} start={start} end={end} />);
    expect(container.innerHTML).toBe('');
  });

  it('scales the points into its view box, full depth at the top', () => {
    const { container } = render(
      <TravelTrace points={[{ timestampUs: 10, value: 0 }, { timestampUs: 13, value: 1 / 3 }, { timestampUs: 20, value: 1 }]} start={10} end={20} />,
    );
    const svg = container.querySelector('svg')!;
    expect([svg.getAttribute('class'), svg.getAttribute('viewBox'), svg.getAttribute('preserveAspectRatio'), svg.getAttribute('aria-hidden')]).toEqual([
      'travel-trace',
      '0 0 100 100',
      'none',
      'true',
    ]);
    const line = svg.querySelector('polyline')!;
    expect(line.getAttribute('points')).toBe('0.000,100.000 30.000,66.667 100.000,0.000');
    expect(line.getAttribute('vector-effect')).toBe('non-scaling-stroke');
  });
});
