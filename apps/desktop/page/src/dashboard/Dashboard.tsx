import { native } from '../bridge';
import type { AppActions, AppState } from '../app/AppRoot';
import type { AnalogRemedy } from '../app/captureControl';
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
      </div>
    </div>
  );
}
