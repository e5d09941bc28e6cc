import type { AnalogRemedy } from '../app/captureControl';
import { keyboardTileTitle } from '../app/captureControl';
import type { CaptureStatus } from '../types';
import { Icon } from '../widgets/Icon';
import { deviceStatusText, keyboardLabel } from './deviceText';

interface DeviceTilesProps {
  status: CaptureStatus | null;
  native: boolean;
  remedy: AnalogRemedy | null;
}

export function DeviceTiles({ status, native, remedy }: DeviceTilesProps) {
  const keyboards = status?.keyboards ?? 0;
  const mice = status?.mice ?? 0;
  const keyboardDot = remedy ? 'status-dot partial' : keyboards !== 0 ? 'status-dot online' : 'status-dot';
  const title = keyboardTileTitle(status, remedy);
  return (
    <section className="device-section" aria-label="Input devices">
      <div className="device-grid">
        <div className="device-tile" title={title || undefined}>
          <Icon name="keyboard" size={44} />
          <div className="device-text">
            <h2 className="device-name">{keyboardLabel(status)}</h2>
            <p className="device-status">
              <span className={keyboardDot} />
              {remedy ? remedy.label : deviceStatusText(status?.keyboards, native, status !== null)}
            </p>
          </div>
        </div>
        <div className="device-tile">
          <Icon name="mouse" size={42} />
          <div className="device-text">
            <h2 className="device-name">Mouse Input</h2>
            <p className="device-status">
              <span className={mice !== 0 ? 'status-dot online' : 'status-dot'} />
              {deviceStatusText(status?.mice, native, status !== null)}
            </p>
          </div>
        </div>
      </div>
    </section>
  );
}
