import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export interface DrawnStretch {
  // The part of the track that is drawn, as fractions of its whole width, and that part's width
  // in pixels; a width of 0 means the body is not measured (nothing is left out then).
  from: number;
  to: number;
  widthPx: number;
}

const wholeTrack: DrawnStretch = { from: 0, to: 1, widthPx: 0 };
// The drawn part reaches a quarter of the visible width past each side and moves in quarter
// steps, so most scroll events change nothing and a fast scroll shows no blank edge.
const stepsPerView = 4;

export function drawnStretch(scrollLeft: number, visiblePx: number, scale: number): DrawnStretch {
  const trackPx = visiblePx * scale;
  if (!(visiblePx > 0) || !(trackPx > 0)) return wholeTrack;
  const step = visiblePx / stepsPerView;
  const first = Math.floor(scrollLeft / step) * step - step;
  const fromPx = Math.max(0, first);
  const toPx = Math.min(trackPx, first + visiblePx + 2 * step);
  return { from: fromPx / trackPx, to: toPx / trackPx, widthPx: toPx - fromPx };
}

const same = (a: DrawnStretch, b: DrawnStretch) => a.from === b.from && a.to === b.to && a.widthPx === b.widthPx;

/// Follows the scroll position and size of the timeline body; `labelPx` is the width of the lane
/// labels that stay in place while the tracks scroll beneath them.
export function useDrawnStretch(body: RefObject<HTMLElement | null>, scale: number) {
  const [stretch, setStretch] = useState<DrawnStretch>(wholeTrack);
  const frame = useRef(0);

  const measure = useCallback(() => {
    const element = body.current;
    if (!element) return;
    const label = element.querySelector<HTMLElement>('.lane-label');
    const visiblePx = element.clientWidth - (label?.offsetWidth ?? 0);
    const next = drawnStretch(element.scrollLeft, visiblePx, scale);
    setStretch((current) => (same(current, next) ? current : next));
  }, [body, scale]);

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

  return { stretch, onScroll };
}
