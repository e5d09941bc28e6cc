import * as ScrollArea from '@radix-ui/react-scroll-area';
import { useRef, useState } from 'react';
import type { CaptureListEntry } from '../types';
import { Icon } from '../widgets/Icon';
import { InfoTip } from '../widgets/InfoTip';
import { ScrollEnd } from '../widgets/ScrollEnd';
import { formatCaptureLength, formatCaptureWhen, formatCount, gameLabel } from './captureFormat';

// Scroll bars stay this long after the list stops moving.
const scrollBarHideMs = 900;

interface CapturesPageProps {
  captures: CaptureListEntry[];
  busy: boolean;
  error: string;
  openingId: string | null;
  onOpen: (id: string) => void;
}

export function CapturesPage({ captures, busy, error, openingId, onOpen }: CapturesPageProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const [moreBelow, setMoreBelow] = useState(false);
  const now = new Date();
  return (
    <section className="panel captures-panel" aria-label="Recent captures">
      <div className="captures-heading">
        <h2 className="section-label">Recent captures</h2>
        <InfoTip id="capture-list-note" text="tovrin keeps your 20 most recent captures. Older ones are deleted." />
        {busy && <span className="muted capture-note">Reading…</span>}
      </div>
      {error !== '' && <p className="error capture-note">{error}</p>}
      {error === '' && !busy && captures.length === 0 && (
        <div className="captures-empty">
          <Icon name="capture" size={40} />
          <h3>No captures yet</h3>
          <p>A capture saves itself as it records. Start one from the dashboard and it will be here when it ends.</p>
        </div>
      )}
      {captures.length > 0 && (
        <>
          <div className="capture-head">
            <span>When</span>
            <span>
              Length <InfoTip id="capture-length-note" text="How long the capture ran." />
            </span>
            <span>Game</span>
            <span className="capture-edges">
              Edges <InfoTip id="capture-edges-note" text="Presses and releases recorded." />
            </span>
            <span className="capture-depth-head">
              Depth <InfoTip id="capture-depth-note" text="Readings of how far keys were pressed." />
            </span>
            <span />
          </div>
          <ScrollArea.Root className={moreBelow ? 'capture-scroll has-more' : 'capture-scroll'} type="scroll" scrollHideDelay={scrollBarHideMs}>
            <ScrollArea.Viewport className="capture-viewport" ref={viewport} tabIndex={0} aria-label="Saved captures">
              {captures.map((entry) => {
                const when = formatCaptureWhen(entry.startedEpochS, now);
                return (
                  <button
                    key={entry.id}
                    type="button"
                    className="capture-row"
                    aria-label={`Open capture from ${when}`}
                    disabled={openingId !== null}
                    onClick={() => onOpen(entry.id)}
                  >
                    <span className="capture-when">{when}</span>
                    <span className="capture-length numeric">{formatCaptureLength(entry.durationUs)}</span>
                    <span className="capture-game">{gameLabel(entry.game)}</span>
                    <span className="capture-edges numeric">{formatCount(entry.eventCount)}</span>
                    {entry.analog ? (
                      <span className="capture-depth numeric">{formatCount(entry.sampleCount)}</span>
                    ) : (
                      <span className="capture-depth-none muted">None</span>
                    )}
                    <span className="capture-status">
                      {!entry.complete && <span className="capture-interrupted">Interrupted</span>}
                    </span>
                  </button>
                );
              })}
              <ScrollEnd area={viewport} onMoreBelow={setMoreBelow} />
            </ScrollArea.Viewport>
            <ScrollArea.Scrollbar className="scroll-bar" orientation="vertical">
              <ScrollArea.Thumb className="scroll-thumb" />
            </ScrollArea.Scrollbar>
          </ScrollArea.Root>
        </>
      )}
    </section>
  );
}
