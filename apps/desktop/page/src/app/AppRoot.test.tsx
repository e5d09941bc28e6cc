import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetMockHost, type MockHost } from '../test/mockHost';
import { idleStatus, withoutAnalog } from '../test/status';
import type { CaptureStatus, FinishedCapture } from '../types';
import { AppRoot, releaseAfterMs } from './AppRoot';

const capture: FinishedCapture = {
  game: 'cs2',
  durationUs: 3_000_000,
  events: [
    { timestampUs: 1_000_000, sequence: 0, deviceId: 1, kind: 'input', control: 'A', pressed: true, source: 'windows_raw_input' },
    { timestampUs: 2_000_000, sequence: 1, deviceId: 1, kind: 'input', control: 'A', pressed: false, source: 'windows_raw_input' },
  ],
  diagnostics: { readErrors: 0, timestampRegressions: 0, deviceRemovals: 0, delayedEvents: 0 },
  transitionIntervals: null,
  analog: null,
  summary: null,
};

let host: MockHost;

beforeEach(() => {
  vi.useFakeTimers();
  host = resetMockHost()
    .answer('analysis_timings', [])
    .answer('account', { signedIn: false, email: null, configured: true })
    .answer('preferences', { game: 'valorant', autoUpdateCheck: true, gameChosen: false })
    .answer('app_version', '0.1.20')
    .answer('recent_captures', []);
});
afterEach(() => vi.useRealTimers());

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function answerPoll(status: CaptureStatus) {
  const [poll] = host.pending('capture_status');
  expect(poll, 'a status request is outstanding').toBeDefined();
  poll!.resolve(status);
  await settle();
}

async function failPoll(text: string) {
  host.pending('capture_status')[0]!.reject(text);
  await settle();
}

async function answer(name: string, value: unknown) {
  const [call] = host.pending(name);
  expect(call, `a ${name} call is outstanding`).toBeDefined();
  call!.resolve(value);
  await settle();
}

async function fail(name: string, text: string) {
  host.pending(name)[0]!.reject(text);
  await settle();
}

async function start(status: CaptureStatus = idleStatus()) {
  render(<AppRoot />);
  await settle();
  await answerPoll(status);
}

const captureButton = () => document.querySelector<HTMLButtonElement>('.capture-button')!;
const press = async (element: Element) => {
  fireEvent.click(element);
  await settle();
};
const alerts = () => screen.queryAllByRole('alert').map((alert) => alert.textContent);
const keyboardName = () => document.querySelector('.device-tile .device-name')!.textContent;

describe('start-up', () => {
  it('asks in order without waiting and opens the newest complete capture', async () => {
    host.answer('recent_captures', [
      { id: 'session-30', startedEpochS: 30, complete: false },
      { id: 'session-20', startedEpochS: 20, complete: true },
      { id: 'session-10', startedEpochS: 10, complete: true },
    ]);
    render(<AppRoot />);
    await settle();
    expect(host.names()).toEqual([
      'analysis_timings',
      'capture_status',
      'account',
      'preferences',
      'app_version',
      'recent_captures',
      'open_capture',
    ]);
    expect(host.pending('open_capture')[0]!.args).toEqual({ id: 'session-20' });
    await answer('open_capture', capture);
    expect(screen.getByRole('img').getAttribute('aria-label')).toMatch(/^Recorded WASD and M1 from 0 to 5 seconds\./);
    expect(screen.getByText('v0.1.20')).toBeDefined();
  });

  it('shows nothing when the newest capture cannot be read', async () => {
    host.answer('recent_captures', [{ id: 'session-20', complete: true }]);
    render(<AppRoot />);
    await settle();
    await answer('open_capture', { ...capture, game: 'quake' });
    expect(alerts()).toEqual([]);
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe('Empty WASD and M1 timeline. No input recorded.');
  });

  it('shows the devices as being checked until the first status, then by the status', async () => {
    render(<AppRoot />);
    await settle();
    expect(screen.getAllByText('Checking…')).toHaveLength(2);
    expect(captureButton().disabled).toBe(true);
    await answerPoll(idleStatus({ mice: 0 }));
    expect([...document.querySelectorAll('.device-status')].map((line) => line.textContent)).toEqual(['Connected', 'Disconnected']);
    expect(captureButton().disabled).toBe(true);
  });

  it('shows the capture list as being read until the first list arrives, then the list', async () => {
    host = resetMockHost()
      .answer('analysis_timings', [])
      .answer('account', { signedIn: false, email: null, configured: true })
      .answer('preferences', { game: 'valorant', autoUpdateCheck: true, gameChosen: false })
      .answer('app_version', '0.1.20');
    await start();
    await press(screen.getByRole('button', { name: 'Captures' }));
    expect(screen.getByText('Reading…')).toBeDefined();
    expect(screen.queryByText('No captures yet')).toBeNull();
    await answer('recent_captures', []);
    expect(screen.queryByText('Reading…')).toBeNull();
    expect(screen.getByText('No captures yet')).toBeDefined();
  });
});

describe('the status poll', () => {
  it('asks again 500 ms after each answer, one request at a time', async () => {
    await start();
    await wait(499);
    expect(host.count('capture_status')).toBe(1);
    await wait(1);
    expect(host.count('capture_status')).toBe(2);
    await wait(5000);
    expect(host.count('capture_status')).toBe(2);
    await failPoll('Native state unavailable.');
    expect(alerts()).toEqual(['Native state unavailable.']);
    await wait(500);
    await answerPoll(idleStatus());
    expect(alerts()).toEqual([]);
  });

  it('drops an answer sent before a start began, and takes the start\'s own status', async () => {
    await start();
    await wait(500);
    await press(captureButton());
    expect(host.pending('start_capture')[0]!.args).toEqual({ game: 'valorant' });
    await answerPoll(idleStatus({ error: 'Stale error.', keyboardNames: ['Old'] }, { keyboardName: null }));
    expect(alerts()).toEqual([]);
    expect(keyboardName()).toBe('Wooting 60HE+');
    await answer('start_capture', null);
    await answerPoll(idleStatus({ recording: true, hasSession: true, keyboardNames: ['Razer Huntsman'] }, { keyboardName: null }));
    expect(keyboardName()).toBe('Razer Huntsman');
    expect(captureButton().textContent).toBe('Stop Capture');
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe('Timeline hidden during recording.');
  });

  it.each([
    { name: 'sent before the stop and answered after it', pollDuringStop: false },
    { name: 'sent during the stop and answered after it', pollDuringStop: true },
  ])('drops an answer $name', async ({ pollDuringStop }) => {
    await start(idleStatus({ recording: true, hasSession: true }));
    if (!pollDuringStop) await wait(500);
    await press(captureButton());
    expect(captureButton().textContent).toBe('Please wait…');
    if (pollDuringStop) await wait(500);
    expect(host.pending('capture_status')).toHaveLength(1);
    await answer('stop_capture', capture);
    await answerPoll(idleStatus({ recording: true, hasSession: true, error: 'Stale error.' }));
    expect(alerts()).toEqual([]);
    expect(host.count('recent_captures')).toBe(2);
    expect(screen.getByRole('img').getAttribute('aria-label')).toMatch(/^Recorded WASD and M1/);
  });

  it('drops an answer sent and answered while a start runs', async () => {
    await start();
    await press(captureButton());
    await wait(500);
    await answerPoll(idleStatus({ error: 'Stale error.' }));
    expect(alerts()).toEqual([]);
  });

  it('shows a poll failure that arrives while a start runs', async () => {
    await start();
    await press(captureButton());
    await wait(500);
    await failPoll('Native state unavailable.');
    expect(alerts()).toEqual(['Native state unavailable.']);
  });

  it('collects a recording stopped by the limit once, and polls again only after the stop', async () => {
    await start(idleStatus({ hasSession: true, limitReached: true, elapsedUs: 2_700_000_000 }));
    expect(host.count('stop_capture')).toBe(1);
    expect(captureButton().textContent).toBe('Please wait…');
    await wait(3000);
    expect(host.count('stop_capture')).toBe(1);
    expect(host.count('capture_status')).toBe(1);
    await fail('stop_capture', 'Session file could not be completed: disk full.');
    expect(alerts()).toEqual(['Session file could not be completed: disk full.']);
    await wait(499);
    expect(host.count('capture_status')).toBe(1);
    await wait(1);
    await answerPoll(idleStatus({ hasSession: true, limitReached: true }));
    expect(host.count('stop_capture')).toBe(2);
    await answer('stop_capture', capture);
    expect(alerts()).toEqual([]);
    await wait(500);
    expect(host.count('capture_status')).toBe(3);
  });

  it('keeps showing the engine\'s start error and never enables the button', async () => {
    host.fail('capture_status', 'tovrin could not open its input receiver.');
    render(<AppRoot />);
    await settle();
    await wait(1500);
    expect(host.count('capture_status')).toBe(4);
    expect(alerts()).toEqual(['tovrin could not open its input receiver.']);
    expect(captureButton().disabled).toBe(true);
  });
});

describe('the capture button', () => {
  it('ignores a second press while a start runs', async () => {
    await start();
    await press(captureButton());
    fireEvent.click(captureButton());
    await act(async () => {
      captureButton().disabled = false;
      captureButton().click();
    });
    expect(host.count('start_capture')).toBe(1);
  });

  it('shows a failed start and clears it at the next start', async () => {
    await start();
    await press(captureButton());
    await fail('start_capture', 'A keyboard and Mouse Input must be connected.');
    expect(alerts()).toEqual(['A keyboard and Mouse Input must be connected.']);
    expect(captureButton().textContent).toBe('Start Capture');
    await press(captureButton());
    expect(alerts()).toEqual([]);
  });

  it('shows the alerts in their order, with the capture notice after them', async () => {
    host.fail('window.minimize', 'The window cannot be minimized.');
    host.answer('recent_captures', [{ id: 'session-1', complete: true }]);
    await start(idleStatus({ error: 'Raw input registration was lost.', storageError: 'Session file could not be completed: disk full.' }));
    await answer('open_capture', { ...capture, diagnostics: { readErrors: 2 } });
    await press(screen.getByRole('button', { name: 'Minimize window' }));
    await press(captureButton());
    await fail('start_capture', 'Capture is already running.');
    expect(alerts()).toEqual([
      'Capture is already running.',
      'Raw input registration was lost.',
      'The window cannot be minimized.',
      'Session file could not be completed: disk full.',
    ]);
    const notice = document.querySelector('p.notice:not(.error)')!;
    expect(notice.textContent).toBe('Input timing was interrupted. Consider recording again.');
    expect(notice.getAttribute('role')).toBeNull();
  });
});

describe('the analog remedy', () => {
  it.each([
    { state: 'NOT_INSTALLED' as const, action: 'Install SDK' },
    { state: 'PLUGIN_MISSING' as const, action: 'Reinstall SDK' },
  ])('$action opens the shipped installer, else the release page', async ({ state, action }) => {
    await start(withoutAnalog(state));
    expect(captureButton().disabled).toBe(true);
    expect(captureButton().getAttribute('aria-describedby')).toBe('capture-hint');
    expect(document.getElementById('capture-hint')!.textContent).toBe(`${action} to continue`);
    expect(document.querySelector('.device-status')!.textContent).toBe('SDK required');
    expect(document.querySelector('.status-dot')!.className).toBe('status-dot partial');

    const remedy = screen.getByRole('button', { name: new RegExp(`^${action}`) });
    await press(remedy);
    await answer('analog_sdk_installer', '/opt/tovrin/resources/wooting_analog_sdk_v0.9.1.msi');
    expect(host.calls.at(-1)).toMatchObject({ name: 'opener.open_path', args: { path: '/opt/tovrin/resources/wooting_analog_sdk_v0.9.1.msi' } });

    await press(remedy);
    await answer('analog_sdk_installer', null);
    expect(host.calls.at(-1)).toMatchObject({
      name: 'opener.open_url',
      args: { url: 'https://github.com/WootingKb/wooting-analog-sdk/releases/latest' },
    });
    await fail('opener.open_url', 'The URL is outside the allowed scope.');
    expect(alerts()).toEqual(['The URL is outside the allowed scope.']);
  });

  it('restarts tovrin when a restart is required', async () => {
    await start(withoutAnalog('RESTART_REQUIRED'));
    await press(screen.getByRole('button', { name: /^Restart tovrin/ }));
    expect(host.names().at(-1)).toBe('restart_app');
    await fail('restart_app', 'tovrin could not restart.');
    expect(alerts()).toEqual(['tovrin could not restart.']);
  });

  it('offers no button when there is nothing to install', async () => {
    await start(withoutAnalog('NO_DEVICE', 'Connect an analog keyboard to measure key travel.'));
    expect(screen.queryByRole('button', { name: /SDK|Restart/ })).toBeNull();
    expect(document.getElementById('capture-hint')!.textContent).toBe('No analog input');
    expect(document.querySelector('.device-tile')!.getAttribute('title')).toBe('Connect an analog keyboard to measure key travel.');
    expect(captureButton().disabled).toBe(true);
  });

  it('keeps the capture button enabled with a polled analog keyboard', async () => {
    await start(idleStatus({}, { state: 'NO_DEVICE' }));
    expect(captureButton().disabled).toBe(false);
    expect(captureButton().hasAttribute('aria-describedby')).toBe(false);
    expect(document.querySelector('.device-tile')!.hasAttribute('title')).toBe(false);
  });
});

describe('a capture the page lets go of', () => {
  const releases = () => host.count('webview.release_memory');

  it.each([
    { held: true, released: 1 },
    { held: false, released: 0 },
  ])('is collected a few polls after a recording replaces it (held: $held)', async ({ held, released }) => {
    host.answer('webview.release_memory', null);
    if (held) host.answer('recent_captures', [{ id: 'session-20', startedEpochS: 20, complete: true }]);
    await start();
    if (held) await answer('open_capture', capture);
    await press(captureButton());
    await answer('start_capture', null);
    await answerPoll(idleStatus({ recording: true, hasSession: true }));
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe('Timeline hidden during recording.');
    // Not while the page may still hold it from its last drawing.
    await wait(releaseAfterMs - 1);
    expect(releases()).toBe(0);
    await wait(1);
    expect(releases()).toBe(released);
    // The recording's own capture, once stopped, replaces nothing.
    await press(captureButton());
    await answer('stop_capture', capture);
    await wait(releaseAfterMs);
    expect(releases()).toBe(released);
  });

  it('is left to the engine when another capture takes its place', async () => {
    host.answer('webview.release_memory', null).answer('recent_captures', [
      { id: 's1', startedEpochS: Date.now() / 1000, game: 'cs2', durationUs: 3e6, eventCount: 2, sampleCount: 0, complete: true, analog: false },
    ]);
    await start();
    await answer('open_capture', capture);
    await press(screen.getByRole('button', { name: 'Captures' }));
    await press(screen.getByRole('button', { name: /^Open capture from / }));
    await answer('open_capture', { ...capture, durationUs: 2_000_000 });
    await wait(releaseAfterMs);
    expect(releases()).toBe(0);
  });
});

describe('the shell around the pages', () => {
  it('names its regions and calls the window operations', async () => {
    await start();
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeDefined();
    expect(screen.getByRole('main', { name: 'Dashboard' }).id).toBe('main-content');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Dashboard');
    expect(screen.getByRole('button', { name: 'Dashboard' }).getAttribute('aria-current')).toBe('page');
    expect(document.querySelector('.brand')!.hasAttribute('data-tovrin-drag-region')).toBe(true);
    expect(document.querySelector('.titlebar')!.hasAttribute('data-tovrin-drag-region')).toBe(true);
    host.answer('window.toggle_maximize', null).answer('window.close', null);
    await press(screen.getByRole('button', { name: 'Maximize or restore window' }));
    await press(screen.getByRole('button', { name: 'Close window' }));
    expect(host.names().slice(-2)).toEqual(['window.toggle_maximize', 'window.close']);

    await press(screen.getByRole('button', { name: 'Keyboard' }));
    expect(screen.getByRole('main', { name: 'Keyboard' })).toBeDefined();
    expect(screen.getByRole('button', { name: 'Keyboard' }).className).toBe('nav-item selected');
    await press(screen.getByRole('button', { name: 'tovrin dashboard' }));
    expect(screen.getByRole('main', { name: 'Dashboard' })).toBeDefined();
  });
});

describe('the pages with live answers', () => {
  beforeEach(() => {
    host.answer('autostart_enabled', false).answer('update_status', { checked: false, available: null });
  });

  it('signs in, shows a failure in the form, and signs out', async () => {
    await start();
    await press(screen.getByRole('button', { name: 'Settings' }));
    await press(screen.getByRole('button', { name: 'Account' }));
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'ana@example.com' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'wrong' } });
    await press(screen.getByRole('button', { name: 'Sign in' }));
    expect(host.pending('sign_in')[0]!.args).toEqual({ email: 'ana@example.com', password: 'wrong' });
    expect(screen.getByRole('button', { name: 'Signing in…' })).toBeDefined();
    await fail('sign_in', 'The email address or password is wrong.');
    expect(alerts()).toEqual(['The email address or password is wrong.']);
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ana@example.com');

    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'right' } });
    await press(screen.getByRole('button', { name: 'Sign in' }));
    await answer('sign_in', { signedIn: true, email: 'ana@example.com', configured: true });
    expect(screen.getByText('Signed in')).toBeDefined();
    await press(screen.getByRole('button', { name: 'Sign out' }));
    await answer('sign_out', { signedIn: false, email: null, configured: true });
    expect(screen.getByText('Signed out')).toBeDefined();
  });

  it('opens a listed capture and shows the Dashboard; a list failure shows on the Captures page', async () => {
    host.answer('recent_captures', [{ id: 's1', startedEpochS: Date.now() / 1000, game: 'cs2', durationUs: 3e6, eventCount: 2, sampleCount: 0, complete: false, analog: false }]);
    await start();
    await press(screen.getByRole('button', { name: 'Captures' }));
    await press(screen.getByRole('button', { name: /^Open capture from / }));
    expect(screen.getByRole('main', { name: 'Dashboard' })).toBeDefined();
    expect(host.pending('open_capture').at(-1)!.args).toEqual({ id: 's1' });
  });

  it('reads the licence through the shell, or the release page when there is no file', async () => {
    await start();
    await press(screen.getByRole('button', { name: 'Keyboard' }));
    host.answer('analog_sdk_licence', null).answer('opener.open_url', null);
    await press(screen.getByRole('button', { name: 'Read the licence' }));
    expect(host.calls.at(-1)!.args).toEqual({ url: 'https://github.com/WootingKb/wooting-analog-sdk/releases/latest' });
    host.answer('analog_sdk_licence', '/opt/tovrin/LICENSE-analog-sdk.txt').fail('opener.open_path', 'No program opens text files.');
    await press(screen.getByRole('button', { name: 'Read the licence' }));
    expect(alerts()).toContain('No program opens text files.');
  });
});

describe('the analysis from the Recommendations panel', () => {
  const summary = { durationUs: 3_000_000, controls: { A: { presses: 1 } }, clicks: { total: 1 }, reversals: { count: 0 } };
  const held = {
    ...capture,
    events: [
      ...capture.events,
      { timestampUs: 1_500_000, sequence: 2, deviceId: 1, kind: 'input' as const, control: 'Mouse1' as const, pressed: true, source: 'windows_raw_input' as const },
    ],
    summary,
  };

  async function startHolding(gameChosen: boolean, game: string) {
    host
      .answer('account', { signedIn: true, email: 'ana@example.com', configured: true })
      .answer('preferences', { game, autoUpdateCheck: true, gameChosen })
      .answer('recent_captures', [{ id: 's1', startedEpochS: 1, game: 'cs2', durationUs: 3e6, eventCount: 3, sampleCount: 0, complete: true, analog: false }]);
    render(<AppRoot />);
    await settle();
    await answer('open_capture', held);
    await answerPoll(idleStatus());
  }

  it('sends the reduced capture, shows the cards and records the timing', async () => {
    await startHolding(true, 'cs2');
    await press(screen.getByRole('button', { name: 'Analyse capture' }));
    expect(screen.getByRole('progressbar', { name: 'Analysis progress' })).toBeDefined();
    await answer('installation_id', 'install-1');
    const request = host.pending('request_analysis')[0]!;
    expect(request.args.summary).toEqual(summary);
    expect(request.args.installationId).toBe('install-1');
    expect(request.args.game).toBe('cs2');
    expect((request.args.events as unknown[]).length).toBe(3);
    await answer('request_analysis', { recommendations: [{ setting: 'snappy_tappy', unit: 'mode', suggested: 3, control: 'AD' }] });
    expect(document.querySelector('.recommendation-setting')!.textContent).toBe('A / D Snappy Tappy (SOCD)');
    expect(document.querySelector('.recommendation-flag')!.textContent).toContain('Disable on CS2');
    const timing = host.pending('record_analysis_timing')[0]!;
    expect((timing.args.observation as { workload: number }).workload).toBeCloseTo((3 / 2700 + 1 / 20000 + 1 / 4000) / 4, 10);
  });

  it('shows a failed request above the body and records no timing', async () => {
    await startHolding(true, 'cs2');
    await press(screen.getByRole('button', { name: 'Analyse capture' }));
    await answer('installation_id', 'install-1');
    await fail('request_analysis', 'The analysis service could not be reached.');
    expect(alerts()).toContain('The analysis service could not be reached.');
    expect(host.count('record_analysis_timing')).toBe(0);
  });

  it('marks a missing game and sends nothing', async () => {
    await startHolding(false, 'unknown');
    await press(screen.getByRole('button', { name: 'Analyse capture' }));
    expect(document.querySelector('.analysis-game.is-missing')).not.toBeNull();
    expect(host.count('installation_id')).toBe(0);
  });
});

describe('a page whose drawing fails', () => {
  const summary = { durationUs: 3_000_000 };
  // React reports each caught failure on the console; the tests look at the window instead.
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const shellStands = () => {
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeDefined();
    for (const name of ['Minimize window', 'Maximize or restore window', 'Close window']) expect(screen.getByRole('button', { name })).toBeDefined();
    expect(document.querySelector('.titlebar')).not.toBeNull();
  };

  it.each([
    ['a suggested value that is not a number', [{ setting: 'actuation_point', unit: 'mm', suggested: '1.2', control: 'all' }]],
    ['a null item', [null]],
  ])('keeps the shell and the capture button standing for %s, and draws the panel again for the next capture', async (_name, recommendations) => {
    host
      .answer('account', { signedIn: true, email: 'ana@example.com', configured: true })
      .answer('preferences', { game: 'cs2', autoUpdateCheck: true, gameChosen: true })
      .answer('recent_captures', [{ id: 's1', startedEpochS: 1, game: 'cs2', durationUs: 3e6, eventCount: 2, sampleCount: 0, complete: true, analog: false }]);
    render(<AppRoot />);
    await settle();
    await answer('open_capture', { ...capture, summary });
    await answerPoll(idleStatus());
    await press(screen.getByRole('button', { name: 'Analyse capture' }));
    await answer('installation_id', 'install-1');
    await answer('request_analysis', { recommendations });

    shellStands();
    expect(captureButton()).not.toBeNull();
    expect(document.querySelector('.timeline')).not.toBeNull();
    expect(alerts().some((text) => text!.startsWith('The recommendations could not be drawn: '))).toBe(true);
    host.answer('window.close', null);
    await press(screen.getByRole('button', { name: 'Close window' }));
    expect(host.names().at(-1)).toBe('window.close');

    // Opening a capture clears the result, and the panel is drawn again.
    await press(screen.getByRole('button', { name: 'Captures' }));
    await press(screen.getByRole('button', { name: /^Open capture from / }));
    await answer('open_capture', { ...capture, summary });
    expect(screen.getByRole('button', { name: 'Analyse capture' })).toBeDefined();
    expect(alerts()).toEqual([]);
  });

  it('shows the failure in the page\'s place and draws the other pages', async () => {
    // An entry whose count is missing cannot be written with digit grouping.
    host.answer('recent_captures', [{ id: 's1', startedEpochS: 1, game: 'cs2', durationUs: 3e6, eventCount: null, sampleCount: 0, complete: false, analog: false }]);
    await start();
    await press(screen.getByRole('button', { name: 'Captures' }));
    shellStands();
    expect(screen.getByRole('main', { name: 'Captures' })).toBeDefined();
    expect(alerts().some((text) => text!.startsWith('The Captures page could not be drawn: '))).toBe(true);
    await press(screen.getByRole('button', { name: 'Keyboard' }));
    expect(screen.getByRole('button', { name: 'Read the licence' })).toBeDefined();
    expect(alerts()).toEqual([]);
  });
});
