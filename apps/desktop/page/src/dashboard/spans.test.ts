// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { controls, type Control, type InputEvent } from '../types';
import { buildInputSpans, clipSpans, deviceOrder, walkInputs, type InputSpan } from './spans';

const s = 1_000_000;
let sequence = 0;
const press = (t: number, control: Control = 'W', deviceId = 1): InputEvent => ({
  timestampUs: t, sequence: sequence++, deviceId, kind: 'input', control, pressed: true, source: 'windows_raw_input',
});
const release = (t: number, control: Control = 'W', deviceId = 1): InputEvent => ({ ...press(t, control, deviceId), pressed: false });
const connection = (kind: 'connected' | 'disconnected', t: number, deviceId = 1): InputEvent => ({
  timestampUs: t, sequence: sequence++, deviceId, kind, control: null, pressed: null, source: 'windows_raw_input',
});
const span = (state: InputSpan['state'], start: number, end: number, control: Control = 'W', deviceId = 1): InputSpan => ({
  control, deviceId, start, end, state,
});

const cases: { name: string; events: InputEvent[]; duration: number; spans: InputSpan[] }[] = [
  {
    name: 'a key pressed and released with no connection event',
    events: [press(1 * s), release(2 * s)],
    duration: 5 * s,
    spans: [span('unknown', 0, 1 * s), span('active', 1 * s, 2 * s)],
  },
  {
    name: 'a key still held at the end runs to the duration',
    events: [press(1 * s)],
    duration: 4 * s,
    spans: [span('unknown', 0, 1 * s), span('active', 1 * s, 4 * s)],
  },
  {
    name: 'a first release leaves only the unknown stretch',
    events: [release(1 * s)],
    duration: 4 * s,
    spans: [span('unknown', 0, 1 * s)],
  },
  {
    name: 'the unknown stretch starts at the connection',
    events: [connection('connected', 0.5 * s), press(1 * s), release(2 * s)],
    duration: 3 * s,
    spans: [span('unknown', 0.5 * s, 1 * s), span('active', 1 * s, 2 * s)],
  },
  {
    name: 'a key held across a disconnect ends there and starts unknown after the reconnection',
    events: [press(1 * s), connection('disconnected', 3 * s), connection('connected', 4 * s), press(5 * s), release(6 * s)],
    duration: 8 * s,
    spans: [
      span('unknown', 0, 1 * s),
      span('active', 1 * s, 3 * s),
      span('unknown', 4 * s, 5 * s),
      span('active', 5 * s, 6 * s),
    ],
  },
  {
    name: 'a device that disconnects without reconnecting starts its next input from 0',
    events: [press(1 * s), release(2 * s), connection('disconnected', 3 * s), press(5 * s)],
    duration: 6 * s,
    spans: [span('unknown', 0, 1 * s), span('active', 1 * s, 2 * s), span('unknown', 0, 5 * s), span('active', 5 * s, 6 * s)],
  },
  {
    name: 'a disconnect of another device leaves the held key alone',
    events: [press(1 * s, 'A', 1), connection('disconnected', 2 * s, 2), release(3 * s, 'A', 1)],
    duration: 4 * s,
    spans: [span('unknown', 0, 1 * s, 'A'), span('active', 1 * s, 3 * s, 'A')],
  },
  {
    name: 'two keyboards keep their own spans of one key',
    events: [press(1 * s, 'D', 1), press(1.5 * s, 'D', 2), release(2 * s, 'D', 1), release(3 * s, 'D', 2)],
    duration: 4 * s,
    spans: [
      span('unknown', 0, 1 * s, 'D', 1),
      span('unknown', 0, 1.5 * s, 'D', 2),
      span('active', 1 * s, 2 * s, 'D', 1),
      span('active', 1.5 * s, 3 * s, 'D', 2),
    ],
  },
  {
    name: 'a repeated press closes the held span and opens another',
    events: [press(1 * s), press(2 * s), release(3 * s)],
    duration: 4 * s,
    spans: [span('unknown', 0, 1 * s), span('active', 1 * s, 2 * s), span('active', 2 * s, 3 * s)],
  },
  {
    name: 'input events without a control or direction are left out',
    events: [{ ...press(1 * s), control: null }, { ...press(2 * s), pressed: null }],
    duration: 3 * s,
    spans: [],
  },
  {
    name: 'a click beside a held key, and an input of a control without a lane left out',
    events: [
      press(1 * s, 'A', 2), press(1.5 * s, 'Mouse1', 4), { ...press(2 * s, 'A', 3), control: 'Mouse2' as Control },
      release(2.5 * s, 'Mouse1', 4), release(3 * s, 'A', 2),
    ],
    duration: 4 * s,
    spans: [
      span('unknown', 0, 1 * s, 'A', 2),
      span('unknown', 0, 1.5 * s, 'Mouse1', 4),
      span('active', 1.5 * s, 2.5 * s, 'Mouse1', 4),
      span('active', 1 * s, 3 * s, 'A', 2),
    ],
  },
];

describe('buildInputSpans', () => {
  it.each(cases)('$name', ({ events, duration, spans }) => {
    expect(buildInputSpans(events, duration)).toEqual(spans);
  });
});

// The timeline's index takes its spans, edges and device order from one look at the events.
describe('walkInputs', () => {
  const edges = (events: InputEvent[], control: Control, pressed: boolean) =>
    events.filter((e) => e.kind === 'input' && e.control === control && e.pressed === pressed).map((e) => e.timestampUs);
  it.each(cases)('$name: gives each lane what the separate looks give', ({ events, duration, spans }) => {
    const walk = walkInputs(events, duration);
    expect(walk.spans).toEqual(spans);
    controls.forEach((control, c) => {
      expect([control, walk.byControl[c]]).toEqual([control, spans.filter((one) => one.control === control)]);
      expect([control, walk.downs[c], walk.ups[c]]).toEqual([control, edges(events, control, true), edges(events, control, false)]);
    });
    expect([...walk.devices]).toEqual([...deviceOrder(events)]);
  });
});

describe('clipSpans', () => {
  const spans = [span('active', 1 * s, 2 * s), span('unknown', 0, 1 * s), span('active', 4 * s, 9 * s)];
  it.each([
    { from: 1.5 * s, to: 5 * s, expected: [span('active', 1.5 * s, 2 * s), span('active', 4 * s, 5 * s)] },
    { from: 2 * s, to: 4 * s, expected: [span('active', 2 * s, 2 * s), span('active', 4 * s, 4 * s)] },
    { from: 2.5 * s, to: 3.5 * s, expected: [] },
    { from: 0, to: 10 * s, expected: spans },
  ])('cuts to $from..$to', ({ from, to, expected }) => {
    expect(clipSpans(spans, from, to)).toEqual(expected);
  });
});

describe('deviceOrder', () => {
  it('numbers devices by their first input event, connection events aside', () => {
    const order = deviceOrder([connection('connected', 0, 9), press(1, 'W', 4), press(2, 'Mouse1', 7), press(3, 'A', 4), press(4, 'S', 9)]);
    expect([...order]).toEqual([
      [4, 0],
      [7, 1],
      [9, 2],
    ]);
  });
});
