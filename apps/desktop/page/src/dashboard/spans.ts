import { controls, type Control, type InputEvent } from '../types';

export type SpanState = 'active' | 'unknown';

export interface InputSpan {
  control: Control;
  deviceId: number;
  start: number;
  end: number;
  state: SpanState;
}

// What is known of one device: per control, whether it was seen and since when it is down.
interface DeviceState {
  seen: boolean[];
  downSince: (number | null)[];
}

/// A control's place in `controls`, looked up by own key only: the control is the capture's own text.
export const controlIndex = new Map<string, number>(controls.map((control, c) => [control, c]));

function newDevice(): DeviceState {
  return { seen: [false, false, false, false, false], downSince: [null, null, null, null, null] };
}

/// What one look at the events gives the timeline: every span, in the order the spans close; each
/// control's press and release times, in event order; and the order of `deviceOrder`. A full
/// capture's events fill far more memory than the processor keeps at hand, so a second look at
/// them costs as much as the first.
export interface InputWalk {
  spans: InputSpan[];
  byControl: InputSpan[][]; // the same spans, by place in `controls`
  downs: number[][]; // by place in `controls`
  ups: number[][];
  devices: Map<number, number>;
}

/// The held and not-yet-known stretches of every (device, control) pair, in the order they close.
/// A key's state before its first observed change is unknown; a disconnect ends what the device
/// held and forgets it, so its next change starts from an unknown stretch again.
export function buildInputSpans(events: readonly InputEvent[], durationUs: number): InputSpan[] {
  return walkInputs(events, durationUs).spans;
}

export function walkInputs(events: readonly InputEvent[], durationUs: number): InputWalk {
  const spans: InputSpan[] = [];
  const byControl: InputSpan[][] = controls.map(() => []);
  const close = (c: number, span: InputSpan) => {
    spans.push(span);
    byControl[c]!.push(span);
  };
  const downs: number[][] = controls.map(() => []);
  const ups: number[][] = controls.map(() => []);
  const order = new Map<number, number>();
  const devices = new Map<number, DeviceState>();
  const connectedAt = new Map<number, number>();

  for (let i = 0; i < events.length; ++i) {
    const event = events[i]!;
    const deviceId = event.deviceId;
    const kind = event.kind;
    if (kind === 'connected') {
      connectedAt.set(deviceId, event.timestampUs);
      continue;
    }
    if (kind === 'disconnected') {
      const state = devices.get(deviceId);
      if (state) {
        for (let c = 0; c < controls.length; ++c) {
          const since = state.downSince[c];
          if (since !== null && since !== undefined) {
            close(c, { control: controls[c]!, deviceId, start: since, end: event.timestampUs, state: 'active' });
          }
        }
        devices.delete(deviceId);
      }
      connectedAt.delete(deviceId);
      continue;
    }
    if (kind !== 'input') continue;
    if (!order.has(deviceId)) order.set(deviceId, order.size);
    if (event.control === null || event.pressed === null) continue;

    const c = controlIndex.get(event.control);
    if (c === undefined) continue;
    const control = controls[c]!;
    let state = devices.get(deviceId);
    if (!state) {
      state = newDevice();
      devices.set(deviceId, state);
    }
    const t = event.timestampUs;
    (event.pressed ? downs : ups)[c]!.push(t);
    if (!state.seen[c]) {
      close(c, { control, deviceId, start: connectedAt.get(deviceId) ?? 0, end: t, state: 'unknown' });
      state.seen[c] = true;
    }
    const since = state.downSince[c];
    if (since !== null && since !== undefined) close(c, { control, deviceId, start: since, end: t, state: 'active' });
    state.downSince[c] = event.pressed ? t : null;
  }

  // Every span still down closes at the end (devices in the order they were first seen).
  for (const [deviceId, state] of devices) {
    state.downSince.forEach((since, c) => {
      if (since !== null) close(c, { control: controls[c]!, deviceId, start: since, end: durationUs, state: 'active' });
    });
  }
  return { spans, byControl, downs, ups, devices: order };
}

/// The spans that touch the window, each cut to it.
export function clipSpans(spans: readonly InputSpan[], windowStart: number, windowEnd: number): InputSpan[] {
  const clipped: InputSpan[] = [];
  for (const span of spans) {
    if (span.end < windowStart || span.start > windowEnd) continue;
    clipped.push({ ...span, start: Math.max(span.start, windowStart), end: Math.min(span.end, windowEnd) });
  }
  return clipped;
}

/// The order in which devices first appear in input events, from 0; it staggers the spans of
/// several keyboards or mice on one lane.
export function deviceOrder(events: readonly InputEvent[]): Map<number, number> {
  const order = new Map<number, number>();
  for (const event of events) {
    if (event.kind === 'input' && !order.has(event.deviceId)) order.set(event.deviceId, order.size);
  }
  return order;
}
