import { native } from '../bridge';
import type { AppActions, AppState } from '../app/AppState';
import type { AnalogRemedy } from '../app/captureControl';
import { DrawingBoundary } from '../app/DrawingBoundary';
import { analysisWorkload } from '../analysis/estimate';
import { RecommendationsPanel } from '../analysis/RecommendationsPanel';
import { CaptureAction } from './CaptureAction';
import { DeviceTiles } from './DeviceTiles';
import { InputTimeline } from './InputTimeline';

interface DashboardProps {
  state: AppState;
  actions: AppActions;
  remedy: AnalogRemedy | null;
  onRemedy: () => void;
  onOpenAccount: () => void;
}

export function Dashboard({ state, actions, remedy, onRemedy, onOpenAccount }: DashboardProps) {
  const status = state.status;
  const recording = status?.recording ?? false;
  // The timeline starts over (window choice included) when the situation changes.
  const situation = state.session ? 'held' : recording ? 'recording' : 'none';
  return (
    <div className="dashboard">
      <div className="dashboard-main">
        <DeviceTiles status={status} native={native} remedy={remedy} />
        <section className="panel timeline-panel" aria-label="Input timeline">
          <InputTimeline key={situation} session={state.session} capturing={recording} />
        </section>
      </div>
      <div className="dashboard-side">
        <CaptureAction
          status={status}
          busy={state.busy}
          remedy={remedy}
          onToggle={() => void actions.toggleCapture()}
          onRemedy={onRemedy}
        />
        {/* An answer the panel cannot draw leaves the capture button and the timeline standing. */}
        <DrawingBoundary
          resetOn={[state.analysis, state.account, state.session]}
          fallback={(failure) => (
            <aside className="panel recommendations">
              <h2 className="section-label">Recommendations</h2>
              <p className="notice error" role="alert">
                {`The recommendations could not be drawn: ${failure}`}
              </p>
            </aside>
          )}
        >
          <RecommendationsPanel
            account={state.account}
            game={state.game}
            result={state.analysis}
            hasSession={state.session !== null}
            capture={recording && status ? { elapsedUs: status.elapsedUs, limitUs: status.limitUs } : null}
            captureDurationUs={state.session?.durationUs ?? 0}
            timings={state.analysisTimings}
            workload={analysisWorkload(state.session?.summary ?? null)}
            busy={state.analysisBusy}
            error={state.analysisError}
            onAnalyse={() => void actions.runAnalysis()}
            setGame={actions.setGameChoice}
            gameLocked={recording || state.busy}
            gameChosen={state.gameChosen}
            onGameChosen={actions.markGameChosen}
            onOpenAccount={onOpenAccount}
          />
        </DrawingBoundary>
      </div>
    </div>
  );
}
