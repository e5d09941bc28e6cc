import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { stepsPerView } from './drawAhead';

export interface Metrics {
  // The eighth of the visible width that the body is scrolled to, and that width in pixels.
  chunk: number;
  visiblePx: number;
  // A lane's height in pixels.
  laneHeightPx: number;
}

/// Follows the scroll position and size of the timeline body. Until the body is measured (in the
/// layout effect, before anything is painted) the metrics are null and the lanes stay empty.
export function useDrawnStretch(body: RefObject<HTMLElement | null>) {
  const [metrics, setMetrics] = useState<Metrics | null>(null);
  const frame = useRef(0);

  const measure = useCallback(() => {
    const element = body.current;
    if (!element) return;
    // The lane labels stay in place while the tracks scroll beneath them.
    const label = element.querySelector<HTMLElement>('.lane-label');
    const visiblePx = element.clientWidth - (label?.offsetWidth ?? 0);
    const laneHeightPx = element.querySelector<HTMLElement>('.lane-track')?.clientHeight ?? 0;
    const chunk = visiblePx > 0 ? Math.floor(element.scrollLeft / (visiblePx / stepsPerView)) : 0;
    setMetrics((current) =>
      current && current.chunk === chunk && current.visiblePx === visiblePx && current.laneHeightPx === laneHeightPx
        ? current
        : { chunk, visiblePx, laneHeightPx },
    );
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

  return { metrics, onScroll };
}
