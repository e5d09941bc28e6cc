import { captureButtonState, captureHint, sdkNoticeText, type AnalogRemedy } from '../app/captureControl';
import { native } from '../bridge';
import type { CaptureStatus } from '../types';
import { CursorTip } from '../widgets/CursorTip';
import { Icon } from '../widgets/Icon';
import { InfoTip } from '../widgets/InfoTip';

interface CaptureActionProps {
  status: CaptureStatus | null;
  busy: boolean;
  remedy: AnalogRemedy | null;
  onToggle: () => void;
  onRemedy: () => void;
}

export function CaptureAction({ status, busy, remedy, onToggle, onRemedy }: CaptureActionProps) {
  const button = captureButtonState(status, native, busy, remedy);
  const hint = captureHint(remedy);
  return (
    <section className="capture-action" aria-label="Capture">
      <CursorTip text={hint} id="capture-hint">
        <button
          type="button"
          className="capture-button"
          disabled={!button.enabled}
          aria-describedby={hint ? 'capture-hint' : undefined}
          onClick={onToggle}
        >
          <Icon name={status?.recording ? 'stop' : 'capture'} size={32} />
          <span>{button.text}</span>
        </button>
      </CursorTip>
      {remedy?.action && (
        <button type="button" className="install-button" onClick={onRemedy}>
          {remedy.action}
          <InfoTip id="sdk-notice" text={sdkNoticeText} />
        </button>
      )}
    </section>
  );
}
