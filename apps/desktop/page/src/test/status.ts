import type { CaptureStatus } from '../types';

/// A status of an idle engine with one analog keyboard and one mouse; `changes` adjusts it, and
/// `analog` adjusts its analog part.
export function idleStatus(changes: Partial<CaptureStatus> = {}, analog: Partial<CaptureStatus['analog']> = {}): CaptureStatus {
  const base: CaptureStatus = {
    recording: false,
    hasSession: false,
    elapsedUs: 0,
    limitUs: 2_700_000_000,
    limitReached: false,
    eventCount: 0,
    capacity: 250_000,
    keyboards: 1,
    keyboardNames: ['Wooting 60HE+'],
    keyboardUsbIds: ['VID_31E3&PID_1312'],
    mice: 1,
    receiverReady: true,
    error: null,
    diagnostics: {},
    adapter: null,
    analog: {
      capability: 'POLLED_ANALOG',
      reason: null,
      state: null,
      devices: 1,
      keyboardName: 'Wooting 60HE+',
      sampleCount: 0,
      capacity: 1_000_000,
      travelUnit: 'NORMALIZED',
      diagnostics: {},
    },
    sessionDirectory: null,
    storageError: null,
  };
  return { ...base, ...changes, analog: { ...base.analog, ...(changes.analog ?? {}), ...analog } };
}

/// The same engine without an analog keyboard ready, in the given SDK state.
export function withoutAnalog(state: CaptureStatus['analog']['state'], reason: string | null = null, changes: Partial<CaptureStatus> = {}): CaptureStatus {
  return idleStatus(changes, { capability: 'UNSUPPORTED', state, reason, devices: 0, keyboardName: null, travelUnit: null });
}
