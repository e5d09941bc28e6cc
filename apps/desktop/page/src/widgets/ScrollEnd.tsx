import { useEffect, useRef, type RefObject } from 'react';
import { scrollEndWatch } from './scrollEndWatch';

interface ScrollEndProps {
  area: RefObject<HTMLElement | null>;
  onMoreBelow: (moreBelow: boolean) => void;
}

// Placed after a scroll area's content; its owner adds `has-more` while `onMoreBelow` says so.
export function ScrollEnd({ area, onMoreBelow }: ScrollEndProps) {
  const marker = useRef<HTMLDivElement>(null);
  const report = useRef(onMoreBelow);
  report.current = onMoreBelow;
  useEffect(() => {
    if (!area.current || !marker.current) return;
    return scrollEndWatch(area.current, marker.current, (more) => report.current(more));
  }, [area]);
  return <div className="scroll-end" ref={marker} />;
}
