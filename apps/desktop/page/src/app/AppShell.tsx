import { useState } from 'react';
import { failureText, native, windowOperation, type WindowOperation } from '../bridge';
import { CaptureNotice } from '../dashboard/CaptureNotice';
import { Dashboard } from '../dashboard/Dashboard';
import { keyboardLabel } from '../dashboard/deviceText';
import { CapturesPage } from '../pages/CapturesPage';
import { KeyboardPage } from '../pages/KeyboardPage';
import { SettingsPage, type SettingsCategory } from '../pages/SettingsPage';
import { Icon, type IconName } from '../widgets/Icon';
import { Alerts } from './Alerts';
import { DrawingBoundary } from './DrawingBoundary';
import type { AppActions, AppState } from './AppState';
import { analogRemedy } from './captureControl';

export type PageName = 'Dashboard' | 'Captures' | 'Keyboard' | 'Settings';

const pageIcons: Record<PageName, IconName> = {
  Dashboard: 'dashboard',
  Captures: 'capture',
  Keyboard: 'keyboard',
  Settings: 'settings',
};
const mainPages: PageName[] = ['Dashboard', 'Captures', 'Keyboard'];

const windowButtons: { operation: WindowOperation; label: string; icon: IconName; className: string }[] = [
  { operation: 'minimize', label: 'Minimize window', icon: 'minimize', className: 'window-action' },
  { operation: 'toggle_maximize', label: 'Maximize or restore window', icon: 'maximize', className: 'window-action' },
  { operation: 'close', label: 'Close window', icon: 'close', className: 'window-action close-window' },
];

interface AppShellProps {
  state: AppState;
  actions: AppActions;
}

export function AppShell({ state, actions }: AppShellProps) {
  const [page, setPage] = useState<PageName>('Dashboard');
  const [settingsCategory, setSettingsCategory] = useState<SettingsCategory>('General');
  // The last failure of a window button, an opener call or the remedy; it stays shown.
  const [shellError, setShellError] = useState('');
  const remedy = analogRemedy(state.status, native);
  const reportFailure = (call: Promise<unknown>) => {
    call.catch((failure: unknown) => setShellError(failureText(failure)));
  };

  const navItem = (name: PageName) => {
    const selected = page === name;
    return (
      <button
        key={name}
        type="button"
        className={selected ? 'nav-item selected' : 'nav-item'}
        aria-label={name}
        aria-current={selected ? 'page' : undefined}
        onClick={() => setPage(name)}
      >
        <Icon name={pageIcons[name]} size={20} />
        <span className="nav-label">{name}</span>
      </button>
    );
  };

  let content;
  switch (page) {
    case 'Dashboard':
      content = (
        <Dashboard
          state={state}
          actions={actions}
          remedy={remedy}
          onRemedy={() => reportFailure(actions.runRemedy())}
          onOpenAccount={() => {
            setSettingsCategory('Account');
            setPage('Settings');
          }}
        />
      );
      break;
    case 'Captures':
      content = (
        <CapturesPage
          captures={state.captures}
          busy={state.capturesBusy}
          error={state.capturesError}
          openingId={state.openingCapture}
          onOpen={(id) => {
            setPage('Dashboard');
            void actions.openCapture(id);
          }}
        />
      );
      break;
    case 'Keyboard':
      content = (
        <KeyboardPage
          status={state.status}
          native={native}
          keyboardLabel={keyboardLabel(state.status)}
          remedy={remedy}
          onOpenLicense={() => reportFailure(actions.openSdkLicence())}
        />
      );
      break;
    case 'Settings':
      content = (
        <SettingsPage
          native={native}
          category={settingsCategory}
          setCategory={setSettingsCategory}
          version={state.version}
          game={state.game}
          setGame={actions.setGameChoice}
          gameLocked={state.status?.recording === true || state.status?.hasSession === true || state.busy}
          account={state.account}
          accountBusy={state.accountBusy}
          accountError={state.accountError}
          onSignIn={(email, password) => void actions.signIn(email, password)}
          onSignUp={(email, password) => void actions.signUp(email, password)}
          onSignOut={() => void actions.signOut()}
        />
      );
      break;
  }

  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="brand" data-tovrin-drag-region="">
          <button type="button" className="wordmark" aria-label="tovrin dashboard" onClick={() => setPage('Dashboard')}>
            tovri<span className="wordmark-accent">n</span>
          </button>
        </div>
        <nav className="main-nav" aria-label="Main navigation">
          {mainPages.map(navItem)}
        </nav>
        {state.version !== '' && <p className="app-version">v{state.version}</p>}
        <nav className="sidebar-foot" aria-label="Settings">
          {navItem('Settings')}
        </nav>
      </aside>
      <div className="main-shell">
        <header className="titlebar" data-tovrin-drag-region="">
          <div className="titlebar-actions">
            {native && (
              <div className="window-actions">
                {windowButtons.map((button) => (
                  <button
                    key={button.operation}
                    type="button"
                    className={button.className}
                    aria-label={button.label}
                    onClick={() => reportFailure(windowOperation(button.operation))}
                  >
                    <Icon name={button.icon} size={18} />
                  </button>
                ))}
              </div>
            )}
          </div>
        </header>
        <main
          className={page === 'Dashboard' ? 'workspace is-dashboard' : 'workspace'}
          id="main-content"
          aria-label={page}
        >
          <h1 className="sr-only">{page}</h1>
          <Alerts texts={[state.error, state.connectionError, shellError, state.status?.storageError ?? '']} />
          <CaptureNotice session={state.session} />
          <DrawingBoundary
            key={page}
            resetOn={[state.session, state.analysis, state.captures, state.account]}
            fallback={(failure) => (
              <p className="notice error" role="alert">
                {`The ${page} page could not be drawn: ${failure}`}
              </p>
            )}
          >
            {content}
          </DrawingBoundary>
        </main>
      </div>
    </div>
  );
}
