// The page's only way to the native side: the object the desktop shell defines before the page
// loads. Nothing else in the page touches it.

export interface NativeEvent {
  event: string;
  payload: unknown;
}

interface DesktopHost {
  native: true;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<() => void>;
  shell(operation: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __TOVRIN__?: DesktopHost;
  }
}

// Decided once, when the page loads: the shell defines its object at document start or never.
export const native: boolean = typeof window !== 'undefined' && window.__TOVRIN__?.native === true;

export const outsideShellText = 'This needs the tovrin desktop window.';

function host(): DesktopHost | null {
  const candidate = window.__TOVRIN__;
  return native && candidate ? candidate : null;
}

/// Calls a command; resolves with its parsed answer, rejects with its error value.
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const desktop = host();
  if (!desktop) return Promise.reject(outsideShellText);
  return desktop.invoke(name, args) as Promise<T>;
}

export function listen(event: string, handler: (event: NativeEvent) => void): Promise<() => void> {
  const desktop = host();
  if (!desktop) return Promise.reject(outsideShellText);
  return desktop.listen(event, handler);
}

function shellOperation(operation: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const desktop = host();
  if (!desktop) return Promise.reject(outsideShellText);
  return desktop.shell(operation, args);
}

export type WindowOperation = 'minimize' | 'toggle_maximize' | 'close';

export function windowOperation(operation: WindowOperation): Promise<unknown> {
  return shellOperation(`window.${operation}`);
}

export function openPath(path: string): Promise<unknown> {
  return shellOperation('opener.open_path', { path });
}

export function openUrl(url: string): Promise<unknown> {
  return shellOperation('opener.open_url', { url });
}

/// Has the page's engine collect what the page let go of (a capture it no longer shows): left to
/// itself, it keeps it for many minutes while the page only polls.
export function releaseMemory(): Promise<unknown> {
  return shellOperation('webview.release_memory');
}

/// The text a failure is shown as: error values are strings already; anything else is converted.
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
