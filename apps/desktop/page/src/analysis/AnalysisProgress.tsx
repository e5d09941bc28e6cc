import { useEffect, useState } from 'react';
import type { Observation } from '../types';
import { estimateAnalysisMs } from './estimate';
import { progressFraction, progressSideText, stageLabel } from './progress';

const redrawMs = 200;

interface AnalysisProgressProps {
  captureDurationUs: number;
  timings: Observation[];
  workload: number;
}

export function AnalysisProgress({ captureDurationUs, timings, workload }: AnalysisProgressProps) {
  const [shownAt] = useState(() => Date.now());
  const [now, setNow] = useState(shownAt);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), redrawMs);
    return () => clearInterval(timer);
  }, []);
  const elapsed = now - shownAt;
  const estimate = estimateAnalysisMs(captureDurationUs, timings, workload);
  const fraction = progressFraction(elapsed, estimate);
  return (
    <div className="analysis-progress">
      <div className="analysis-stage" role="status">
        <span>{stageLabel(elapsed, estimate)}</span>
        <span className="numeric muted">{progressSideText(elapsed, estimate)}</span>
      </div>
      <div
        className="analysis-track"
        role="progressbar"
        aria-label="Analysis progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(fraction * 100)}
      >
        <div className="analysis-fill" style={{ transform: `scaleX(${fraction})` }} />
      </div>
    </div>
  );
}
