import { memo, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { controls, type Control, type FinishedCapture } from '../types';
import { Dropdown } from '../widgets/Dropdown';
import { Icon } from '../widgets/Icon';
import { emptyCapture } from './emptyCapture';
import type { Strip } from './drawAhead';
import { chunkMarks, indexCapture, type Chunk, type DrawnLane, type DrawnSpan, type LaneIndex, type TimelineIndex, type TimelineView } from './timelineModel';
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
import { useStrips } from './useStrips';

const laneLabels: Record<Control, string> = { W: 'W', A: 'A', S: 'S', D: 'D', Mouse1: 'M1' };
const spanHalfHeightPx = 8;
const deviceStaggerPx = 4;
// Wider than the widest edge.
const edgeSlackPx = 4;

// The end labels stay inside the axis instead of centring on its edges.
const tickClass = (k: number, divisions: number) =>
  k === 0 ? 'axis-tick numeric first' : k === divisions ? 'axis-tick numeric last' : 'axis-tick numeric';
const percent = (fraction: number) => `${fraction * 100}%`;
const px = (value: number) => `${value}px`;
const ms = (us: number) => (us / 1000).toFixed(3);

// Where the marks of a strip go: microseconds from the window's start, at so many pixels each.
interface Placement {
  windowStart: number;
  pxPerUs: number;
}

const spanTitle = ({ deviceId, state, start, end }: Pick<DrawnSpan, 'deviceId' | 'state' | 'start' | 'end'>) =>
  `Device ${deviceId} · ${state} · ${ms(start)}–${ms(end)} ms`;

// One element per span and per edge; a mark whose place did not change is not drawn again when
// the lanes scroll, only the ones that came into the drawn stretch are.
const SpanMark = memo(function SpanMark({ start, end, deviceId, deviceIndex, state, windowStart, pxPerUs }: DrawnSpan & Placement) {
  return (
    <span
      className={`input-span ${state}`}
      style={{
        left: px((start - windowStart) * pxPerUs),
        width: px((end - start) * pxPerUs),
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
  pxPerUs: number;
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

function chunkBox(from: number, contentEnd: number, { to, windowStart, windowEnd, pxPerUs, slackUs }: LaneChunkProps): ChunkBox & { style: CSSProperties } {
  const end = Math.min(windowEnd, Math.max(to, contentEnd) + slackUs);
  const usWide = Math.max(end - from, 1);
  return { from, usWide, style: { left: px((from - windowStart) * pxPerUs), width: px(usWide * pxPerUs) } };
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

// A chunk's marks are made by the browser's parser and have no script objects, but the chunk's
// own box has one, and a box taken out of the document keeps all its marks alive until the
// garbage collector takes that object. The collector runs as the script's own memory grows and
// knows nothing of the marks, so steps through a full capture pile up removed marks by the
// hundred megabytes, until the engine, past its memory limit, releases memory at once and holds
// up the page. So a removed chunk is emptied, once the frame that removed it is done: emptying it
// while it is still in the document would cost that frame a change to the document per chunk.
function emptyOnceRemoved(chunk: HTMLElement | null) {
  return () => {
    if (chunk) setTimeout(() => (chunk.textContent = ''), 0);
  };
}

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
  return <span className="mark-chunk" style={box.style} ref={emptyOnceRemoved} dangerouslySetInnerHTML={{ __html: html }} />;
});

interface LaneStripProps {
  strip: Strip;
  view: TimelineView;
  lane: DrawnLane;
  index: LaneIndex;
  devices: Map<number, number>;
  shown: boolean;
  // The lane's height, once measured.
  heightPx: number;
}

// One window's marks on one lane. A strip is a layer of its own, and one that is not shown stays
// drawn, moved out of the lane: showing it again only moves layers, and costs the engine no style,
// layout or painting of its marks. Its size is its own, in pixels, not the lane's: a box whose
// height follows its container's is laid out again, marks and all, whenever anything above it
// is, such as a new value in the From field.
const LaneStrip = memo(function LaneStrip({ strip, view, lane, index, devices, shown, heightPx }: LaneStripProps) {
  const pxPerUs = strip.trackPx / (strip.windowEnd - strip.windowStart);
  // A few pixels of time: past a chunk's end its box reaches this far, and before it its edges go
  // to the next chunk.
  const slackUs = edgeSlackPx / pxPerUs;
  const traceStyle: CSSProperties = {
    left: px((view.drawFrom - strip.windowStart) * pxPerUs),
    width: px((view.drawTo - view.drawFrom) * pxPerUs),
  };
  return (
    <div className={shown ? 'mark-strip' : 'mark-strip stowed'} style={{ width: px(strip.trackPx), ...(heightPx > 0 ? { height: px(heightPx) } : {}) }}>
      {lane.trace && <TravelTrace points={lane.trace} start={view.drawFrom} end={view.drawTo} style={traceStyle} />}
      {lane.carried.map((span) => (
        <SpanMark key={`c${span.id}`} {...span} windowStart={strip.windowStart} pxPerUs={pxPerUs} />
      ))}
      {view.chunks.map((chunk: Chunk) => (
        <LaneChunk
          key={chunk.key}
          lane={index}
          devices={devices}
          chunkKey={chunk.key}
          from={chunk.from}
          to={chunk.to}
          closed={chunk.closed}
          edgesFrom={chunk.edgesFrom}
          edgesTo={chunk.edgesTo}
          windowStart={strip.windowStart}
          windowEnd={strip.windowEnd}
          pxPerUs={pxPerUs}
          slackUs={slackUs}
        />
      ))}
    </div>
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

  // The program runs beside a game, and drawing ahead keeps a core or two busy for seconds with a
  // long capture: it waits until the user turns to the timeline (points at it, scrolls it, or
  // goes to its controls), not for a capture that was only opened, at start-up or by an automatic
  // stop while the player plays.
  const [turnedTo, setTurnedTo] = useState<{ index: TimelineIndex; turned: boolean }>({ index, turned: false });
  if (turnedTo.index !== index) setTurnedTo({ index, turned: false });
  const turned = turnedTo.index === index && turnedTo.turned;
  const turn = () => {
    if (!turned) setTurnedTo({ index, turned: true });
  };

  const body = useRef<HTMLDivElement>(null);
  const { metrics, onScroll } = useDrawnStretch(body);
  const { strips, shownKey, viewOf } = useStrips(
    index,
    metrics && { choice, from, durationUs, visiblePx: metrics.visiblePx, scrolledTo: metrics.chunk },
    edgeSlackPx,
    turned,
  );
  const shownStrip = strips.find((strip) => strip.key === shownKey);
  const gridLines = shownStrip ? viewOf(shownStrip, 0).gridLines : [];

  // Each strip sits in a box of a fixed width in pixels, one for the windows that fit the view
  // and one for the wider full capture. The lanes widen and narrow as the window goes to the
  // full capture and back, and the engine would paint again every strip drawn ahead out of sight
  // whose clip changed size with them.
  const fits = (strip: Strip) => strip.trackPx <= strip.visiblePx + 0.5;
  const wideStrips = strips.filter((strip) => !fits(strip));
  const fittingStrips = strips.filter(fits);
  const wideWidth = Math.max(0, ...wideStrips.map((strip) => strip.trackPx));
  // While the full capture is shown and scrolled along, the fitting windows' box lies far out of
  // view and the engine keeps none of its strips painted. Going to one of those windows scrolls
  // back to the start, where every strip stowed there would be painted again in the frame that
  // shows the window, a few tens of milliseconds. So they are kept far away from sight until that
  // frame is drawn, and only the strip shown is painted in it; the others come back near a couple
  // of frames later, out of sight.
  const wideShown = shownStrip !== undefined && !fits(shownStrip);
  const [fittingFar, setFittingFar] = useState(false);
  if (wideShown && !fittingFar) setFittingFar(true);
  useEffect(() => {
    if (wideShown || !fittingFar) return;
    if (typeof requestAnimationFrame !== 'function') return setFittingFar(false);
    let frame = requestAnimationFrame(() => (frame = requestAnimationFrame(() => setFittingFar(false))));
    return () => cancelAnimationFrame(frame);
  }, [wideShown, fittingFar]);
  const boxStyle: CSSProperties = metrics
    ? { width: px(metrics.visiblePx), ...(metrics.laneHeightPx > 0 ? { height: px(metrics.laneHeightPx) } : {}) }
    : {};
  const laneStrip = (c: number, control: Control) => (strip: Strip) => {
    const view = viewOf(strip, c);
    return (
      <LaneStrip
        key={strip.key}
        strip={strip}
        view={view}
        lane={view.lanes[0]!}
        index={index.lanes[control]}
        devices={index.devices}
        shown={strip.key === shownKey}
        heightPx={metrics?.laneHeightPx ?? 0}
      />
    );
  };

  const setFrom = (seconds: number) => setFromValue(clampFrom(seconds, durationUs));
  const stepping = session !== null && choice !== 'all';

  let label: string;
  if (session) label = timelineLabel(from, shown.lengthS, session.analog !== null);
  else if (capturing) label = 'Timeline hidden during recording.';
  else label = 'Empty WASD and M1 timeline. No input recorded.';

  return (
    <>
      <div className="section-heading" onPointerMove={turn} onFocus={turn}>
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
        onPointerMove={turn}
        onWheel={turn}
        onScroll={() => {
          turn();
          onScroll();
        }}
      >
        {controls.map((control, c) => (
          <div className="lane" key={control}>
            <div className="lane-label">{laneLabels[control]}</div>
            <div className="lane-track">
              {gridLines.map((k) => (
                <span key={k} className="grid-line" style={{ left: percent(k / divisions) }} />
              ))}
              <div className="strip-box" style={{ ...boxStyle, width: px(wideWidth) }}>
                {wideStrips.map(laneStrip(c, control))}
              </div>
              <div className={fittingFar ? 'strip-box far' : 'strip-box'} style={boxStyle}>
                {fittingStrips.map(laneStrip(c, control))}
              </div>
            </div>
          </div>
        ))}
        <div className="axis">
          <span className="axis-spacer" />
          <div className="axis-ticks">
            {gridLines.map((k) => (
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
