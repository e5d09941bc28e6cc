import type { Control, InputEvent } from '../types';

export type SpanState = 'active' | 'unknown';

export interface InputSpan {
  control: Control;
  deviceId: number;
  start: number;
  end: number;
  state: SpanState;
}

interface OpenSpan {
  start: number;
  down: boolean;
}

const pairKey = (deviceId: number, control: Control) => `${deviceId}:${control}`;

/// The held and not-yet-known stretches of every (device, control) pair, in the order they close.
/// A key's state before its first observed change is unknown; a disconnect ends what the device
/// held and forgets it, so its next change starts from an unknown stretch again.
export function buildInputSpans(events: readonly InputEvent[], durationUs: number): InputSpan[] {
  const spans: InputSpan[] = [];
  const open = new Map<string, OpenSpan>();
  const pairsOf = new Map<number, Set<string>>();
  const connectedAt = new Map<number, number>();

  for (const event of events) {
    const device = event.deviceId;
    if (event.kind === 'connected') {
      connectedAt.set(device, event.timestampUs);
      continue;
    }
    if (event.kind === 'disconnected') {
      for (const key of pairsOf.get(device) ?? []) {
        const span = open.get(key);
        if (span?.down) {
          const control = key.slice(key.indexOf(':') + 1) as Control;
          spans.push({ control, deviceId: device, start: span.start, end: event.timestampUs, state: 'active' });
        }
        open.delete(key);
      }
      pairsOf.delete(device);
      connectedAt.delete(device);
      continue;
    }
    if (event.kind !== 'input' || event.control === null || event.pressed === null) continue;

    const control = event.control;
    const key = pairKey(device, control);
    let seen = pairsOf.get(device);
    if (!seen) {
      seen = new Set();
      pairsOf.set(device, seen);
    }
    if (!seen.has(key)) {
      spans.push({
        control,
        deviceId: device,
        start: connectedAt.get(device) ?? 0,
        end: event.timestampUs,
        state: 'unknown',
      });
      seen.add(key);
    }
    const current = open.get(key);
    if (current?.down) {
      spans.push({ control, deviceId: device, start: current.start, end: event.timestampUs, state: 'active' });
    }
    open.set(key, { start: event.timestampUs, down: event.pressed });
  }

  for (const [key, span] of open) {
    if (!span.down) continue;
    const colon = key.indexOf(':');
    spans.push({
      control: key.slice(colon + 1) as Control,
      deviceId: Number(key.slice(0, colon)),
      start: span.start,
      end: durationUs,
      state: 'active',
    });
  }
  return spans;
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
