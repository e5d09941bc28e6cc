import { CaptureCountdown } from '../dashboard/CaptureCountdown';

interface RecommendationsPanelProps {
  // The status's times while a recording runs, else none.
  capture: { elapsedUs: number; limitUs: number } | null;
}

// The side panel of the Dashboard. While a recording runs it counts down to the time limit; the
// analysis and its recommendations are drawn here once they are part of the page.
export function RecommendationsPanel({ capture }: RecommendationsPanelProps) {
  return (
    <aside className="panel recommendations">
      <h2 className="section-label">Recommendations</h2>
      <div className="recommendation-body">
        {capture && <CaptureCountdown elapsedUs={capture.elapsedUs} limitUs={capture.limitUs} />}
      </div>
    </aside>
  );
}
