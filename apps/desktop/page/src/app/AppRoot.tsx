import { useEffect, useMemo, useRef, useState } from 'react';
import { failureText, invoke, native, openPath, openUrl, releaseMemory } from '../bridge';
import { analysisWorkload } from '../analysis/estimate';
import { reduceForAnalysis } from '../analysis/reduce';
import { parseCapture } from '../dashboard/parseCapture';
import type { AccountView, CaptureListEntry, CaptureStatus, FinishedCapture, Game, Observation, Preferences } from '../types';
import type { AppActions, AppState } from './AppState';
import { AppShell } from './AppShell';
import { analogRemedy, sdkReleasePage } from './captureControl';
import { readStoredGame, storeGame } from './gameStore';
import { installSelectionBlocking } from './selectionBlocking';

// The next status is asked for this long after the previous answer, so a slow answer slows the
// poll instead of piling requests up.
export const pollSpacingMs = 500;
// How long after the page let go of a capture its engine is asked to collect it: a few polls,
// each of which draws the page again.
export const releaseAfterMs = 4 * pollSpacingMs;

export function AppRoot() {
  const [status, setStatus] = useState<CaptureStatus | null>(null);
  const [game, setGame] = useState<Game>(readStoredGame);
  const [gameChosen, setGameChosen] = useState(false);
  const [session, setSession] = useState<FinishedCapture | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [connectionError, setConnectionError] = useState('');
  const [account, setAccount] = useState<AccountView | null>(null);
  const [accountBusy, setAccountBusy] = useState(false);
  const [accountError, setAccountError] = useState('');
  const [analysis, setAnalysis] = useState<unknown>(null);
  const [analysisBusy, setAnalysisBusy] = useState(false);
  const [analysisError, setAnalysisError] = useState('');
  const [analysisTimings, setAnalysisTimings] = useState<Observation[]>([]);
  const [version, setVersion] = useState('');
  const [captures, setCaptures] = useState<CaptureListEntry[]>([]);
  // In the desktop window the list is asked for as the page starts, so it starts out busy: set
  // from the start-up effect instead, the change re-rendered the whole window once more before
  // its first frame.
  const [capturesBusy, setCapturesBusy] = useState(native);
  const [capturesError, setCapturesError] = useState('');
  const [openingCapture, setOpeningCapture] = useState<string | null>(null);

  // Odd exactly while a start or stop runs. A poll answer is applied only when the counter did
  // not move while it was outstanding, so an answer that describes the engine from before a start
  // or stop never overwrites what that start or stop produced.
  const operationCounter = useRef(0);
  const latest = useRef({ status, game, gameChosen, session });
  latest.current.game = game;
  latest.current.session = session;
  latest.current.gameChosen = gameChosen;

  const controller = useMemo(() => {
    const applyStatus = (next: CaptureStatus) => {
      latest.current.status = next;
      setStatus(next);
    };
    const chooseGame = (next: Game) => {
      latest.current.game = next;
      setGame(next);
    };

    async function refreshCaptureList(): Promise<CaptureListEntry[]> {
      if (!native) return [];
      setCapturesBusy(true);
      try {
        const list = await invoke<CaptureListEntry[]>('recent_captures');
        setCaptures(list);
        setCapturesError('');
        return list;
      } catch (failure) {
        setCapturesError(failureText(failure));
        return [];
      } finally {
        setCapturesBusy(false);
      }
    }

    async function stopCapture() {
      if (operationCounter.current % 2 === 1) return;
      operationCounter.current += 1;
      setBusy(true);
      try {
        const answer = await invoke<FinishedCapture>('stop_capture');
        setSession(answer);
        setError('');
        void refreshCaptureList();
      } catch (failure) {
        setError(failureText(failure));
      } finally {
        operationCounter.current += 1;
        setBusy(false);
      }
    }

    async function toggleCapture() {
      if (operationCounter.current % 2 === 1) return;
      const current = latest.current.status;
      if (current?.recording || current?.hasSession) {
        await stopCapture();
        return;
      }
      operationCounter.current += 1;
      setBusy(true);
      setError('');
      try {
        await invoke('start_capture', { game: latest.current.game });
        setSession(null);
        setAnalysis(null);
        setAnalysisError('');
        applyStatus(await invoke<CaptureStatus>('capture_status'));
      } catch (failure) {
        setError(failureText(failure));
      } finally {
        operationCounter.current += 1;
        setBusy(false);
      }
    }

    async function openCapture(id: string) {
      setOpeningCapture(id);
      setError('');
      try {
        setSession(parseCapture(await invoke('open_capture', { id })));
        setAnalysis(null);
        setAnalysisError('');
      } catch (failure) {
        setError(failureText(failure));
      } finally {
        setOpeningCapture(null);
      }
    }

    function setGameChoice(choice: Game) {
      chooseGame(choice);
      if (!native) {
        storeGame(choice);
        return;
      }
      invoke<Preferences>('set_preferences', { preferences: { game: choice } }).then(
        (answer) => chooseGame(answer.game),
        () => {},
      );
    }

    function markGameChosen() {
      if (latest.current.gameChosen) return;
      latest.current.gameChosen = true;
      setGameChosen(true);
      if (native) invoke('set_preferences', { preferences: { gameChosen: true } }).catch(() => {});
    }

    // Opens the file the program names, or the SDK's release page when it names none.
    async function openSdkFile(command: 'analog_sdk_installer' | 'analog_sdk_licence') {
      const path = await invoke<string | null>(command);
      if (path !== null && path !== undefined) await openPath(path);
      else await openUrl(sdkReleasePage);
    }
    const openSdkInstaller = () => openSdkFile('analog_sdk_installer');
    const openSdkLicence = () => openSdkFile('analog_sdk_licence');

    async function accountRequest(name: 'sign_in' | 'sign_up', email: string, password: string) {
      setAccountBusy(true);
      setAccountError('');
      try {
        setAccount(await invoke<AccountView>(name, { email, password }));
      } catch (failure) {
        setAccountError(failureText(failure));
      } finally {
        setAccountBusy(false);
      }
    }

    async function signOut() {
      setAccountBusy(true);
      try {
        setAccount(await invoke<AccountView>('sign_out'));
        setAnalysis(null);
      } catch (failure) {
        setAccountError(failureText(failure));
      } finally {
        setAccountBusy(false);
      }
    }

    async function runAnalysis() {
      const held = latest.current.session;
      if (!held?.summary) {
        setAnalysisError('This capture produced no summary to analyse.');
        return;
      }
      setAnalysisBusy(true);
      setAnalysisError('');
      const startedAt = Date.now();
      try {
        const installationId = await invoke<string>('installation_id');
        const reduced = reduceForAnalysis(held.events, held.analog?.samples ?? []);
        setAnalysis(
          await invoke('request_analysis', {
            summary: held.summary,
            events: reduced.events,
            samples: reduced.samples,
            installationId,
            game: latest.current.game,
          }),
        );
        // The time covers the identifier, the reduction and the request, as the estimate does.
        const observation = { workload: analysisWorkload(held.summary), ms: Math.round(Date.now() - startedAt) };
        invoke<Observation[]>('record_analysis_timing', { observation }).then(setAnalysisTimings, () => {});
      } catch (failure) {
        setAnalysisError(failureText(failure));
      } finally {
        setAnalysisBusy(false);
      }
    }

    async function runRemedy() {
      if (analogRemedy(latest.current.status, native)?.restart) {
        await invoke('restart_app');
        return;
      }
      await openSdkInstaller();
    }

    const actions: AppActions = {
      toggleCapture,
      stopCapture,
      refreshCaptureList,
      openCapture,
      setGameChoice,
      markGameChosen,
      runRemedy,
      openSdkInstaller,
      openSdkLicence,
      signIn: (email, password) => accountRequest('sign_in', email, password),
      signUp: (email, password) => accountRequest('sign_up', email, password),
      signOut,
      runAnalysis,
    };
    return { actions, applyStatus, chooseGame };
  }, []);
  const { actions } = controller;

  useEffect(() => {
    let mounted = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const { applyStatus, chooseGame } = controller;

    invoke<Observation[]>('analysis_timings').then(
      (timings) => mounted && setAnalysisTimings(timings),
      () => {},
    );
    const removeBlocking = installSelectionBlocking(document);

    // At most one status request is outstanding; the next goes out a fixed spacing after the
    // previous one finished, after the automatic stop when one ran.
    const poll = async () => {
      const sentAt = operationCounter.current;
      try {
        const answer = await invoke<CaptureStatus>('capture_status');
        if (mounted && sentAt === operationCounter.current && sentAt % 2 === 0) {
          applyStatus(answer);
          setConnectionError(answer.error ?? '');
          if (answer.limitReached && answer.hasSession && !answer.recording) await actions.stopCapture();
        }
      } catch (failure) {
        if (mounted && sentAt === operationCounter.current) setConnectionError(failureText(failure));
      }
      if (mounted) timer = setTimeout(() => void poll(), pollSpacingMs);
    };

    if (native) {
      void poll();
      invoke<AccountView>('account').then((answer) => mounted && setAccount(answer), () => {});
      invoke<Preferences>('preferences').then(
        (answer) => {
          if (!mounted) return;
          chooseGame(answer.game);
          latest.current.gameChosen = answer.gameChosen;
          setGameChosen(answer.gameChosen);
        },
        () => {},
      );
      invoke<string>('app_version').then((answer) => mounted && setVersion(answer), () => {});
      void actions.refreshCaptureList().then(async (list) => {
        const newest = list.find((entry) => entry.complete);
        if (!newest) return;
        try {
          const capture = parseCapture(await invoke('open_capture', { id: newest.id }));
          if (mounted) setSession(capture);
        } catch {
          // The newest capture is only a convenience at start-up; a failure shows nothing.
        }
      });
    }

    return () => {
      mounted = false;
      clearTimeout(timer);
      removeBlocking();
    };
  }, [controller, actions]);

  // A capture the page no longer holds (a recording started) is a few hundred megabytes of objects
  // that nothing reaches any more, which the engine would keep for many minutes: it is asked to
  // collect them once the page has been drawn again a few times without them, as React keeps the
  // state a component was last drawn with until it draws it again. A capture that takes another's
  // place is left to the engine: collecting then would go through the new one too.
  const heldSession = useRef(session);
  useEffect(() => {
    const dropped = heldSession.current !== null && session === null;
    heldSession.current = session;
    if (!dropped || !native) return;
    const timer = setTimeout(() => releaseMemory().catch(() => {}), releaseAfterMs);
    return () => clearTimeout(timer);
  }, [session]);

  const state: AppState = {
    status,
    game,
    gameChosen,
    session,
    error,
    busy,
    connectionError,
    account,
    accountBusy,
    accountError,
    analysis,
    analysisBusy,
    analysisError,
    analysisTimings,
    version,
    captures,
    capturesBusy,
    capturesError,
    openingCapture,
  };
  return <AppShell state={state} actions={actions} />;
}
