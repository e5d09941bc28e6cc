// Reads the answer of "open_capture" into the capture the page holds. The capture comes from files
// on disk that anything may have changed, so every field the page relies on is checked, and the
// first fault is named in one sentence.
import { games, type AnalogCapture, type AnalogControl, type AnalogSample, type Control, type FinishedCapture, type Game, type InputEvent, type InputEventKind } from '../types';

export class CaptureFormatError extends Error {
  constructor(detail: string) {
    super(`This timeline cannot be read: ${detail}.`);
    this.name = 'CaptureFormatError';
  }
}

type Fields = Record<string, unknown>;

const eventKinds: readonly string[] = ['input', 'connected', 'disconnected'];
const eventControls: readonly string[] = ['W', 'A', 'S', 'D', 'Mouse1'];
const sampleControls: readonly string[] = ['W', 'A', 'S', 'D'];

function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const given = (value: unknown) => value !== undefined && value !== null;

function fail(detail: string): never {
  throw new CaptureFormatError(detail);
}

function count(value: unknown, subject: string): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) fail(`${subject} is not a number`);
  if (!Number.isInteger(value) || value < 0) fail(`${subject} is not a count`);
  return value;
}

function readEvent(value: unknown, n: number): InputEvent {
  const subject = `Event ${n}`;
  if (!isObject(value)) fail(`${subject} is missing`);
  const kind = value.kind;
  if (typeof kind !== 'string' || !eventKinds.includes(kind)) fail(`${subject} kind is unknown`);
  const control = value.control;
  if (given(control) && (typeof control !== 'string' || !eventControls.includes(control))) {
    fail(`${subject} control is unknown`);
  }
  const timestampUs = count(value.timestampUs, `${subject} timestamp`);
  const sequence = count(value.sequence, `${subject} sequence`);
  const deviceId = count(value.deviceId, `${subject} device`);
  if (kind === 'input' && !given(control)) fail(`${subject} has no control`);
  const pressed = value.pressed;
  if (kind === 'input' && !given(pressed)) fail(`${subject} has no direction`);
  if (given(pressed) && typeof pressed !== 'boolean') fail(`${subject} direction is not a flag`);
  return {
    timestampUs,
    sequence,
    deviceId,
    kind: kind as InputEventKind,
    control: given(control) ? (control as Control) : null,
    pressed: given(pressed) ? (pressed as boolean) : null,
    source: 'windows_raw_input',
  };
}

function readSample(value: unknown, n: number): AnalogSample {
  const subject = `Depth sample ${n}`;
  if (!isObject(value)) fail(`${subject} is missing`);
  const reading = value.value;
  if (typeof reading !== 'number' || !Number.isFinite(reading)) fail(`${subject} value is not a number`);
  const timestampUs = count(value.timestampUs, `${subject} timestamp`);
  const sequence = count(value.sequence, `${subject} sequence`);
  const control = value.control;
  if (typeof control !== 'string' || !sampleControls.includes(control)) fail(`${subject} control is unknown`);
  if (reading < 0 || reading > 1) fail(`${subject} is outside the measured range`);
  return { timestampUs, sequence, control: control as AnalogControl, value: reading };
}

function readAnalog(value: unknown): AnalogCapture | null {
  if (!given(value)) return null;
  if (!isObject(value)) fail('Depth track is missing');
  if (value.unit !== 'NORMALIZED') fail('Depth track uses an unrecognised unit');
  const samples = value.samples;
  if (!Array.isArray(samples)) fail('Depth samples is not a list');
  const read = samples.map(readSample);
  if (!isObject(value.diagnostics)) fail('Depth diagnostics is missing');
  return { unit: 'NORMALIZED', samples: read, diagnostics: value.diagnostics };
}

export function parseCapture(answer: unknown): FinishedCapture {
  if (!isObject(answer)) fail('Capture is missing');
  const events = answer.events;
  if (!Array.isArray(events)) fail('Events is not a list');
  const readEvents = events.map(readEvent);
  const durationUs = count(answer.durationUs, 'Capture duration');
  const game = answer.game;
  if (typeof game !== 'string' || !(games as readonly string[]).includes(game)) fail('Game is unknown');
  if (!isObject(answer.diagnostics)) fail('Diagnostics is missing');
  const analog = readAnalog(answer.analog);
  return {
    game: game as Game,
    durationUs,
    events: readEvents,
    diagnostics: answer.diagnostics,
    transitionIntervals: answer.transitionIntervals ?? null,
    analog,
    summary: answer.summary ?? null,
  };
}
