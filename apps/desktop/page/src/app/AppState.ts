// The page's state as AppRoot holds it and the actions it offers, handed down to the shell and
// its pages; a module of its own, so that AppRoot, AppShell and the pages do not import each other.
import type { AccountView, CaptureListEntry, CaptureStatus, FinishedCapture, Game, Observation } from '../types';

export interface AppState {
  status: CaptureStatus | null;
  game: Game;
  gameChosen: boolean;
  session: FinishedCapture | null;
  error: string;
  busy: boolean;
  connectionError: string;
  account: AccountView | null;
  accountBusy: boolean;
  accountError: string;
  analysis: unknown;
  analysisBusy: boolean;
  analysisError: string;
  analysisTimings: Observation[];
  version: string;
  captures: CaptureListEntry[];
  capturesBusy: boolean;
  capturesError: string;
  openingCapture: string | null;
}

export interface AppActions {
  toggleCapture(): Promise<void>;
  stopCapture(): Promise<void>;
  refreshCaptureList(): Promise<CaptureListEntry[]>;
  openCapture(id: string): Promise<void>;
  setGameChoice(game: Game): void;
  markGameChosen(): void;
  // Both reject with the failure's value; the shell shows it.
  runRemedy(): Promise<void>;
  openSdkInstaller(): Promise<void>;
  openSdkLicence(): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  signUp(email: string, password: string): Promise<void>;
  signOut(): Promise<void>;
  runAnalysis(): Promise<void>;
}
