import { memo, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { Control, FinishedCapture } from '../types';
import { Dropdown } from '../widgets/Dropdown';
import { Icon } from '../widgets/Icon';
import { emptyCapture } from './emptyCapture';
import { chunkMarks, indexCapture, timelineView, type Chunk, type DrawnSpan, type LaneIndex, type TimelineView } from './timelineModel';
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
// Wider than the widest edge.
const edgeSlackPx = 4;

// The end labels stay inside the axis instead of centring on its edges.
const tickClass = (k: number, divisions: number) =>
  k === 0 ? 'axis-tick numeric first' : k === divisions ? 'axis-tick numeric last' : 'axis-tick numeric';
const percent = (fraction: number) => `${fraction * 100}%`;
const ms = (us: number) => (us / 1000).toFixed(3);

// The lanes before the body is measured: labels and empty tracks only.
const unmeasuredView: TimelineView = {
  lanes: (['W', 'A', 'S', 'D', 'Mouse1'] as const).map((control) => ({ control, carried: [], trace: null })),
  chunks: [],
  gridLines: [],
  drawFrom: 0,
  drawTo: 0,
};

interface Placement {
  windowStart: number;
  windowUs: number;
}

const spanTitle = ({ deviceId, state, start, end }: Pick<DrawnSpan, 'deviceId' | 'state' | 'start' | 'end'>) =>
  `Device ${deviceId} · ${state} · ${ms(start)}–${ms(end)} ms`;

// One element per span and per edge; a mark whose place did not change is not drawn again when
// the lanes scroll, only the ones that came into the drawn stretch are.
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
      title={spanTitle({ deviceId, state, start, end })}
    />
  );
});

interface LaneChunkProps {
  lane: LaneIndex;
  devices: Map<number, number>;
  // The chunk, by value, so that a chunk that stays in the drawn stretch is not drawn again.
  chunkKey: number;
  from: number;
  to: number;
  closed: boolean;
  edgesFrom: number;
  edgesTo: number;
  windowStart: number;
  windowEnd: number;
  // A few pixels of time past the chunk's end, so an edge at its very end is not cut off.
  slackUs: number;
}

// The marks of one chunk, written as markup in one go: a chunk holds hundreds of marks, and the
// browser's parser makes them far faster than one call per element would. Every text in it is a
// number or a fixed word. Each chunk is a box over its own stretch of the track only, from its
// first edge to the end of its last mark, and contains its own layout and paint: a chunk that comes
// or goes, and each tile the browser paints, then touch only the chunks that lie there, instead
// of every mark of the drawn stretch. The marks are placed in the chunk's box, as a fraction of
// its width.
interface ChunkBox {
  from: number;
  usWide: number;
}

function chunkBox(from: number, contentEnd: number, { to, windowStart, windowEnd, slackUs }: LaneChunkProps): ChunkBox & { style: CSSProperties } {
  const end = Math.min(windowEnd, Math.max(to, contentEnd) + slackUs);
  const usWide = Math.max(end - from, 1);
  const windowUs = windowEnd - windowStart;
  return { from, usWide, style: { left: percent((from - windowStart) / windowUs), width: percent(usWide / windowUs) } };
}

// Inside a chunk the marks are flex items of a column that starts at the lane's middle, each
// taking no room (its vertical margins cancel its height) and placed along the lane by its left
// margin: positioned boxes would each cost the engine a layer of their own, thousands at a time.
// A span of a further device sits lower by the stagger.
function spanMarkup(span: DrawnSpan, box: ChunkBox): string {
  const offset = deviceStaggerPx * span.deviceIndex - spanHalfHeightPx;
  const stagger = span.deviceIndex > 0 ? `margin-top:${offset}px;margin-bottom:${-offset - 2 * spanHalfHeightPx}px;` : '';
  return (
    `<span class="input-span ${span.state}" style="margin-left:${percent((span.start - box.from) / box.usWide)};` +
    `width:${percent((span.end - span.start) / box.usWide)};${stagger}" title="${spanTitle(span)}"></span>`
  );
}

const edgeMarkup = (kind: 'down' | 'up', at: number, box: ChunkBox) =>
  `<span class="edge ${kind}" style="margin-left:${percent((at - box.from) / box.usWide)}"></span>`;

// The marks of one chunk of one lane, spans first so that the edges lie on top. A scroll draws
// only the chunks that came into the stretch.
const LaneChunk = memo(function LaneChunk(props: LaneChunkProps) {
  const { lane, devices, chunkKey, from, to, closed, edgesFrom, edgesTo, windowStart, windowEnd } = props;
  const { spans, downs, ups } = chunkMarks(lane, devices, windowStart, windowEnd, { key: chunkKey, from, to, closed, edgesFrom, edgesTo });
  let contentEnd = to;
  for (const span of spans) contentEnd = Math.max(contentEnd, span.end);
  const box = chunkBox(edgesFrom, contentEnd, props);
  let html = '';
  for (const span of spans) html += spanMarkup(span, box);
  for (const edge of downs) html += edgeMarkup('down', edge.at, box);
  for (const edge of ups) html += edgeMarkup('up', edge.at, box);
  return <span className="mark-chunk" style={box.style} dangerouslySetInnerHTML={{ __html: html }} />;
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
  // A few pixels of time: past a chunk's end its box reaches this far, and before it its edges go
  // to the next chunk.
  const slackUs = stretch ? (edgeSlackPx * windowUs) / stretch.trackPx : 0;
  const view = useMemo(
    () =>
      stretch
        ? timelineView(index, {
            windowStart: shown.startUs,
            windowEnd: shown.endUs,
            divisions,
            chunkUs: stretch.chunkFraction * windowUs,
            firstChunk: stretch.firstChunk,
            endChunk: stretch.endChunk,
            widthPx: stretch.widthPx,
            edgeLeadUs: slackUs,
          })
        : unmeasuredView,
    [index, shown.startUs, shown.endUs, windowUs, divisions, stretch, slackUs],
  );

  const chunkProps = (control: Control, chunk: Chunk): LaneChunkProps => ({
    lane: index.lanes[control],
    devices: index.devices,
    chunkKey: chunk.key,
    from: chunk.from,
    to: chunk.to,
    closed: chunk.closed,
    edgesFrom: chunk.edgesFrom,
    edgesTo: chunk.edgesTo,
    windowStart: shown.startUs,
    windowEnd: shown.endUs,
    slackUs,
  });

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
              {lane.carried.map((span) => (
                <SpanMark key={`c${span.id}`} {...span} windowStart={shown.startUs} windowUs={windowUs} />
              ))}
              {view.chunks.map((chunk) => (
                <LaneChunk key={chunk.key} {...chunkProps(lane.control, chunk)} />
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
