import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { Size } from './placement';

interface FloatingTipProps {
  className: string;
  place: (size: Size) => { left: number; top: number };
  children: ReactNode;
}

// A tip drawn above the page: measured first while invisible, then placed where `place` says.
export function FloatingTip({ className, place, children }: FloatingTipProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    setPosition(place({ width: box.width, height: box.height }));
  }, [place]);
  return createPortal(
    <div
      ref={ref}
      className={className}
      aria-hidden="true"
      style={position ? { left: position.left, top: position.top } : { left: 0, top: 0, visibility: 'hidden' }}
    >
      {children}
    </div>,
    document.body,
  );
}
