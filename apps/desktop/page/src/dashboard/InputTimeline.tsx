import { useMemo, useRef, useState, type CSSProperties } from 'react';
import type { Control, FinishedCapture } from '../types';
import { Dropdown } from '../widgets/Dropdown';
import { Icon } from '../widgets/Icon';
import { emptyCapture } from './emptyCapture';
import { indexCapture, pressMarkPx, releaseMarkPx, timelineView, type DrawnEdge, type DrawnSpan } from './timelineModel';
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
      timelineView(index, {
        windowStart: shown.startUs,
        windowEnd: shown.endUs,
        divisions,
        drawFrom: shown.startUs + stretch.from * windowUs,
        drawTo: shown.startUs + stretch.to * windowUs,
        widthPx: stretch.widthPx,
      }),
    [index, shown.startUs, shown.endUs, windowUs, divisions, stretch],
  );

  const setFrom = (seconds: number) => setFromValue(clampFrom(seconds, durationUs));
  const stepping = session !== null && choice !== 'all';

  let label: string;
  if (session) label = timelineLabel(from, shown.lengthS, session.analog !== null);
  else if (capturing) label = 'Timeline hidden during recording.';
  else label = 'Empty WASD and M1 timeline. No input recorded.';

  const spanStyle = (span: DrawnSpan): CSSProperties => ({
    left: percent(at(span.start)),
    width: percent((span.end - span.start) / windowUs),
    top: `calc(50% - ${spanHalfHeightPx}px + ${deviceStaggerPx * span.deviceIndex}px)`,
  });
  const edgeStyle = (edge: DrawnEdge, markPx: number): CSSProperties => ({
    left: percent(at(edge.start)),
    width: edge.end > edge.start ? `calc(${percent((edge.end - edge.start) / windowUs)} + ${markPx}px)` : `${markPx}px`,
  });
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
                <span
                  key={`${span.deviceId}:${span.state}:${span.start}`}
                  className={`input-span ${span.state}`}
                  style={spanStyle(span)}
                  title={`Device ${span.deviceId} · ${span.state} · ${ms(span.start)}–${ms(span.end)} ms`}
                />
              ))}
              {lane.downs.map((edge) => (
                <span key={`d${edge.start}`} className="edge down" style={edgeStyle(edge, pressMarkPx)} />
              ))}
              {lane.ups.map((edge) => (
                <span key={`u${edge.start}`} className="edge up" style={edgeStyle(edge, releaseMarkPx)} />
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
