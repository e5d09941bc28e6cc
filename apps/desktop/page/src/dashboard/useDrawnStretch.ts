import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

export interface DrawnStretch {
  // The part of the track that is drawn, as the chunks `firstChunk` up to `endChunk` (not
  // included) of `chunkFraction` of the track's width each, and that part's width in pixels.
  chunkFraction: number;
  firstChunk: number;
  endChunk: number;
  widthPx: number;
  // The whole track's width in pixels.
  trackPx: number;
}

// A body that has no width (a document without layout) is drawn whole, as if it were this wide.
const unmeasuredWidthPx = 1024;
// The drawn part reaches an eighth of the visible width past each side and moves in eighth
// steps, so most scroll events change nothing and a fast scroll shows no blank edge.
const stepsPerView = 8;

/// The drawn part of a track `scale` times the visible width, scrolled to the step `chunk`
/// (kept inside the track, so a scale that just shrank draws the part the scroll will settle on).
export function drawnStretch(chunk: number, visiblePx: number, scale: number): DrawnStretch {
  if (!(visiblePx > 0)) return { chunkFraction: 1, firstChunk: 0, endChunk: 1, widthPx: unmeasuredWidthPx, trackPx: unmeasuredWidthPx };
  const trackPx = visiblePx * scale;
  const step = visiblePx / stepsPerView;
  const chunks = Math.max(1, Math.ceil(trackPx / step - 1e-9));
  const lastChunk = Math.max(0, Math.floor((trackPx - visiblePx) / step + 1e-9));
  const shown = Math.min(Math.max(0, chunk), lastChunk);
  const firstChunk = Math.max(0, shown - 1);
  const endChunk = Math.min(chunks, shown - 1 + stepsPerView + 2);
  const fromPx = firstChunk * step;
  const toPx = Math.min(trackPx, endChunk * step);
  return { chunkFraction: step / trackPx, firstChunk, endChunk, widthPx: toPx - fromPx, trackPx };
}

interface Metrics {
  chunk: number;
  visiblePx: number;
}

/// Follows the scroll position and size of the timeline body. Until the body is measured (in the
/// layout effect, before anything is painted) the stretch is null and the lanes stay empty.
export function useDrawnStretch(body: RefObject<HTMLElement | null>, scale: number) {
  const [metrics, setMetrics] = useState<Metrics | null>(null);
  const frame = useRef(0);

  const measure = useCallback(() => {
    const element = body.current;
    if (!element) return;
    // The lane labels stay in place while the tracks scroll beneath them.
    const label = element.querySelector<HTMLElement>('.lane-label');
    const visiblePx = element.clientWidth - (label?.offsetWidth ?? 0);
    const chunk = visiblePx > 0 ? Math.floor(element.scrollLeft / (visiblePx / stepsPerView)) : 0;
    setMetrics((current) => (current && current.chunk === chunk && current.visiblePx === visiblePx ? current : { chunk, visiblePx }));
  }, [body]);

  useLayoutEffect(() => {
    measure();
    const element = body.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(element);
    return () => observer.disconnect();
  }, [body, measure]);

  useLayoutEffect(() => () => cancelAnimationFrame(frame.current), []);

  const onScroll = useCallback(() => {
    if (frame.current) return;
    // Drawn within this frame: a drawing spread over several frames would paint the lanes once
    // for each of them.
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      flushSync(measure);
    });
  }, [measure]);

  const stretch = useMemo(
    () => (metrics ? drawnStretch(metrics.chunk, metrics.visiblePx, scale) : null),
    [metrics, scale],
  );
  return { stretch, onScroll };
}
