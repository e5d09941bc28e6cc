// The rules the page derives from the last applied capture status: the analog remedy that keeps a
// capture from starting, the hint beside the capture button and the button's own state.
import type { CaptureStatus } from '../types';

export interface AnalogRemedy {
  label: string;
  action: string | null;
  restart: boolean;
}

export function analogRemedy(status: CaptureStatus | null, native: boolean): AnalogRemedy | null {
  if (!native || !status || status.keyboards === 0) return null;
  if (status.analog?.capability === 'POLLED_ANALOG') return null;
  const state = status.analog?.state ?? null;
  if (state === 'RESTART_REQUIRED') return { label: 'Restart required', action: 'Restart tovrin', restart: true };
  if (state === 'PLUGIN_MISSING') return { label: 'SDK required', action: 'Reinstall SDK', restart: false };
  if (state === 'NO_DEVICE') return { label: 'No analog input', action: null, restart: false };
  if (typeof state === 'object' && state !== null) return { label: 'Analog unavailable', action: null, restart: false };
  return { label: 'SDK required', action: 'Install SDK', restart: false };
}

export function captureHint(remedy: AnalogRemedy | null): string | null {
  if (!remedy) return null;
  return remedy.action ? `${remedy.action} to continue` : remedy.label;
}

export function keyboardTileTitle(status: CaptureStatus | null, remedy: AnalogRemedy | null): string {
  if (!remedy) return '';
  return status?.analog?.reason ?? remedy.label;
}

export interface CaptureButtonState {
  text: string;
  enabled: boolean;
}

export function captureButtonState(
  status: CaptureStatus | null,
  native: boolean,
  busy: boolean,
  remedy: AnalogRemedy | null,
): CaptureButtonState {
  if (!native || !status) return { text: 'Start Capture', enabled: false };
  if (busy) return { text: 'Please wait…', enabled: false };
  if (status.recording) return { text: 'Stop Capture', enabled: true };
  if (status.hasSession) return { text: 'View capture', enabled: true };
  const ready = status.receiverReady && status.keyboards !== 0 && status.mice !== 0 && !remedy;
  return { text: 'Start Capture', enabled: ready };
}

export const sdkSourceAddress = 'https://github.com/WootingKb/wooting-analog-sdk';
export const sdkReleasePage = `${sdkSourceAddress}/releases/latest`;
export const sdkNoticeText = `Includes the Wooting Analog SDK, MPL-2.0. Source: ${sdkSourceAddress}`;
