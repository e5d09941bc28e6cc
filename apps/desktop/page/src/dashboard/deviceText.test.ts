// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { idleStatus, withoutAnalog } from '../test/status';
import { captureWasDisturbed, deviceStatusText, keyboardLabel } from './deviceText';

describe('keyboardLabel', () => {
  const named = (keyboardNames: string[], keyboardName: string | null = null) =>
    idleStatus({ keyboardNames }, { keyboardName });
  it.each([
    { names: ['Generic USB Keyboard', 'Razer Huntsman V2 Analog'], label: 'Razer Huntsman V2 Analog' },
    { names: ['RazerBlade', 'Akko 3068'], label: 'Akko 3068' },
    { names: ['Generic USB Keyboard', 'wooting two he'], label: 'wooting two he' },
    { names: ['Keychron_K2', 'NuPhy-Air75'], label: 'NuPhy-Air75' },
    { names: ['Lemokey', 'MonsGeek M1'], label: 'Lemokey' },
    { names: ['Some Keyboard', 'Other Keyboard'], label: 'Some Keyboard' },
    { names: [], label: 'Keyboard Input' },
  ])('$names gives $label', ({ names, label }) => {
    expect(keyboardLabel(named(names))).toBe(label);
  });

  it('prefers the analog keyboard name, also an empty one', () => {
    expect(keyboardLabel(named(['Razer Huntsman'], 'Wooting 80HE'))).toBe('Wooting 80HE');
    expect(keyboardLabel(named(['Razer Huntsman'], ''))).toBe('');
  });

  it('reads no status as no keyboards', () => {
    expect(keyboardLabel(null)).toBe('Keyboard Input');
  });
});

describe('deviceStatusText', () => {
  it.each([
    { count: 1, native: false, hasStatus: true, text: 'Desktop required' },
    { count: undefined, native: true, hasStatus: false, text: 'Checking…' },
    { count: 2, native: true, hasStatus: true, text: 'Connected' },
    { count: 0, native: true, hasStatus: true, text: 'Disconnected' },
  ])('$text', ({ count, native, hasStatus, text }) => {
    expect(deviceStatusText(count, native, hasStatus)).toBe(text);
  });
});

describe('captureWasDisturbed', () => {
  it.each([
    { diagnostics: { readErrors: 1 }, disturbed: true },
    { diagnostics: { timestampRegressions: 2 }, disturbed: true },
    { diagnostics: { deviceRemovals: 1 }, disturbed: true },
    { diagnostics: { delayedEvents: 3 }, disturbed: true },
    { diagnostics: { droppedEvents: 5, readErrors: 0, timestampRegressions: 0, deviceRemovals: 0, delayedEvents: 0 }, disturbed: false },
    { diagnostics: {}, disturbed: false },
  ])('$diagnostics', ({ diagnostics, disturbed }) => {
    expect(captureWasDisturbed(diagnostics)).toBe(disturbed);
  });

  it('is not affected by the live status', () => {
    expect(captureWasDisturbed(withoutAnalog('NO_DEVICE').diagnostics)).toBe(false);
  });
});
