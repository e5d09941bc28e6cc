// The update control's state and the texts its button shows.

export type UpdateState =
  | { kind: 'unchecked' | 'checking' | 'current' | 'installing' }
  | { kind: 'available'; version: string }
  | { kind: 'downloading'; percent: number | null };

export interface UpdateStatus {
  checked?: boolean;
  available?: string | null;
  [key: string]: unknown;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export function updateStateFrom(status: UpdateStatus | null | undefined): UpdateState {
  if (typeof status?.available === 'string' && status.available !== '') return { kind: 'available', version: status.available };
  if (status?.checked === true) return { kind: 'current' };
  return { kind: 'unchecked' };
}

export function progressState(progress: DownloadProgress): UpdateState {
  const { downloaded, total } = progress;
  if (typeof total !== 'number' || total === 0) return { kind: 'downloading', percent: null };
  return { kind: 'downloading', percent: Math.min(100, Math.floor((downloaded / total) * 100)) };
}

export function updateButtonLabel(state: UpdateState): string {
  switch (state.kind) {
    case 'checking':
      return 'Checking';
    case 'current':
      return 'Up to date';
    case 'available':
      return `Install v${state.version}`;
    case 'downloading':
      return state.percent === null ? 'Downloading' : `Downloading ${state.percent}%`;
    case 'installing':
      return 'Installing';
    case 'unchecked':
      return 'Check for updates';
  }
}
