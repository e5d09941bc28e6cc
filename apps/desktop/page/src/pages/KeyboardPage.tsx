import { settingGroups } from '../analysis/settingLabels';
import type { AnalogRemedy } from '../app/captureControl';
import { sdkSourceAddress } from '../app/captureControl';
import type { CaptureStatus } from '../types';
import { Icon } from '../widgets/Icon';
import { InfoTip } from '../widgets/InfoTip';

interface KeyboardPageProps {
  status: CaptureStatus | null;
  native: boolean;
  keyboardLabel: string;
  remedy: AnalogRemedy | null;
  onOpenLicense: () => void;
}

export function keyboardStatusText(status: CaptureStatus | null, native: boolean, remedy: AnalogRemedy | null): string {
  if (!native) return 'Desktop required';
  if (remedy) return remedy.label;
  return status && status.keyboards !== 0 ? 'Connected' : 'Disconnected';
}

/// The rate the analog reader was asked to poll at, when it polls; none otherwise.
export function pollingHz(status: CaptureStatus | null): number | null {
  if (status?.analog?.capability !== 'POLLED_ANALOG') return null;
  const interval = status.analog.diagnostics?.requestedIntervalUs;
  if (typeof interval !== 'number' || interval === 0) return null;
  return Math.round(1_000_000 / interval);
}

export function KeyboardPage({ status, native, keyboardLabel, remedy, onOpenLicense }: KeyboardPageProps) {
  const dot = remedy ? 'status-dot partial' : status && status.keyboards !== 0 ? 'status-dot online' : 'status-dot';
  const measuring = status?.analog?.capability === 'POLLED_ANALOG';
  const hz = pollingHz(status);
  return (
    <div className="keyboard-page">
      <section className="panel keyboard-identity" aria-label="Keyboard">
        <Icon name="keyboard" size={40} />
        <div>
          <h2>{native ? keyboardLabel : 'Keyboard'}</h2>
          <p className="keyboard-status">
            <span className={dot} />
            {keyboardStatusText(status, native, remedy)}
          </p>
        </div>
        <dl className="keyboard-facts">
          <div>
            <dt>
              Depth{' '}
              <InfoTip
                id="keyboard-depth-note"
                text="Whether tovrin can read how far each key is pressed, not just when it is down."
              />
            </dt>
            <dd className={measuring ? 'capture-depth' : 'muted'}>{measuring ? 'Measuring' : 'Not measured'}</dd>
          </div>
          <div>
            <dt>Polling</dt>
            <dd className={hz === null ? 'muted' : 'numeric'}>{hz === null ? '—' : `${hz} Hz`}</dd>
          </div>
        </dl>
      </section>
      <section className="panel keyboard-settings" aria-label="Adjustable settings">
        <h2 className="section-label">
          Settings tovrin can recommend{' '}
          <InfoTip
            id="keyboard-settings-note"
            text="Everything tovrin may ever suggest changing. Which of these your keyboard offers depends on its model and software."
          />
        </h2>
        {settingGroups.map((group) => (
          <div className="setting-group" key={group.name}>
            <h3>{group.name}</h3>
            <ul>
              {group.labels.map((label) => (
                <li key={label}>{label}</li>
              ))}
            </ul>
          </div>
        ))}
      </section>
      <section className="panel keyboard-licence" aria-label="Analog SDK licence">
        <h2 className="section-label">Analog SDK</h2>
        <dl className="keyboard-facts">
          <div>
            <dt>Component</dt>
            <dd>Wooting Analog SDK v0.9.1</dd>
          </div>
          <div>
            <dt>Licence</dt>
            <dd>MPL-2.0</dd>
          </div>
          <div>
            <dt>Source</dt>
            <dd className="keyboard-source">{sdkSourceAddress.replace(/^https?:\/\//, '')}</dd>
          </div>
        </dl>
        <button type="button" className="link-button" onClick={onOpenLicense}>
          Read the licence
        </button>
      </section>
    </div>
  );
}
