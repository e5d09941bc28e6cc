import { useEffect, useState } from 'react';
import { failureText, invoke, listen } from '../bridge';
import { games, type AccountView, type Game, type Preferences } from '../types';
import { Dropdown } from '../widgets/Dropdown';
import { AccountSection } from './AccountSection';
import { gameLabel } from './captureFormat';
import { progressState, updateButtonLabel, updateStateFrom, type DownloadProgress, type UpdateState, type UpdateStatus } from './updateState';

export type SettingsCategory = 'General' | 'Account';
const categories: SettingsCategory[] = ['General', 'Account'];

const gameOptions = games.map((game) => ({ value: game, label: gameLabel(game) }));

interface SettingsPageProps {
  native: boolean;
  category: SettingsCategory;
  setCategory: (category: SettingsCategory) => void;
  version: string;
  game: Game;
  setGame: (game: Game) => void;
  gameLocked: boolean;
  account: AccountView | null;
  accountBusy: boolean;
  accountError: string;
  onSignIn: (email: string, password: string) => void;
  onSignUp: (email: string, password: string) => void;
  onSignOut: () => void;
}

interface SwitchProps {
  label: string;
  value: boolean | null;
  disabled: boolean;
  onToggle: () => void;
}

function Switch({ label, value, disabled, onToggle }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={value === true}
      className={value === true ? 'settings-switch is-on' : 'settings-switch'}
      disabled={disabled}
      onClick={onToggle}
    />
  );
}

export function SettingsPage(props: SettingsPageProps) {
  const { native, category, setCategory, version } = props;
  const [startOnBoot, setStartOnBoot] = useState<boolean | null>(null);
  const [startOnBootError, setStartOnBootError] = useState('');
  const [update, setUpdate] = useState<UpdateState>({ kind: 'unchecked' });
  const [updateError, setUpdateError] = useState('');
  const [autoCheck, setAutoCheck] = useState<boolean | null>(null);

  useEffect(() => {
    if (!native) return;
    let mounted = true;
    invoke<boolean>('autostart_enabled').then(
      (answer) => mounted && setStartOnBoot(answer),
      (failure) => mounted && setStartOnBootError(failureText(failure)),
    );
    invoke<UpdateStatus>('update_status').then(
      (answer) => mounted && setUpdate(updateStateFrom(answer)),
      () => {},
    );
    invoke<Preferences>('preferences').then(
      (answer) => mounted && setAutoCheck(answer.autoUpdateCheck),
      () => {},
    );
    const removers = [
      listen('update://progress', (event) => mounted && setUpdate(progressState(event.payload as DownloadProgress))),
      listen('update://installing', () => mounted && setUpdate({ kind: 'installing' })),
    ];
    return () => {
      mounted = false;
      for (const remover of removers) remover.then((remove) => remove(), () => {});
    };
  }, [native]);

  const pressUpdate = () => {
    setUpdateError('');
    if (update.kind === 'available') {
      setUpdate({ kind: 'downloading', percent: null });
      invoke('install_update').catch((failure: unknown) => {
        setUpdateError(failureText(failure));
        invoke<UpdateStatus>('update_status').then(
          (answer) => setUpdate(updateStateFrom(answer)),
          () => {},
        );
      });
      return;
    }
    setUpdate({ kind: 'checking' });
    invoke<UpdateStatus>('check_for_update').then(
      (answer) => setUpdate(updateStateFrom(answer)),
      (failure) => {
        setUpdate({ kind: 'unchecked' });
        setUpdateError(failureText(failure));
      },
    );
  };

  const toggleStartOnBoot = () => {
    if (startOnBoot === null) return;
    setStartOnBootError('');
    invoke<boolean>('set_autostart', { enabled: !startOnBoot }).then(setStartOnBoot, (failure) =>
      setStartOnBootError(failureText(failure)),
    );
  };

  const toggleAutoCheck = () => {
    if (autoCheck === null) return;
    setUpdateError('');
    invoke<Preferences>('set_preferences', { preferences: { autoUpdateCheck: !autoCheck } }).then(
      (answer) => setAutoCheck(answer.autoUpdateCheck),
      (failure) => setUpdateError(failureText(failure)),
    );
  };

  const updateRunning = update.kind === 'checking' || update.kind === 'downloading' || update.kind === 'installing';

  return (
    <div className="settings-layout">
      <nav className="settings-categories" aria-label="Settings categories">
        <h2 className="section-label">Categories</h2>
        {categories.map((name) => (
          <button
            key={name}
            type="button"
            className={name === category ? 'settings-category selected' : 'settings-category'}
            aria-current={name === category ? 'page' : undefined}
            onClick={() => setCategory(name)}
          >
            {name}
          </button>
        ))}
      </nav>
      <section className="panel settings-content">
        {category === 'General' ? (
          <>
            <h2 className="settings-group">Capture</h2>
            <div className="settings-row">
              <span id="settings-game">Game</span>
              <Dropdown
                label="Game"
                value={props.game}
                disabled={props.gameLocked}
                options={gameOptions}
                onChange={(value) => props.setGame(value as Game)}
              />
            </div>
            <h2 className="settings-group">Application</h2>
            <div className="settings-row">
              <span>Start on boot</span>
              <Switch label="Start on boot" value={startOnBoot} disabled={!native || startOnBoot === null} onToggle={toggleStartOnBoot} />
            </div>
            {startOnBootError !== '' && (
              <p className="notice error" role="alert">
                {startOnBootError}
              </p>
            )}
            <h2 className="settings-group">Updates</h2>
            <div className="settings-row">
              <span>Current version</span>
              <span className="numeric">{version === '' ? '—' : `v${version}`}</span>
            </div>
            <div className="settings-row">
              <span>Check for updates</span>
              <button
                type="button"
                className={update.kind === 'available' ? 'update-button install-button' : 'update-button'}
                disabled={!native || updateRunning}
                aria-busy={updateRunning}
                onClick={pressUpdate}
              >
                {updateButtonLabel(update)}
              </button>
            </div>
            {updateError !== '' && (
              <p className="notice error" role="alert">
                {updateError}
              </p>
            )}
            <div className="settings-row">
              <span>Automatically check for updates</span>
              <Switch
                label="Automatically check for updates"
                value={autoCheck}
                disabled={!native || autoCheck === null}
                onToggle={toggleAutoCheck}
              />
            </div>
          </>
        ) : (
          <AccountSection
            account={props.account}
            busy={props.accountBusy}
            error={props.accountError}
            onSignIn={props.onSignIn}
            onSignUp={props.onSignUp}
            onSignOut={props.onSignOut}
          />
        )}
      </section>
    </div>
  );
}
