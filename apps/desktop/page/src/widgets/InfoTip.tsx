import { useCallback, useState, type MouseEvent } from 'react';
import { FloatingTip } from './FloatingTip';
import { Icon } from './Icon';
import { infoTipPosition, type Box, type Size } from './placement';

interface InfoTipProps {
  text: string;
  id: string;
}

export function InfoTip({ text, id }: InfoTipProps) {
  const [icon, setIcon] = useState<Box | null>(null);
  const show = (event: MouseEvent<HTMLSpanElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    setIcon({ left: box.left, top: box.top, right: box.right, bottom: box.bottom });
  };
  // Inside a button the tip is only a note: a click on it must not press the button.
  const swallow = (event: MouseEvent) => {
    event.stopPropagation();
    event.preventDefault();
  };
  const place = useCallback((tip: Size) => infoTipPosition(icon!, tip, window.innerWidth), [icon]);
  return (
    <span className="info-tip" aria-describedby={id} onMouseEnter={show} onMouseLeave={() => setIcon(null)} onClick={swallow}>
      <Icon name="info" size={14} />
      <span className="sr-only" id={id}>
        {text}
      </span>
      {icon && (
        <FloatingTip className="cursor-tip info-tip-text" place={place}>
          {text}
        </FloatingTip>
      )}
    </span>
  );
}
