// The records the page receives from the native side, in the forms the commands answer them.

export type Game = 'unknown' | 'valorant' | 'cs2';
export const games: readonly Game[] = ['unknown', 'valorant', 'cs2'];

export type Control = 'W' | 'A' | 'S' | 'D' | 'Mouse1';
export const controls: readonly Control[] = ['W', 'A', 'S', 'D', 'Mouse1'];
export type AnalogControl = Exclude<Control, 'Mouse1'>;
export const analogControls: readonly AnalogControl[] = ['W', 'A', 'S', 'D'];

export type InputEventKind = 'input' | 'connected' | 'disconnected';

export interface InputEvent {
  timestampUs: number;
  sequence: number;
  deviceId: number;
  kind: InputEventKind;
  control: Control | null;
  pressed: boolean | null;
  source: 'windows_raw_input';
}

export interface AnalogSample {
  timestampUs: number;
  sequence: number;
  control: AnalogControl;
  value: number;
}

export interface CaptureDiagnostics {
  readErrors?: number;
  timestampRegressions?: number;
  overflow?: boolean;
  droppedEvents?: number;
  repeatsIgnored?: number;
  deviceArrivals?: number;
  deviceRemovals?: number;
  delayedEvents?: number;
  maxQueueAgeMs?: number;
  [key: string]: unknown;
}

export interface AnalogCapture {
  unit: 'NORMALIZED';
  samples: AnalogSample[];
  diagnostics: Record<string, unknown>;
}

// A capture as the page holds it: the answer of "stop_capture", or of "open_capture" once
// `parseCapture` has read it.
export interface FinishedCapture {
  game: Game;
  durationUs: number;
  events: InputEvent[];
  diagnostics: CaptureDiagnostics;
  transitionIntervals: unknown;
  analog: AnalogCapture | null;
  summary: unknown;
}

export type AnalogSdkState =
  | 'NOT_INSTALLED'
  | 'RESTART_REQUIRED'
  | 'PLUGIN_MISSING'
  | 'NO_DEVICE'
  | { INCOMPATIBLE: string }
  | { FAILED: string };

export interface AnalogStatus {
  capability: 'FULL_ANALOG' | 'POLLED_ANALOG' | 'ACTUATION_ONLY' | 'UNSUPPORTED';
  reason: string | null;
  state: AnalogSdkState | null;
  devices: number;
  keyboardName: string | null;
  sampleCount: number;
  capacity: number;
  travelUnit: 'NORMALIZED' | null;
  diagnostics: Record<string, unknown>;
}

export interface CaptureStatus {
  recording: boolean;
  hasSession: boolean;
  elapsedUs: number;
  limitUs: number;
  limitReached: boolean;
  eventCount: number;
  capacity: number;
  keyboards: number;
  keyboardNames: string[];
  keyboardUsbIds: string[];
  mice: number;
  receiverReady: boolean;
  error: string | null;
  diagnostics: CaptureDiagnostics;
  adapter: unknown;
  analog: AnalogStatus;
  sessionDirectory: string | null;
  storageError: string | null;
}

export interface CaptureListEntry {
  id: string;
  startedEpochS: number;
  game: string;
  durationUs: number;
  eventCount: number;
  sampleCount: number;
  complete: boolean;
  analog: boolean;
}

export interface Preferences {
  game: Game;
  autoUpdateCheck: boolean;
  gameChosen: boolean;
}

export interface Observation {
  workload: number;
  ms: number;
}

export interface AccountView {
  signedIn: boolean;
  email: string | null;
  configured: boolean;
}
