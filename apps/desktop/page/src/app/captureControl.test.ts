// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { idleStatus, withoutAnalog } from '../test/status';
import { analogRemedy, captureButtonState, captureHint, keyboardTileTitle } from './captureControl';

describe('analogRemedy', () => {
  it.each([
    { state: 'RESTART_REQUIRED' as const, label: 'Restart required', action: 'Restart tovrin', hint: 'Restart tovrin to continue' },
    { state: 'PLUGIN_MISSING' as const, label: 'SDK required', action: 'Reinstall SDK', hint: 'Reinstall SDK to continue' },
    { state: 'NO_DEVICE' as const, label: 'No analog input', action: null, hint: 'No analog input' },
    { state: { FAILED: 'The SDK failed.' }, label: 'Analog unavailable', action: null, hint: 'Analog unavailable' },
    { state: { INCOMPATIBLE: 'Too old.' }, label: 'Analog unavailable', action: null, hint: 'Analog unavailable' },
    { state: 'NOT_INSTALLED' as const, label: 'SDK required', action: 'Install SDK', hint: 'Install SDK to continue' },
    { state: null, label: 'SDK required', action: 'Install SDK', hint: 'Install SDK to continue' },
  ])('$state: $label', ({ state, label, action, hint }) => {
    const remedy = analogRemedy(withoutAnalog(state), true);
    expect(remedy).toMatchObject({ label, action });
    expect(captureHint(remedy)).toBe(hint);
  });

  it.each([
    { name: 'outside the shell', status: withoutAnalog('NOT_INSTALLED'), native: false },
    { name: 'before any status', status: null, native: true },
    { name: 'without a keyboard', status: withoutAnalog('NOT_INSTALLED', null, { keyboards: 0 }), native: true },
    { name: 'with a polled analog keyboard, whatever the state', status: idleStatus({}, { state: 'NO_DEVICE' }), native: true },
  ])('is none $name', ({ status, native }) => {
    expect(analogRemedy(status, native)).toBeNull();
    expect(captureHint(null)).toBeNull();
  });

  it('titles the keyboard tile with the reason, else the label, else nothing', () => {
    const reasoned = withoutAnalog('NO_DEVICE', 'Connect an analog keyboard to measure key travel.');
    expect(keyboardTileTitle(reasoned, analogRemedy(reasoned, true))).toBe('Connect an analog keyboard to measure key travel.');
    const bare = withoutAnalog('NO_DEVICE');
    expect(keyboardTileTitle(bare, analogRemedy(bare, true))).toBe('No analog input');
    expect(keyboardTileTitle(idleStatus(), null)).toBe('');
  });
});

describe('captureButtonState', () => {
  const noRemedy = null;
  it.each([
    { name: 'outside the shell', status: idleStatus(), native: false, busy: false, remedy: noRemedy, text: 'Start Capture', enabled: false },
    { name: 'before any status', status: null, native: true, busy: false, remedy: noRemedy, text: 'Start Capture', enabled: false },
    { name: 'idle and ready', status: idleStatus(), native: true, busy: false, remedy: noRemedy, text: 'Start Capture', enabled: true },
    { name: 'idle without a mouse', status: idleStatus({ mice: 0 }), native: true, busy: false, remedy: noRemedy, text: 'Start Capture', enabled: false },
    { name: 'idle without a keyboard', status: idleStatus({ keyboards: 0 }), native: true, busy: false, remedy: noRemedy, text: 'Start Capture', enabled: false },
    { name: 'idle with the receiver down', status: idleStatus({ receiverReady: false }), native: true, busy: false, remedy: noRemedy, text: 'Start Capture', enabled: false },
    {
      name: 'idle with a remedy',
      status: withoutAnalog('NO_DEVICE'),
      native: true,
      busy: false,
      remedy: analogRemedy(withoutAnalog('NO_DEVICE'), true),
      text: 'Start Capture',
      enabled: false,
    },
    { name: 'starting or stopping', status: idleStatus({ recording: true }), native: true, busy: true, remedy: noRemedy, text: 'Please wait…', enabled: false },
    { name: 'recording without a mouse', status: idleStatus({ recording: true, hasSession: true, mice: 0 }), native: true, busy: false, remedy: noRemedy, text: 'Stop Capture', enabled: true },
    { name: 'holding a stopped recording', status: idleStatus({ hasSession: true, limitReached: true }), native: true, busy: false, remedy: noRemedy, text: 'View capture', enabled: true },
  ])('$name', ({ status, native, busy, remedy, text, enabled }) => {
    expect(captureButtonState(status, native, busy, remedy)).toMatchObject({ text, enabled });
  });
});
