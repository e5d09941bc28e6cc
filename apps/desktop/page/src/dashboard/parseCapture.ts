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

// A full capture holds a quarter of a million events and a million readings, so these are plain
// comparisons rather than searches.
const isKind = (value: unknown): value is InputEventKind =>
  value === 'input' || value === 'connected' || value === 'disconnected';
const isSampleControl = (value: unknown): value is AnalogControl =>
  value === 'W' || value === 'A' || value === 'S' || value === 'D';
const isControl = (value: unknown): value is Control => isSampleControl(value) || value === 'Mouse1';

function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const given = (value: unknown) => value !== undefined && value !== null;

function fail(detail: string): never {
  throw new CaptureFormatError(detail);
}

// An item that already holds exactly its record's keys, each checked above, is taken as it is:
// a rebuilt copy would hold the same, and a full capture holds over a million items. Any other
// item is rebuilt with only its record's keys.
const eventKeys = 7;
const sampleKeys = 4;

// Whether every key a for-in loop meets on a plain object is its own: true unless something gave
// the shared prototype an enumerable key.
function plainObjectsOwnAll(): boolean {
  for (const _key in Object.prototype) return false;
  return true;
}

// On a plain object whose prototype adds no key, the record's keys that were just read are its
// own, so counting its keys tells whether it holds those and nothing else. The answer's items are
// plain objects; asking each key whether it is the item's own would cost ten times the count.
// Any other item is rebuilt.
function holdsOnly(value: Fields, keys: number, ownAll: boolean): boolean {
  if (!ownAll || Object.getPrototypeOf(value) !== Object.prototype) return false;
  let count = 0;
  for (const _key in value) ++count;
  return count === keys;
}

const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0;

// A count's fault, named once it is known to be one.
function countFault(value: unknown, subject: string): never {
  if (typeof value !== 'number' || !Number.isFinite(value)) fail(`${subject} is not a number`);
  fail(`${subject} is not a count`);
}

// Details name their item only on failure: a sound capture builds no text.
function readEvent(value: unknown, n: number, ownAll: boolean): InputEvent {
  if (!isObject(value)) fail(`Event ${n} is missing`);
  const kind = value.kind;
  if (!isKind(kind)) fail(`Event ${n} kind is unknown`);
  const control = value.control;
  const hasControl = control !== undefined && control !== null;
  if (hasControl && !isControl(control)) fail(`Event ${n} control is unknown`);
  const timestampUs = value.timestampUs;
  if (!isCount(timestampUs)) countFault(timestampUs, `Event ${n} timestamp`);
  const sequence = value.sequence;
  if (!isCount(sequence)) countFault(sequence, `Event ${n} sequence`);
  const deviceId = value.deviceId;
  if (!isCount(deviceId)) countFault(deviceId, `Event ${n} device`);
  if (kind === 'input' && !hasControl) fail(`Event ${n} has no control`);
  const pressed = value.pressed;
  const hasPressed = pressed !== undefined && pressed !== null;
  if (kind === 'input' && !hasPressed) fail(`Event ${n} has no direction`);
  if (hasPressed && typeof pressed !== 'boolean') fail(`Event ${n} direction is not a flag`);
  if (hasControl && hasPressed && value.source === 'windows_raw_input' && holdsOnly(value, eventKeys, ownAll)) {
    return value as unknown as InputEvent;
  }
  return {
    timestampUs,
    sequence,
    deviceId,
    kind,
    control: hasControl ? (control as Control) : null,
    pressed: hasPressed ? (pressed as boolean) : null,
    source: 'windows_raw_input',
  };
}

function readSample(value: unknown, n: number, ownAll: boolean): AnalogSample {
  if (!isObject(value)) fail(`Depth sample ${n} is missing`);
  const reading = value.value;
  if (typeof reading !== 'number' || !Number.isFinite(reading)) fail(`Depth sample ${n} value is not a number`);
  const timestampUs = value.timestampUs;
  if (!isCount(timestampUs)) countFault(timestampUs, `Depth sample ${n} timestamp`);
  const sequence = value.sequence;
  if (!isCount(sequence)) countFault(sequence, `Depth sample ${n} sequence`);
  const control = value.control;
  if (!isSampleControl(control)) fail(`Depth sample ${n} control is unknown`);
  if (reading < 0 || reading > 1) fail(`Depth sample ${n} is outside the measured range`);
  if (holdsOnly(value, sampleKeys, ownAll)) return value as unknown as AnalogSample;
  return { timestampUs, sequence, control, value: reading };
}

function count(value: unknown, subject: string): number {
  if (!isCount(value)) countFault(value, subject);
  return value;
}

function readAnalog(value: unknown, ownAll: boolean): AnalogCapture | null {
  if (!given(value)) return null;
  if (!isObject(value)) fail('Depth track is missing');
  if (value.unit !== 'NORMALIZED') fail('Depth track uses an unrecognised unit');
  const samples = value.samples;
  if (!Array.isArray(samples)) fail('Depth samples is not a list');
  const read: AnalogSample[] = new Array(samples.length);
  for (let n = 0; n < samples.length; ++n) read[n] = readSample(samples[n], n, ownAll);
  if (!isObject(value.diagnostics)) fail('Depth diagnostics is missing');
  return { unit: 'NORMALIZED', samples: read, diagnostics: value.diagnostics };
}

export function parseCapture(answer: unknown): FinishedCapture {
  if (!isObject(answer)) fail('Capture is missing');
  const events = answer.events;
  if (!Array.isArray(events)) fail('Events is not a list');
  const ownAll = plainObjectsOwnAll();
  const readEvents: InputEvent[] = new Array(events.length);
  for (let n = 0; n < events.length; ++n) readEvents[n] = readEvent(events[n], n, ownAll);
  const durationUs = count(answer.durationUs, 'Capture duration');
  const game = answer.game;
  if (typeof game !== 'string' || !(games as readonly string[]).includes(game)) fail('Game is unknown');
  if (!isObject(answer.diagnostics)) fail('Diagnostics is missing');
  const analog = readAnalog(answer.analog, ownAll);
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
