import { memo, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { Control, FinishedCapture } from '../types';
import { Dropdown } from '../widgets/Dropdown';
import { Icon } from '../widgets/Icon';
import { emptyCapture } from './emptyCapture';
import { indexCapture, pressMarkPx, releaseMarkPx, timelineView, type DrawnEdge, type DrawnSpan, type TimelineView } from './timelineModel';
import {
  axisLabel,
  clampFrom,
  gridDivisions,
  timelineLabel,
  timelineScale,
  timeWindow,
  windowOptions,
  type WindowChoice,
} from './timelineWindow';
import { TravelTrace } from './TravelTrace';
import { useDrawnStretch } from './useDrawnStretch';

const laneLabels: Record<Control, string> = { W: 'W', A: 'A', S: 'S', D: 'D', Mouse1: 'M1' };
const spanHalfHeightPx = 8;
const deviceStaggerPx = 4;

// The end labels stay inside the axis instead of centring on its edges.
const tickClass = (k: number, divisions: number) =>
  k === 0 ? 'axis-tick numeric first' : k === divisions ? 'axis-tick numeric last' : 'axis-tick numeric';
const percent = (fraction: number) => `${fraction * 100}%`;
const ms = (us: number) => (us / 1000).toFixed(3);

// The lanes before the body is measured: labels and empty tracks only.
const unmeasuredView: TimelineView = {
  lanes: (['W', 'A', 'S', 'D', 'Mouse1'] as const).map((control) => ({ control, spans: [], downs: [], ups: [], trace: null })),
  gridLines: [],
  drawFrom: 0,
  drawTo: 0,
};

interface Placement {
  windowStart: number;
  windowUs: number;
}

// One mark per element; a mark whose place did not change is not drawn again when the lanes
// scroll, only the ones that came into the drawn stretch are.
const SpanMark = memo(function SpanMark({ start, end, deviceId, deviceIndex, state, windowStart, windowUs }: DrawnSpan & Placement) {
  return (
    <span
      className={`input-span ${state}`}
      style={{
        left: percent((start - windowStart) / windowUs),
        width: percent((end - start) / windowUs),
        // The first device's place is the stylesheet's; only further devices are moved down.
        ...(deviceIndex > 0 ? { top: `calc(50% - ${spanHalfHeightPx}px + ${deviceStaggerPx * deviceIndex}px)` } : {}),
      }}
      title={`Device ${deviceId} · ${state} · ${ms(start)}–${ms(end)} ms`}
    />
  );
});

const EdgeMark = memo(function EdgeMark({ start, end, kind, windowStart, windowUs }: DrawnEdge & Placement & { kind: 'down' | 'up' }) {
  const markPx = kind === 'down' ? pressMarkPx : releaseMarkPx;
  return (
    <span
      className={`edge ${kind}`}
      style={{
        left: percent((start - windowStart) / windowUs),
        width: end > start ? `calc(${percent((end - start) / windowUs)} + ${markPx}px)` : `${markPx}px`,
      }}
    />
  );
});

interface InputTimelineProps {
  session: FinishedCapture | null;
  capturing: boolean;
}

export function InputTimeline({ session, capturing }: InputTimelineProps) {
  const [choice, setChoice] = useState<WindowChoice>('all');
  const [from, setFromValue] = useState(0);
  const capture = session ?? emptyCapture;
  const index = useMemo(() => indexCapture(capture), [capture]);
  const durationUs = capture.durationUs;
  const durationS = durationUs / 1_000_000;

  const shown = timeWindow(choice, from, durationUs);
  const divisions = gridDivisions(shown.lengthS);
  const scale = timelineScale(shown.lengthS);
  const windowUs = shown.endUs - shown.startUs;
  const at = (t: number) => (t - shown.startUs) / windowUs;

  const body = useRef<HTMLDivElement>(null);
  const { stretch, onScroll } = useDrawnStretch(body, scale);
  const view = useMemo(
    () =>
      stretch
        ? timelineView(index, {
            windowStart: shown.startUs,
            windowEnd: shown.endUs,
            divisions,
            drawFrom: shown.startUs + stretch.from * windowUs,
            drawTo: shown.startUs + stretch.to * windowUs,
            widthPx: stretch.widthPx,
          })
        : unmeasuredView,
    [index, shown.startUs, shown.endUs, windowUs, divisions, stretch],
  );

  const setFrom = (seconds: number) => setFromValue(clampFrom(seconds, durationUs));
  const stepping = session !== null && choice !== 'all';

  let label: string;
  if (session) label = timelineLabel(from, shown.lengthS, session.analog !== null);
  else if (capturing) label = 'Timeline hidden during recording.';
  else label = 'Empty WASD and M1 timeline. No input recorded.';

  const traceStyle: CSSProperties = {
    left: percent(at(view.drawFrom)),
    width: percent((view.drawTo - view.drawFrom) / windowUs),
  };

  return (
    <>
      <div className="section-heading">
        <h2 className="section-label">Input timeline</h2>
        <div className="window-controls">
          {stepping && (
            <button
              type="button"
              className="icon-button"
              aria-label="Previous time window"
              disabled={from === 0}
              onClick={() => setFrom(from - shown.lengthS)}
            >
              <Icon name="previous" size={16} />
            </button>
          )}
          {stepping && (
            <label className="from-field">
              From
              <input
                type="number"
                className="numeric"
                min={0}
                max={durationS}
                step={0.1}
                value={from}
                onChange={(event) => {
                  const typed = Number.parseFloat(event.target.value);
                  setFrom(Number.isNaN(typed) ? 0 : typed);
                }}
              />
              s
            </label>
          )}
          <Dropdown
            label="Time window"
            value={choice}
            options={windowOptions}
            onChange={(value) => {
              setChoice(value as WindowChoice);
              setFromValue(0);
            }}
          />
          {stepping && (
            <button
              type="button"
              className="icon-button"
              aria-label="Next time window"
              disabled={shown.endUs >= durationUs}
              onClick={() => setFrom(from + shown.lengthS)}
            >
              <Icon name="next" size={16} />
            </button>
          )}
        </div>
      </div>
      <div
        ref={body}
        className={session ? 'timeline' : 'timeline timeline-empty'}
        role="img"
        aria-label={label}
        style={{ '--timeline-scale': scale } as CSSProperties}
        onScroll={onScroll}
      >
        {view.lanes.map((lane) => (
          <div className="lane" key={lane.control}>
            <div className="lane-label">{laneLabels[lane.control]}</div>
            <div className="lane-track">
              {view.gridLines.map((k) => (
                <span key={k} className="grid-line" style={{ left: percent(k / divisions) }} />
              ))}
              {lane.trace && <TravelTrace points={lane.trace} start={view.drawFrom} end={view.drawTo} style={traceStyle} />}
              {lane.spans.map((span) => (
                <SpanMark key={`${span.deviceId}:${span.state}:${span.start}`} {...span} windowStart={shown.startUs} windowUs={windowUs} />
              ))}
              {lane.downs.map((edge) => (
                <EdgeMark key={`d${edge.start}`} {...edge} kind="down" windowStart={shown.startUs} windowUs={windowUs} />
              ))}
              {lane.ups.map((edge) => (
                <EdgeMark key={`u${edge.start}`} {...edge} kind="up" windowStart={shown.startUs} windowUs={windowUs} />
              ))}
            </div>
          </div>
        ))}
        <div className="axis">
          <span className="axis-spacer" />
          <div className="axis-ticks">
            {view.gridLines.map((k) => (
              <span key={k} className={tickClass(k, divisions)} style={{ left: percent(k / divisions) }}>
                {axisLabel(from, shown.lengthS, divisions, k)}
              </span>
            ))}
          </div>
        </div>
      </div>
      <p className="axis-caption">Time (s)</p>
    </>
  );
}
