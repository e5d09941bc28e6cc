import { useCallback, useState, type MouseEvent, type ReactNode } from 'react';
import { FloatingTip } from './FloatingTip';
import { cursorTipPosition, type Size } from './placement';

interface CursorTipProps {
  text?: string | null;
  id: string;
  children: ReactNode;
}

export function CursorTip({ text, id, children }: CursorTipProps) {
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const track = (event: MouseEvent) => setPointer({ x: event.clientX, y: event.clientY });
  const place = useCallback(
    (tip: Size) => cursorTipPosition(pointer!, tip, { width: window.innerWidth, height: window.innerHeight }),
    [pointer],
  );
  if (!text) return <span className="tip-anchor">{children}</span>;
  return (
    <span className="tip-anchor" onMouseEnter={track} onMouseMove={track} onMouseLeave={() => setPointer(null)}>
      {children}
      <span className="sr-only" id={id}>
        {text}
      </span>
      {pointer && (
        <FloatingTip className="cursor-tip" place={place}>
          {text}
        </FloatingTip>
      )}
    </span>
  );
}
