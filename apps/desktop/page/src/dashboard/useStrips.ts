import { useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { nextStep, stripsWanted, visibleChunks, withDrawn, type ShownWindow, type Strip } from './drawAhead';
import { timelineView, type TimelineIndex, type TimelineView } from './timelineModel';
import { gridDivisions } from './timelineWindow';
import { controls } from '../types';

// How long the view stays still before drawing ahead starts.
const stillMs = 200;

interface Drawn {
  index: TimelineIndex;
  strips: readonly Strip[];
}

/// The strips the lanes hold for `index` while `shown` is the window in view (null until the
/// body is measured): the shown window's visible chunks are drawn before the lanes are painted;
/// the rest of what `stripsWanted` names is drawn one chunk per frame while the page is idle, once
/// `ahead` holds. `edgeLeadPx` is how far before a chunk's end an edge is drawn with the next
/// chunk instead.
export function useStrips(index: TimelineIndex, shown: ShownWindow | null, edgeLeadPx: number, ahead: boolean) {
  const [drawn, setDrawn] = useState<Drawn>({ index, strips: [] });
  const { choice, from, durationUs, visiblePx, scrolledTo } = shown ?? {};
  const wanted = useMemo(
    () => (shown ? stripsWanted(shown) : []),
    // The window's own fields, not the object, which is new on every render.
    [choice, from, durationUs, visiblePx, scrolledTo],
  );
  const current = wanted[0]?.strip ?? null;

  let strips = drawn.index === index ? drawn.strips : [];
  if (current) {
    // Strips drawn for another width are of no use.
    if (strips.some((s) => s.visiblePx !== current.visiblePx)) strips = strips.filter((s) => s.visiblePx === current.visiblePx);
    strips = withDrawn(strips, current, visibleChunks(current, scrolledTo ?? 0));
  }
  // Kept before anything is painted: React draws this component again at once.
  if (drawn.index !== index || strips !== drawn.strips) setDrawn({ index, strips });

  const shownAt = useRef(new Map<string, number>());
  const shownCount = useRef(0);
  useEffect(() => {
    if (current) shownAt.current.set(current.key, ++shownCount.current);
  }, [current?.key]);

  const latestWanted = useRef(wanted);
  latestWanted.current = wanted;
  // Drawing ahead starts once the view has been still for a moment: a scroll or a step runs its
  // frames undisturbed, and a fast scroll does not draw what it is about to leave.
  const movedAt = useRef(0);
  useEffect(() => {
    movedAt.current = performance.now();
  }, [wanted]);
  useEffect(() => {
    // Without layout (a document that is not shown) nothing is drawn ahead.
    if (!ahead || !current || !(current.visiblePx > 0) || typeof requestAnimationFrame !== 'function') return;
    let frame = 0;
    // One step a frame, and input handled between steps.
    const timer = setTimeout(
      () => {
        // Drawn within the frame, so that the frame lays out and paints the step at once.
        frame = requestAnimationFrame(() =>
          flushSync(() =>
            setDrawn((now) => {
              if (now.index !== index) return now;
              const next = nextStep(now.strips, latestWanted.current, (key) => shownAt.current.get(key) ?? 0);
              return next ? { index, strips: next } : now;
            }),
          ),
        );
      },
      Math.max(0, movedAt.current + stillMs - performance.now()),
    );
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, [drawn, index, current, ahead]);

  // A lane's marks are worked out once for what it has drawn.
  const views = useMemo(() => new Map<string, TimelineView>(), [index]);
  const viewOf = (strip: Strip, lane: number): TimelineView => {
    const drawn = strip.drawn[lane]!;
    const key = `${strip.key}|${lane}|${drawn.first}|${drawn.end}`;
    let view = views.get(key);
    if (!view) {
      const windowUs = strip.windowEnd - strip.windowStart;
      const pxPerUs = strip.trackPx / windowUs;
      const stepPx = strip.chunkUs * pxPerUs;
      view = timelineView(index, {
        windowStart: strip.windowStart,
        windowEnd: strip.windowEnd,
        divisions: gridDivisions(windowUs / 1_000_000),
        chunkUs: strip.chunkUs,
        firstChunk: drawn.first,
        endChunk: drawn.end,
        widthPx: Math.max(0, Math.min(strip.trackPx, drawn.end * stepPx) - drawn.first * stepPx),
        edgeLeadUs: edgeLeadPx / pxPerUs,
        only: controls[lane],
      });
      // Old drawings are not asked for again once they are replaced; a handful of windows' worth
      // is kept.
      if (views.size > 40 * controls.length) views.clear();
      views.set(key, view);
    }
    return view;
  };
  return { strips, shownKey: current?.key ?? null, viewOf };
}
