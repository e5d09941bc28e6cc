// Captures and a stand-in desktop bridge for the browser test and the benchmark. Both functions
// run inside the page (they are handed over as source text), so each one stands on its own.

/// A capture shaped like a player's: A/D strafes with counter-strafes, W held in stretches, short
/// S taps and Mouse1 clicks, each key's press and release ramped in depth readings. Deterministic
/// for a given seed; `events` and `samplesPerEdge` fix the exact counts.
export function makeCapture({ durationS, events, samplesPerEdge = 5, seed = 7, keyboards = 1, withDisconnect = false }) {
  let state = seed >>> 0 || 1;
  const random = () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 4294967296;
  };
  const between = (low, high) => low + (high - low) * random();

  // Draft the changes on their own time axis, then stretch it to the duration.
  const draft = [];
  let strafeAt = 0.2;
  let strafeKey = 'A';
  let wAt = 0.5;
  let clickAt = 0.8;
  let sAt = 3;
  const mouseShare = 0.2;
  const keyEvents = Math.round(events * (1 - mouseShare)) & ~1;
  const mouseEvents = (events - keyEvents) & ~1;
  let keys = 0;
  let clicks = 0;
  while (keys < keyEvents || clicks < mouseEvents) {
    const next = Math.min(keys < keyEvents ? Math.min(strafeAt, wAt, sAt) : Infinity, clicks < mouseEvents ? clickAt : Infinity);
    if (next === clickAt) {
      const hold = between(0.06, 0.16);
      draft.push({ t: clickAt, control: 'Mouse1', pressed: true }, { t: clickAt + hold, control: 'Mouse1', pressed: false });
      clicks += 2;
      clickAt += hold + between(0.25, 1.8);
    } else if (next === strafeAt) {
      const hold = between(0.12, 0.55);
      draft.push({ t: strafeAt, control: strafeKey, pressed: true }, { t: strafeAt + hold, control: strafeKey, pressed: false });
      keys += 2;
      strafeKey = strafeKey === 'A' ? 'D' : 'A';
      strafeAt += hold + between(-0.02, 0.12);
    } else if (next === wAt) {
      const hold = between(0.6, 3.5);
      draft.push({ t: wAt, control: 'W', pressed: true }, { t: wAt + hold, control: 'W', pressed: false });
      keys += 2;
      wAt += hold + between(0.3, 2);
    } else {
      const hold = between(0.08, 0.3);
      draft.push({ t: sAt, control: 'S', pressed: true }, { t: sAt + hold, control: 'S', pressed: false });
      keys += 2;
      sAt += hold + between(2, 9);
    }
  }
  draft.sort((a, b) => a.t - b.t);
  const last = draft.length ? draft[draft.length - 1].t : 1;
  const durationUs = Math.round(durationS * 1e6);
  const stretch = (durationUs * 0.98) / (last * 1e6);

  const keyboardIds = Array.from({ length: keyboards }, (_, i) => 3 + i);
  const mouseId = 1;
  const list = [];
  const samples = [];
  let sequence = 0;
  let sampleSequence = 0;
  const depthOf = {};
  for (const change of draft) {
    const timestampUs = Math.max(0, Math.round(change.t * 1e6 * stretch));
    const deviceId = change.control === 'Mouse1' ? mouseId : keyboardIds[Math.floor(change.t) % keyboards];
    list.push({
      timestampUs,
      sequence: sequence++,
      deviceId,
      kind: 'input',
      control: change.control,
      pressed: change.pressed,
      source: 'windows_raw_input',
    });
    if (change.control !== 'Mouse1') {
      // A press ramps from rest to the key's depth in the last milliseconds before it registers;
      // a release ramps back to rest in the milliseconds after it.
      if (change.pressed) depthOf[change.control] = 0.55 + 0.45 * random();
      const peak = depthOf[change.control] ?? 1;
      for (let i = 0; i < samplesPerEdge; ++i) {
        const share = samplesPerEdge > 1 ? i / (samplesPerEdge - 1) : 1;
        samples.push({
          timestampUs: Math.max(0, change.pressed ? timestampUs - (samplesPerEdge - 1 - i) * 1000 : timestampUs + i * 1000),
          sequence: sampleSequence++,
          control: change.control,
          value: Math.round((change.pressed ? peak * share : peak * (1 - share)) * 1000) / 1000,
        });
      }
    }
  }
  samples.sort((a, b) => a.timestampUs - b.timestampUs || a.sequence - b.sequence);
  if (withDisconnect && keyboards > 0) {
    // The first keyboard drops out for a moment a third of the way in, holding whatever it held.
    const at = Math.round(durationUs / 3);
    const index = list.findIndex((e) => e.timestampUs >= at);
    list.splice(index, 0,
      { timestampUs: at, sequence: 0, deviceId: keyboardIds[0], kind: 'disconnected', control: null, pressed: null, source: 'windows_raw_input' },
      { timestampUs: at + 400000, sequence: 0, deviceId: keyboardIds[0], kind: 'connected', control: null, pressed: null, source: 'windows_raw_input' });
    list.length = events;
    list.forEach((e, i) => (e.sequence = i));
  }
  return {
    game: 'cs2',
    durationUs,
    events: list,
    diagnostics: {
      readErrors: 0,
      timestampRegressions: 0,
      overflow: false,
      droppedEvents: 0,
      repeatsIgnored: 0,
      deviceArrivals: withDisconnect ? 1 : 0,
      deviceRemovals: 0,
      delayedEvents: 0,
      maxQueueAgeMs: 1,
    },
    transitionIntervals: null,
    analog: {
      unit: 'NORMALIZED',
      samples,
      diagnostics: { polls: samples.length, readErrors: 0, lastError: null, samplesStored: samples.length },
    },
    summary: { durationUs: durationS * 1000000 },
  };
}

/// Defines `window.__TOVRIN__` the way the desktop shell does, answering from `scenario`:
/// { status, capture (made by makeCapture's options, or null), answers: {command: value} }.
/// Every call is logged in `window.__mockCalls`; `window.__mockTimes` records when the capture
/// was answered.
export function installMockBridge(scenario, makeCaptureSource) {
  const makeCapture =
    typeof makeCaptureSource === 'function' ? makeCaptureSource : makeCaptureSource ? new Function(`return (${makeCaptureSource})`)() : null;
  const capture = scenario.capture && makeCapture ? makeCapture(scenario.capture) : null;
  window.__mockCalls = [];
  window.__mockTimes = {};
  const answers = {
    analysis_timings: [],
    account: { signedIn: false, email: null, configured: true },
    preferences: { game: 'cs2', autoUpdateCheck: true, gameChosen: false },
    app_version: '0.1.20',
    recent_captures: capture
      ? [{ id: 'session-1700000000', startedEpochS: 1700000000, game: 'cs2', durationUs: capture.durationUs,
          eventCount: capture.events.length, sampleCount: capture.analog.samples.length, complete: true, analog: true }]
      : [],
    capture_status: scenario.status,
    start_capture: null,
    ...scenario.answers,
  };
  const invoke = (name, args) => {
    window.__mockCalls.push({ name, args });
    if (name === 'open_capture' || name === 'stop_capture') {
      if (!capture) return Promise.reject('No capture is available.');
      window.__mockTimes.answeredAt = performance.now();
      return Promise.resolve(capture);
    }
    if (name in answers) return Promise.resolve(structuredClone(answers[name]));
    return Promise.reject(`The command ${name} is not part of this test.`);
  };
  Object.defineProperty(window, '__TOVRIN__', {
    value: Object.freeze({
      native: true,
      invoke,
      listen: () => Promise.resolve(() => {}),
      shell: (operation, args) => {
        window.__mockCalls.push({ name: operation, args });
        return Promise.resolve(null);
      },
    }),
  });
}

export function captureStatus(overrides = {}) {
  return {
    recording: false,
    hasSession: false,
    elapsedUs: 0,
    limitUs: 2700000000,
    limitReached: false,
    eventCount: 0,
    capacity: 250000,
    keyboards: 1,
    keyboardNames: ['Wooting 60HE+'],
    keyboardUsbIds: ['VID_31E3&PID_1312'],
    mice: 1,
    receiverReady: true,
    error: null,
    diagnostics: {},
    adapter: { id: 'windows_raw_input', capability: 'ACTUATION_ONLY', physicalPosition: false, travelUnit: null },
    analog: {
      capability: 'POLLED_ANALOG',
      reason: null,
      state: null,
      devices: 1,
      keyboardName: 'Wooting 60HE+',
      sampleCount: 0,
      capacity: 1000000,
      travelUnit: 'NORMALIZED',
      diagnostics: { requestedIntervalUs: 1000 },
    },
    sessionDirectory: null,
    storageError: null,
    ...overrides,
  };
}

/// The source text of an init script that installs the mock bridge for `scenario`.
export function mockBridgeScript(scenario) {
  return `(${installMockBridge.toString()})(${JSON.stringify(scenario)}, ${JSON.stringify(makeCapture.toString())});`;
}

/// The same as a script file served with the page: the policy allows no evaluated text there, so
/// the capture's maker is written into it as code.
export function mockBridgeFileScript(scenario) {
  return `(${installMockBridge.toString()})(${JSON.stringify(scenario)}, ${makeCapture.toString()});`;
}
