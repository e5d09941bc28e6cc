import * as ScrollArea from '@radix-ui/react-scroll-area';
import { useRef, useState } from 'react';
import { CaptureCountdown } from '../dashboard/CaptureCountdown';
import { gameLabel } from '../pages/captureFormat';
import { games, type AccountView, type Game, type Observation } from '../types';
import { Dropdown } from '../widgets/Dropdown';
import { Icon, type IconName } from '../widgets/Icon';
import { InfoTip } from '../widgets/InfoTip';
import { ScrollEnd } from '../widgets/ScrollEnd';
import { AnalysisProgress } from './AnalysisProgress';
import {
  disableOnCs2,
  formatRecommendationValue,
  groupRecommendations,
  groupTitle,
  type AnalysisResult,
  type RecommendationGroup,
} from './recommendations';

const scrollBarHideMs = 900;
// Before a game is chosen the list asks for one.
const gameChoices = games.map((game) => ({ value: game, label: game === 'unknown' ? 'Choose' : gameLabel(game) }));

interface RecommendationsPanelProps {
  account: AccountView | null;
  game: Game;
  result: unknown;
  hasSession: boolean;
  // The status's times while a recording runs, else none.
  capture: { elapsedUs: number; limitUs: number } | null;
  captureDurationUs: number;
  timings: Observation[];
  workload: number;
  busy: boolean;
  error: string;
  onAnalyse: () => void;
  setGame: (game: Game) => void;
  gameLocked: boolean;
  gameChosen: boolean;
  onGameChosen: () => void;
  onOpenAccount: () => void;
}

function cardIcon(setting: string): IconName {
  if (setting.includes('rapid_trigger')) return 'rapidTrigger';
  if (setting === 'dynamic_keystroke' || setting === 'mod_tap' || setting === 'toggle_key') return 'settings';
  return 'actuation';
}

function Card({ group, game }: { group: RecommendationGroup; game: Game }) {
  const { entry, sensitivity } = group;
  const title = groupTitle(group);
  const rapid = entry.setting.includes('rapid_trigger');
  return (
    <li className={rapid ? 'recommendation-card is-rapid-trigger' : 'recommendation-card'}>
      <Icon name={cardIcon(entry.setting)} size={24} />
      <div className="recommendation-content">
        <span className="recommendation-setting">{title}</span>
        <span className="recommendation-value">
          {formatRecommendationValue(entry)}
          {sensitivity && <span className="recommendation-sensitivity"> ({formatRecommendationValue(sensitivity)})</span>}
        </span>
        {entry.unit === 'mm' && (
          <meter className="recommendation-meter" min={0} max={entry.setting === 'actuation_point' ? 4 : 1} value={entry.suggested} aria-label={title} />
        )}
        {disableOnCs2(entry, game) && (
          <span className="recommendation-flag">
            <Icon name="alert" size={16} /> Disable on CS2
          </span>
        )}
      </div>
      {(entry.unit === 'enabled' || entry.unit === 'disabled') && (
        <span className={entry.suggested === 1 ? 'recommendation-toggle is-on' : 'recommendation-toggle'} aria-hidden="true" />
      )}
    </li>
  );
}

function resultOf(value: unknown): AnalysisResult | null {
  if (value === null || typeof value !== 'object') return null;
  const list = (value as { recommendations?: unknown }).recommendations;
  return { recommendations: Array.isArray(list) ? list : [] };
}

// The side panel of the Dashboard: the countdown while recording, then the next step, the
// progress of an analysis or its recommendations.
export function RecommendationsPanel(props: RecommendationsPanelProps) {
  const { account, game, capture, busy, error } = props;
  const [missingGame, setMissingGame] = useState(false);
  const [moreBelow, setMoreBelow] = useState(false);
  const viewport = useRef<HTMLDivElement>(null);
  const result = resultOf(props.result);

  let body;
  if (capture) body = <CaptureCountdown elapsedUs={capture.elapsedUs} limitUs={capture.limitUs} />;
  else if (result) {
    if (result.recommendations.some((r) => r.unit === 'normalized'))
      body = <p className="recommendation-note muted">Run a new analysis with the updated service to get keyboard settings.</p>;
    else
      body = (
        <>
          <ul className="recommendation-list">
            {groupRecommendations(result.recommendations).map((group, index) => (
              <Card key={index} group={group} game={game} />
            ))}
          </ul>
          {result.recommendations.length === 0 && (
            <p className="recommendation-note muted">No settings available. Record more movement and try again.</p>
          )}
        </>
      );
  } else if (busy) body = <AnalysisProgress captureDurationUs={props.captureDurationUs} timings={props.timings} workload={props.workload} />;
  else if (!props.hasSession) body = <p>Well, watchu waiting for?</p>;
  else if (account && !account.configured) body = <p>This build has no account configuration.</p>;
  else if (!account?.signedIn)
    body = (
      <button type="button" className="link-button" onClick={props.onOpenAccount}>
        Sign in to analyse
      </button>
    );
  else
    body = (
      <>
        {!props.gameChosen && (
          <div className={missingGame ? 'analysis-game is-missing' : 'analysis-game'}>
            <span className="settings-label" id="analysis-game">
              Game <span className="required">*</span>
              <InfoTip id="analysis-game-note" text="You can change this later in settings." />
            </span>
            <Dropdown
              label="Game"
              value={game}
              disabled={props.gameLocked}
              invalid={missingGame}
              options={gameChoices}
              onChange={(value) => {
                setMissingGame(false);
                props.setGame(value as Game);
              }}
            />
          </div>
        )}
        <button
          type="button"
          className="install-button"
          onClick={() => {
            if (game === 'unknown') {
              setMissingGame(true);
              return;
            }
            props.onGameChosen();
            props.onAnalyse();
          }}
        >
          Analyse capture
        </button>
      </>
    );

  return (
    <aside className="panel recommendations">
      <h2 className="section-label">Recommendations</h2>
      <ScrollArea.Root className={moreBelow ? 'recommendation-body has-more' : 'recommendation-body'} type="scroll" scrollHideDelay={scrollBarHideMs}>
        <ScrollArea.Viewport
          ref={viewport}
          className={result ? 'recommendation-viewport' : 'recommendation-viewport is-empty'}
          tabIndex={0}
          aria-label="Recommended keyboard settings"
        >
          {error !== '' && (
            <p className="notice error" role="alert">
              {error}
            </p>
          )}
          <div className={result ? undefined : 'recommendation-empty'}>{body}</div>
          <ScrollEnd area={viewport} onMoreBelow={setMoreBelow} />
        </ScrollArea.Viewport>
        <ScrollArea.Scrollbar className="recommendation-scrollbar" orientation="vertical">
          <ScrollArea.Thumb className="recommendation-scroll-thumb" />
        </ScrollArea.Scrollbar>
      </ScrollArea.Root>
    </aside>
  );
}
