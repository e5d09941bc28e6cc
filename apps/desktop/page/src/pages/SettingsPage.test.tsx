import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetMockHost, type MockHost } from '../test/mockHost';
import { SettingsPage, type SettingsCategory } from './SettingsPage';

let host: MockHost;
beforeEach(() => {
  host = resetMockHost();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function page(overrides: { native?: boolean; category?: SettingsCategory; onSignIn?: () => void; onSignUp?: () => void } = {}) {
  return render(
    <SettingsPage
      native={overrides.native ?? true}
      category={overrides.category ?? 'General'}
      setCategory={() => {}}
      version="0.1.20"
      game="cs2"
      setGame={() => {}}
      gameLocked={false}
      account={{ signedIn: false, email: null, configured: true }}
      accountBusy={false}
      accountError=""
      onSignIn={overrides.onSignIn ?? (() => {})}
      onSignUp={overrides.onSignUp ?? (() => {})}
      onSignOut={() => {}}
    />,
  );
}

const updateButton = () => screen.getByRole('button', { name: /Check for updates|Checking|Up to date|Install|Downloading|Installing/ }) as HTMLButtonElement;
const switchNamed = (name: string) => screen.getByRole('switch', { name }) as HTMLButtonElement;

describe('SettingsPage', () => {
  it('asks for its three values at once and enables the switches as they arrive', async () => {
    page();
    expect(host.names()).toEqual(['autostart_enabled', 'update_status', 'preferences']);
    expect(switchNamed('Start on boot').disabled).toBe(true);
    host.pending('autostart_enabled')[0]!.resolve(true);
    host.pending('preferences')[0]!.resolve({ game: 'cs2', autoUpdateCheck: false, gameChosen: true });
    host.pending('update_status')[0]!.resolve({ checked: true, available: '0.2.0' });
    await settle();
    expect(switchNamed('Start on boot').getAttribute('aria-checked')).toBe('true');
    expect(switchNamed('Automatically check for updates').getAttribute('aria-checked')).toBe('false');
    expect(updateButton().textContent).toBe('Install v0.2.0');
    expect(screen.getByText('v0.1.20')).toBeTruthy();
  });

  it('shows a start-on-boot failure under its switch and keeps it disabled', async () => {
    host.fail('autostart_enabled', 'The start entry could not be read.').fail('update_status', 'x').fail('preferences', 'y');
    page();
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The start entry could not be read.');
    expect(switchNamed('Start on boot').disabled).toBe(true);
  });

  it('toggles start on boot to the answered value', async () => {
    host.answer('autostart_enabled', false).answer('update_status', {}).answer('preferences', { autoUpdateCheck: true });
    page();
    await settle();
    fireEvent.click(switchNamed('Start on boot'));
    expect(host.pending('set_autostart')[0]!.args).toEqual({ enabled: true });
    host.pending('set_autostart')[0]!.resolve(true);
    await settle();
    expect(switchNamed('Start on boot').getAttribute('aria-checked')).toBe('true');
  });

  it('installs through the progress and installing events, and restores the state after a failed install', async () => {
    host.answer('autostart_enabled', false).answer('preferences', { autoUpdateCheck: true });
    page();
    host.pending('update_status')[0]!.resolve({ checked: true, available: '0.2.0' });
    await settle();
    fireEvent.click(updateButton());
    expect(updateButton().textContent).toBe('Downloading');
    expect(updateButton().disabled).toBe(true);
    act(() => void host.emit('update://progress', { downloaded: 30, total: 120 }));
    expect(updateButton().textContent).toBe('Downloading 25%');
    act(() => void host.emit('update://progress', { downloaded: 500, total: 120 }));
    expect(updateButton().textContent).toBe('Downloading 100%');
    act(() => void host.emit('update://progress', { downloaded: 5, total: null }));
    expect(updateButton().textContent).toBe('Downloading');
    act(() => void host.emit('update://installing', null));
    expect(updateButton().textContent).toBe('Installing');
    host.pending('install_update')[0]!.reject('The update could not be verified.');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The update could not be verified.');
    host.pending('update_status')[0]!.resolve({ checked: true, available: '0.2.0' });
    await settle();
    expect(updateButton().textContent).toBe('Install v0.2.0');
  });

  it('returns to unchecked after a failed check and stops listening when it goes away', async () => {
    host.answer('autostart_enabled', false).answer('update_status', { checked: false }).answer('preferences', { autoUpdateCheck: true });
    const view = page();
    await settle();
    fireEvent.click(updateButton());
    expect(updateButton().textContent).toBe('Checking');
    host.pending('check_for_update')[0]!.reject('The release list could not be read.');
    await settle();
    expect(updateButton().textContent).toBe('Check for updates');
    expect(screen.getByRole('alert').textContent).toBe('The release list could not be read.');
    view.unmount();
    await settle();
    expect(host.emit('update://progress', { downloaded: 1, total: 2 })).toBe(0);
  });

  it('outside the shell asks nothing and disables both switches and the update button', () => {
    page({ native: false });
    expect(host.names()).toEqual([]);
    expect(switchNamed('Start on boot').disabled).toBe(true);
    expect(switchNamed('Automatically check for updates').disabled).toBe(true);
    expect(updateButton().disabled).toBe(true);
  });
});

describe('AccountSection', () => {
  const fill = (email: string, password: string) => {
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: email } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
    fireEvent.click(screen.getByRole('button', { name: /^(Sign in|Create account)$/ }));
  };

  it('sends a short password when signing in and empties the password', () => {
    const onSignIn = vi.fn();
    page({ category: 'Account', onSignIn });
    fill('ana@example.com', 'abc');
    expect(onSignIn).toHaveBeenCalledWith('ana@example.com', 'abc');
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('');
  });

  it('sends an address with blanks around it as typed, from a text field that offers e-mail input', () => {
    const onSignIn = vi.fn();
    page({ category: 'Account', onSignIn });
    const field = screen.getByLabelText('Email') as HTMLInputElement;
    expect([field.type, field.inputMode, field.autocomplete]).toEqual(['text', 'email', 'username']);
    fill('  ana@example.com ', 'secret');
    expect(onSignIn).toHaveBeenCalledWith('  ana@example.com ', 'secret');
  });

  it('refuses a short password when signing up and an incomplete address in either mode', () => {
    const onSignUp = vi.fn();
    page({ category: 'Account', onSignUp });
    fireEvent.click(screen.getByRole('button', { name: 'Create an account' }));
    fill('ana@example.com', 'abc');
    expect(screen.getByRole('alert').textContent).toBe('Use at least 6 characters.');
    fill('ana@example', 'abcdef');
    expect(screen.getByRole('alert').textContent).toBe('Enter a complete email address.');
    expect(onSignUp).not.toHaveBeenCalled();
  });
});
