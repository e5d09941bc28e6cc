import { describe, expect, it } from 'vitest';
import { keptStrips, nextStep, stripOf, stripsWanted, visibleChunks, withDrawn, type ChunkRange, type ShownWindow, type Strip } from './drawAhead';
import { timeWindow } from './timelineWindow';

const s = 1_000_000;
const durationUs = 2700 * s;
// 800 px in view: a 60 s view in eighths of 100 px (7.5 s).
const shown = (over: Partial<ShownWindow>): ShownWindow => ({ choice: 'all', from: 0, durationUs, visiblePx: 800, scrolledTo: 0, ...over });
const drawnAs = (strip: Strip, ...lanes: ChunkRange[]): Strip => ({ ...strip, drawn: lanes });
const all = (first: number, end: number): ChunkRange[] => Array.from({ length: 5 }, () => ({ first, end }));
const keyOf = (choice: ShownWindow['choice'], from: number) => stripOf(timeWindow(choice, from, durationUs), 800).key;

describe('stripOf and visibleChunks', () => {
  it.each([
    // choice, visible px, track px, chunks, chunk length
    ['all', 800, 36_000, 360, 7.5 * s],
    ['60', 800, 800, 8, 7.5 * s],
    ['5', 800, 800, 8, 0.625 * s],
    // Not measured: the window as one chunk, as if 1,024 px wide.
    ['all', 0, 1024, 1, 2700 * s],
  ] as const)('cuts the %s window at %i px into its chunks', (choice, visiblePx, trackPx, chunkCount, chunkUs) => {
    const strip = stripOf(timeWindow(choice, 0, durationUs), visiblePx);
    expect({ trackPx: strip.trackPx, chunkCount: strip.chunkCount, chunkUs: strip.chunkUs }).toEqual({ trackPx, chunkCount, chunkUs });
    expect(strip.drawn).toEqual(all(0, 0));
  });

  it.each([
    // scrolled to, first and end in view
    [0, 0, 9],
    [100, 100, 109],
    // The last view ends at chunk 360; a scroll past it draws the part the scroll settles on.
    [352, 352, 360],
    [400, 352, 360],
  ])('scrolled to chunk %i shows chunks %i up to %i', (scrolledTo, first, end) => {
    expect(visibleChunks(stripOf(timeWindow('all', 0, durationUs), 800), scrolledTo)).toEqual({ first, end });
  });
});

describe('stripsWanted', () => {
  const wanted = (over: Partial<ShownWindow>) => stripsWanted(shown(over)).map(({ strip, range }) => [strip.key, range.first, range.end]);

  it('wants a view to each side of the visible part of a long window, then every other window from its start', () => {
    expect(wanted({ scrolledTo: 100 })).toEqual([
      [keyOf('all', 0), 92, 117],
      [keyOf('1', 0), 0, 8],
      [keyOf('5', 0), 0, 8],
      [keyOf('15', 0), 0, 8],
      [keyOf('60', 0), 0, 8],
    ]);
  });

  it('wants the windows Previous and Next go to, as they would clamp them', () => {
    expect(wanted({ choice: '60', from: 30 }).slice(0, 3)).toEqual([
      [keyOf('60', 30), 0, 8],
      [keyOf('60', 90), 0, 8],
      [keyOf('60', 0), 0, 8],
    ]);
    // At the start there is no Previous, at the end no Next; the window from 0 is another's start.
    expect(wanted({ choice: '60', from: 0 }).slice(0, 2).map(([key]) => key)).toEqual([keyOf('60', 0), keyOf('60', 60)]);
    expect(wanted({ choice: '60', from: 2640 }).slice(0, 2).map(([key]) => key)).toEqual([keyOf('60', 2640), keyOf('60', 2580)]);
  });

  it('wants nothing ahead without layout', () => {
    expect(wanted({ visiblePx: 0 })).toHaveLength(1);
  });
});

describe('withDrawn', () => {
  const full = stripOf(timeWindow('all', 0, durationUs), 800);

  it('adds a strip, joins a range that meets what is drawn and replaces one that does not', () => {
    const added = withDrawn([], full, { first: 10, end: 19 });
    expect(added[0]!.drawn).toEqual(all(10, 19));
    expect(withDrawn(added, full, { first: 15, end: 24 })[0]!.drawn).toEqual(all(10, 24));
    expect(withDrawn(added, full, { first: 19, end: 28 })[0]!.drawn).toEqual(all(10, 28));
    expect(withDrawn(added, full, { first: 100, end: 109 })[0]!.drawn).toEqual(all(100, 109));
  });

  it('answers the same list when the range is drawn, so nothing is drawn again', () => {
    const strips = [drawnAs(full, ...all(10, 19))];
    expect(withDrawn(strips, full, { first: 12, end: 19 })).toBe(strips);
  });
});

describe('nextStep', () => {
  const never = () => 0;

  it('draws the least drawn lane of the first strip that lacks a chunk, next to what it has, after it first', () => {
    const wanted = stripsWanted(shown({ scrolledTo: 100 }));
    const full = wanted[0]!.strip;
    const strips = [drawnAs(full, { first: 100, end: 110 }, { first: 100, end: 109 }, ...all(100, 110).slice(2))];
    expect(nextStep(strips, wanted, never)![0]!.drawn[1]).toEqual({ first: 100, end: 110 });
    const drawnAfter = [drawnAs(full, ...all(100, 117))];
    expect(nextStep(drawnAfter, wanted, never)![0]!.drawn[0]).toEqual({ first: 99, end: 117 });
    // The view is drawn: the next window wanted gets its first chunk, on a strip of its own.
    const next = nextStep([drawnAs(full, ...all(92, 117))], wanted, never)!;
    expect(next.map((strip) => strip.key)).toEqual([full.key, keyOf('1', 0)]);
    expect(next[1]!.drawn[0]).toEqual({ first: 0, end: 1 });
  });

  it('cuts back a lane drawn past a view beyond what is wanted, a chunk at a time, once nothing is missing', () => {
    const wanted = stripsWanted(shown({ choice: '60', from: 60 }));
    const done = wanted.map(({ strip, range }) => drawnAs(strip, ...all(range.first, range.end)));
    expect(nextStep(done, wanted, never)).toBeNull();
    const full = stripOf(timeWindow('all', 0, durationUs), 800);
    // The long window's start is wanted (chunks 0 to 8); it was drawn further on while shown.
    const grown = done.map((strip) => (strip.key === full.key ? drawnAs(strip, ...all(0, 30)) : strip));
    const cut = nextStep(grown, wanted, never)!;
    expect(cut.find((strip) => strip.key === full.key)!.drawn.map((d) => d.end)).toEqual([29, 30, 30, 30, 30]);
  });

  it(`keeps the ${keptStrips} strips last shown besides those wanted`, () => {
    const wanted = stripsWanted(shown({ choice: '60', from: 1200 }));
    const old = Array.from({ length: keptStrips }, (_, i) => drawnAs(stripOf(timeWindow('60', 60 * i, durationUs), 800), ...all(0, 8)));
    const lastShown = (key: string) => old.findIndex((strip) => strip.key === key);
    const next = nextStep(old, wanted, lastShown)!;
    expect(next).toHaveLength(keptStrips);
    // The new strip pushed out the one shown longest ago; the others stay where they were.
    expect(next.map((strip) => strip.key)).toEqual([...old.slice(1).map((strip) => strip.key), keyOf('60', 1200)]);
  });
});
