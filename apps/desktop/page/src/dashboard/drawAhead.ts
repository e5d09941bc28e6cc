// Which stretches of which time windows the input timeline keeps drawn. A window of a full capture
// holds thousands of marks, and drawing them anew takes the engine hundreds of milliseconds, far
// longer than a user should wait for a scroll step, Previous or Next, or another window. So
// besides what is in view, the timeline draws, a little at a time while the page is idle, the
// stretches a user is likely to go to next: a view to each side of the visible one, the windows
// before and after a stepping window, and the start of every other window (a new window starts
// there). Each window is drawn on a strip of its own, and a strip that is not shown stays drawn
// out of sight, so going to it only moves strips.
import { controls } from '../types';
import { clampFrom, timelineScale, timeWindow, windowOptions, type TimeWindow, type WindowChoice } from './timelineWindow';

// A view is drawn in eighths, so most scroll events change nothing.
export const stepsPerView = 8;
// A body that has no width (a document without layout) is drawn whole, as if it were this wide.
const unmeasuredWidthPx = 1024;
// How many windows stay drawn at once: the shown one, its neighbours and the other windows'
// starts, each a few thousand marks at most.
export const keptStrips = 8;

export interface Strip {
  key: string;
  windowStart: number;
  windowEnd: number;
  // The visible width and the window's whole width, in pixels.
  visiblePx: number;
  trackPx: number;
  // The window in chunks of `chunkUs`, `chunkCount` of them, and the chunks drawn on each lane
  // (in the order of `controls`): a lane is drawn ahead a chunk at a time.
  chunkUs: number;
  chunkCount: number;
  drawn: readonly ChunkRange[];
}

// The chunks from `first` up to `end`, not included.
export interface ChunkRange {
  first: number;
  end: number;
}

const nothing: ChunkRange = { first: 0, end: 0 };
const isEmpty = (range: ChunkRange) => range.end <= range.first;
const covers = (drawn: ChunkRange, range: ChunkRange) => isEmpty(range) || (!isEmpty(drawn) && drawn.first <= range.first && drawn.end >= range.end);
const size = (range: ChunkRange) => Math.max(0, range.end - range.first);

/// The strip of a window with nothing drawn yet. `visiblePx` 0 (not measured) draws the window
/// as one chunk.
export function stripOf(window: TimeWindow, visiblePx: number): Strip {
  const windowUs = window.endUs - window.startUs;
  const measured = visiblePx > 0;
  const trackPx = measured ? visiblePx * timelineScale(window.lengthS) : unmeasuredWidthPx;
  const stepPx = measured ? visiblePx / stepsPerView : trackPx;
  const chunkCount = Math.max(1, Math.ceil(trackPx / stepPx - 1e-9));
  return {
    key: `${window.startUs}:${window.endUs}:${visiblePx}`,
    windowStart: window.startUs,
    windowEnd: window.endUs,
    visiblePx,
    trackPx,
    chunkUs: (windowUs * stepPx) / trackPx,
    chunkCount,
    drawn: controls.map(() => nothing),
  };
}

/// The chunks in view when the window is scrolled to the chunk `scrolledTo` (kept inside the
/// track, so a window that just became shorter draws the part the scroll will settle on).
export function visibleChunks(strip: Strip, scrolledTo: number): ChunkRange {
  if (!(strip.visiblePx > 0)) return { first: 0, end: strip.chunkCount };
  const stepPx = strip.visiblePx / stepsPerView;
  const lastFirst = Math.max(0, Math.floor((strip.trackPx - strip.visiblePx) / stepPx + 1e-9));
  const first = Math.min(Math.max(0, scrolledTo), lastFirst);
  return { first, end: Math.min(strip.chunkCount, first + stepsPerView + 1) };
}

export interface Wanted {
  strip: Strip;
  range: ChunkRange;
}

export interface ShownWindow {
  choice: WindowChoice;
  from: number;
  durationUs: number;
  visiblePx: number;
  scrolledTo: number;
}

/// What should be drawn, most wanted first: the shown window's visible chunks and a view to each
/// side, then the windows Previous and Next go to, then the start of every other window.
export function stripsWanted(shown: ShownWindow): Wanted[] {
  const wanted: Wanted[] = [];
  const add = (window: TimeWindow, range: (strip: Strip) => ChunkRange) => {
    const strip = stripOf(window, shown.visiblePx);
    if (!wanted.some((w) => w.strip.key === strip.key)) wanted.push({ strip, range: range(strip) });
  };
  const current = timeWindow(shown.choice, shown.from, shown.durationUs);
  add(current, (strip) => {
    const visible = visibleChunks(strip, shown.scrolledTo);
    return { first: Math.max(0, visible.first - stepsPerView), end: Math.min(strip.chunkCount, visible.end + stepsPerView) };
  });
  if (!(shown.visiblePx > 0)) return wanted;
  const whole = (strip: Strip) => ({ first: 0, end: strip.chunkCount });
  if (shown.choice !== 'all') {
    if (current.endUs < shown.durationUs) add(timeWindow(shown.choice, clampFrom(shown.from + current.lengthS, shown.durationUs), shown.durationUs), whole);
    if (shown.from > 0) add(timeWindow(shown.choice, clampFrom(shown.from - current.lengthS, shown.durationUs), shown.durationUs), whole);
  }
  for (const option of windowOptions) {
    if (option.value !== shown.choice) add(timeWindow(option.value, 0, shown.durationUs), (strip) => visibleChunks(strip, 0));
  }
  return wanted;
}

// A lane's drawing with `range` drawn too: a range that neither overlaps nor touches what is
// drawn replaces it, so the chunks between are not drawn on the way.
function joined(drawn: ChunkRange, range: ChunkRange): ChunkRange {
  if (covers(drawn, range)) return drawn;
  if (isEmpty(drawn) || range.first > drawn.end || range.end < drawn.first) return range;
  return { first: Math.min(drawn.first, range.first), end: Math.max(drawn.end, range.end) };
}

// `strips` with the strip `strip` names, drawn as `lanes` gives it; a new strip goes last, and a
// strip keeps its place in the list, so that its drawing is never moved in the document.
function replaced(strips: readonly Strip[], strip: Strip, lanes: (drawn: ChunkRange, lane: number) => ChunkRange): readonly Strip[] {
  const at = strips.findIndex((s) => s.key === strip.key);
  const old = at >= 0 ? strips[at]! : strip;
  const drawn = old.drawn.map(lanes);
  if (at >= 0 && drawn.every((range, lane) => range === old.drawn[lane])) return strips;
  const next = { ...old, drawn };
  return at >= 0 ? strips.map((s, i) => (i === at ? next : s)) : [...strips, next];
}

/// `strips` with `range` of `strip` drawn on every lane; `strips` itself when nothing is missing.
export function withDrawn(strips: readonly Strip[], strip: Strip, range: ChunkRange): readonly Strip[] {
  return replaced(strips, strip, (drawn) => joined(drawn, range));
}

/// The next small step of drawing ahead, or null when everything wanted is drawn: the first
/// wanted strip that lacks a chunk gets one more on its least drawn lane, next to what that lane
/// has drawn (after it first), and strips that are neither wanted nor among the `keptStrips` last
/// shown go; once nothing is missing, a lane drawn past what is wanted of it by more than a view
/// loses its farthest chunk.
export function nextStep(strips: readonly Strip[], wanted: readonly Wanted[], lastShown: (key: string) => number): readonly Strip[] | null {
  for (const { strip, range } of wanted) {
    const drawn = strips.find((s) => s.key === strip.key) ?? strip;
    let lane = -1;
    drawn.drawn.forEach((d, l) => {
      if (!covers(d, range) && (lane < 0 || size(d) < size(drawn.drawn[lane]!))) lane = l;
    });
    if (lane < 0) continue;
    const next = replaced(strips, drawn, (d, l) => {
      if (l !== lane) return d;
      if (isEmpty(d) || d.end < range.first || d.first > range.end) return { first: range.first, end: range.first + 1 };
      if (d.end < range.end) return { first: d.first, end: d.end + 1 };
      return { first: d.first - 1, end: d.end };
    });
    return keepRecent(next, wanted, lastShown);
  }
  for (const { strip, range } of wanted) {
    const drawn = strips.find((s) => s.key === strip.key);
    if (!drawn) continue;
    const slack = { first: range.first - stepsPerView, end: range.end + stepsPerView };
    const lane = drawn.drawn.findIndex((d) => !isEmpty(d) && !covers(slack, d));
    if (lane < 0) continue;
    // A chunk at a time: taking many out at once holds up a frame as long as drawing them did.
    return replaced(strips, drawn, (d, l) => {
      if (l !== lane) return d;
      const cut = d.first < slack.first ? { first: d.first + 1, end: d.end } : { first: d.first, end: d.end - 1 };
      return isEmpty(cut) ? nothing : cut;
    });
  }
  return null;
}
function keepRecent(strips: readonly Strip[], wanted: readonly Wanted[], lastShown: (key: string) => number): readonly Strip[] {
  if (strips.length <= keptStrips) return strips;
  const isWanted = (s: Strip) => wanted.some((w) => w.strip.key === s.key);
  const spare = strips.filter((s) => !isWanted(s)).sort((a, b) => lastShown(a.key) - lastShown(b.key));
  const dropped = new Set(spare.slice(0, strips.length - keptStrips).map((s) => s.key));
  return strips.filter((s) => !dropped.has(s.key));
}
