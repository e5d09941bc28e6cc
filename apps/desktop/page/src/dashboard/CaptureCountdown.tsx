import { useEffect, useState } from 'react';
import { InfoTip } from '../widgets/InfoTip';
import { capNote, formatRemaining, remainingUs } from './countdown';

const redrawMs = 250;

interface CaptureCountdownProps {
  elapsedUs: number;
  limitUs: number;
}

// The status arrives about twice a second; between answers the remaining time runs on from the
// last elapsed time and the local clock at its arrival.
export function CaptureCountdown({ elapsedUs, limitUs }: CaptureCountdownProps) {
  const [kept, setKept] = useState(() => ({ elapsedUs, arrivedAt: Date.now() }));
  const [, setTick] = useState(0);
  if (kept.elapsedUs !== elapsedUs) setKept({ elapsedUs, arrivedAt: Date.now() });
  useEffect(() => {
    const timer = setInterval(() => setTick((tick) => tick + 1), redrawMs);
    return () => clearInterval(timer);
  }, []);
  const remaining = remainingUs(limitUs, kept.elapsedUs, Date.now() - kept.arrivedAt);
  return (
    <div className="capture-countdown">
      <span className="capture-remaining numeric">{formatRemaining(remaining)}</span>
      <InfoTip id="capture-cap-note" text={capNote(limitUs)} />
    </div>
  );
}
