import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';

export interface DrawnStretch {
  // The part of the track that is drawn, as fractions of its whole width, and that part's width
  // in pixels.
  from: number;
  to: number;
  widthPx: number;
}

// A body that has no width (a document without layout) is drawn whole, as if it were this wide,
// so that marks still merge where they crowd.
const unmeasuredWidthPx = 1024;
// The drawn part reaches an eighth of the visible width past each side and moves in eighth
// steps, so most scroll events change nothing and a fast scroll shows no blank edge.
const stepsPerView = 8;

/// The drawn part of a track `scale` times the visible width, scrolled to the step `chunk`
/// (kept inside the track, so a scale that just shrank draws the part the scroll will settle on).
export function drawnStretch(chunk: number, visiblePx: number, scale: number): DrawnStretch {
  const trackPx = visiblePx * scale;
  if (!(visiblePx > 0)) return { from: 0, to: 1, widthPx: unmeasuredWidthPx };
  const step = visiblePx / stepsPerView;
  const lastChunk = Math.max(0, Math.floor((trackPx - visiblePx) / step + 1e-9));
  const first = (Math.min(Math.max(0, chunk), lastChunk) - 1) * step;
  const fromPx = Math.max(0, first);
  const toPx = Math.min(trackPx, first + visiblePx + 2 * step);
  return { from: fromPx / trackPx, to: toPx / trackPx, widthPx: toPx - fromPx };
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
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      measure();
    });
  }, [measure]);

  const stretch = useMemo(
    () => (metrics ? drawnStretch(metrics.chunk, metrics.visiblePx, scale) : null),
    [metrics, scale],
  );
  return { stretch, onScroll };
}
