// Cuts a capture down to what the analysis request carries: the events and depth samples around
// each left-mouse press, within an event count and a byte budget.
import type { AnalogControl, AnalogSample, Control, InputEvent, InputEventKind } from '../types';

export interface ReducedEvent {
  timestampUs: number;
  kind: InputEventKind;
  control: Control | null;
  pressed: boolean | null;
}

export interface ReducedSample {
  timestampUs: number;
  control: AnalogControl;
  value: number;
}

export interface ReduceOptions {
  reachUs?: number;
  maxEvents?: number;
  maxBytes?: number;
}

const defaultReachUs = 3_000_000;
const defaultMaxEvents = 20_000;
const defaultMaxBytes = 3_600_000;
// The size of a sample is estimated from this many; the whole list is measured only once it fits.
const sizeProbe = 200;
const fitRounds = 4;

type Window = [number, number];
type Timed = { timestampUs: number };

const earlierFirst = (a: Timed, b: Timed) => a.timestampUs - b.timestampUs;

function inTimeOrder(list: readonly Timed[]): boolean {
  for (let i = 1; i < list.length; i += 1) if (list[i - 1]!.timestampUs > list[i]!.timestampUs) return false;
  return true;
}

// Captures arrive in time order, so the sort is skipped when a single pass finds no step back;
// the list itself is answered then.
function byTime<T extends Timed>(list: readonly T[]): readonly T[] {
  return inTimeOrder(list) ? list : list.slice().sort(earlierFirst);
}

export function mergeWindows(anchors: readonly number[], reachUs: number): Window[] {
  const windows: Window[] = [];
  for (const anchor of anchors) {
    const start = anchor - reachUs;
    const end = anchor + reachUs;
    const last = windows.at(-1);
    if (last && start <= last[1]) last[1] = Math.max(last[1], end);
    else windows.push([start, end]);
  }
  return windows;
}

// The first index of a time-ordered list whose time is at least `time` (`after`: beyond it).
function firstFrom(sorted: readonly Timed[], time: number, after: boolean): number {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    const t = sorted[middle]!.timestampUs;
    if (t < time || (after && t === time)) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The records of a time-ordered list that a set of windows keeps (both ends included), held as
// index ranges into the list. A long capture keeps about a million records: they are counted and
// walked where they are, and only the ones sent are copied out.
class Kept<T> {
  readonly length: number;

  constructor(
    private readonly sorted: readonly T[],
    private readonly ranges: readonly Window[],
  ) {
    this.length = ranges.reduce((sum, [from, to]) => sum + to - from, 0);
  }

  static all<T>(list: readonly T[]): Kept<T> {
    return new Kept(list, [[0, list.length]]);
  }

  static inWindows<T extends Timed>(sorted: readonly T[], windows: readonly Window[]): Kept<T> {
    const ranges: Window[] = [];
    for (const [start, end] of windows) {
      const from = firstFrom(sorted, start, false);
      const to = firstFrom(sorted, end, true);
      if (to > from) ranges.push([from, to]);
    }
    return new Kept(sorted, ranges);
  }

  forEach(take: (item: T) => void): void {
    for (const [from, to] of this.ranges) for (let i = from; i < to; i += 1) take(this.sorted[i]!);
  }

  // The first `count` of them (all by default), copied out.
  first(count = this.length): T[] {
    const out: T[] = [];
    for (const [from, to] of this.ranges) {
      for (let i = from; i < to && out.length < count; i += 1) out.push(this.sorted[i]!);
      if (out.length >= count) break;
    }
    return out;
  }
}

// Keeps every `step`-th of `count` items and the last: decimate's choice, by position.
const decimationStep = (count: number, k: number) => (count <= k || k <= 0 ? 1 : Math.ceil(count / k));
const keptByDecimation = (index: number, count: number, step: number) => index % step === 0 || index === count - 1;

export function decimate<T>(list: readonly T[], k: number): T[] {
  const step = decimationStep(list.length, k);
  return list.filter((_, i) => keptByDecimation(i, list.length, step));
}

// Each control's samples decimated to an equal share of `k`, in time order; at equal times in
// the order the controls first appear.
function thinKept<T extends Timed & { control: AnalogControl }>(kept: Kept<T>, k: number): T[] {
  if (kept.length <= k) return kept.first();
  const counts = new Map<AnalogControl, number>();
  kept.forEach((sample) => counts.set(sample.control, (counts.get(sample.control) ?? 0) + 1));
  const perGroup = Math.floor(k / counts.size);
  const groups = new Map<AnalogControl, { items: T[]; seen: number; count: number; step: number }>();
  for (const [control, count] of counts) groups.set(control, { items: [], seen: 0, count, step: decimationStep(count, perGroup) });
  kept.forEach((sample) => {
    const group = groups.get(sample.control)!;
    if (keptByDecimation(group.seen, group.count, group.step)) group.items.push(sample);
    group.seen += 1;
  });
  const thinned = [...groups.values()].flatMap((group) => group.items);
  return inTimeOrder(thinned) ? thinned : thinned.sort(earlierFirst);
}

export function thinPerControl<T extends Timed & { control: AnalogControl }>(list: readonly T[], k: number): T[] {
  return thinKept(Kept.all(list), k);
}

// The UTF-8 length of a text, counted from its UTF-16 units without encoding it (an encoded copy
// of a few megabytes costs more than the count). JSON text never holds a lone surrogate:
// JSON.stringify escapes those.
function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) bytes += 1;
    else if (unit >= 0xd800 && unit <= 0xdbff) {
      bytes += 2; // a pair: four bytes for its two units
      i += 1;
    } else bytes += 2;
  }
  return bytes;
}

export function jsonByteLength(value: unknown): number {
  return utf8Length(JSON.stringify(value) ?? '');
}

const reducedEvent = (e: InputEvent): ReducedEvent => ({
  timestampUs: e.timestampUs,
  kind: e.kind,
  control: e.control,
  pressed: e.pressed,
});

const reducedSample = (s: AnalogSample): ReducedSample => ({
  timestampUs: s.timestampUs,
  control: s.control,
  value: s.value,
});

// The JSON text of a reduced record, measured without writing it: members of the types a
// capture holds are counted (a number's text is the one JSON.stringify writes), anything else
// is written. The few strings a capture repeats (controls, kinds) are measured once.
const stringLengths = new Map<string, number>();

function jsonStringLength(text: string): number {
  let length = stringLengths.get(text);
  if (length === undefined) {
    length = jsonByteLength(text);
    if (stringLengths.size < 64) stringLengths.set(text, length);
  }
  return length;
}

const jsonNumberLength = (n: number) => (Number.isFinite(n) ? String(n).length : 4);

// {"timestampUs":…,"control":…,"value":…}
const sampleFrameLength = 36;
export function reducedSampleLength(s: AnalogSample): number {
  const { timestampUs, control, value } = s;
  if (typeof timestampUs !== 'number' || typeof control !== 'string' || typeof value !== 'number') return jsonByteLength(reducedSample(s));
  return sampleFrameLength + jsonNumberLength(timestampUs) + jsonStringLength(control) + jsonNumberLength(value);
}

// {"timestampUs":…,"kind":…,"control":…,"pressed":…}
const eventFrameLength = 46;
export function reducedEventLength(e: ReducedEvent): number {
  const { timestampUs, kind, control, pressed } = e;
  const counted =
    typeof timestampUs === 'number' &&
    typeof kind === 'string' &&
    (control === null || typeof control === 'string') &&
    (pressed === null || typeof pressed === 'boolean');
  if (!counted) return jsonByteLength(e);
  return (
    eventFrameLength +
    jsonNumberLength(timestampUs) +
    jsonStringLength(kind) +
    (control === null ? 4 : jsonStringLength(control)) +
    (pressed === false ? 5 : 4)
  );
}

// The length of JSON.stringify of the list of `records` in their reduced form.
function listLength<T>(records: Kept<T>, length: (record: T) => number): number {
  let bytes = 2 + Math.max(0, records.length - 1);
  records.forEach((record) => {
    bytes += length(record);
  });
  return bytes;
}

// Only the samples sent are copied into their reduced form; a list is measured whole only once
// its estimate fits.
function fitSamples(samples: Kept<AnalogSample>, budget: number): ReducedSample[] {
  if (budget <= 0) return [];
  let list = samples;
  for (let round = 0; round < fitRounds; round += 1) {
    if (list.length === 0) break;
    const probe = Math.min(sizeProbe, list.length);
    const average = listLength(Kept.all(list.first(probe)), reducedSampleLength) / probe;
    const target = Math.floor(budget / average);
    if (list.length <= target && listLength(list, reducedSampleLength) <= budget) break;
    list = Kept.all(thinKept(list, Math.max(1, Math.min(target, list.length - 1))));
  }
  return list.first().map(reducedSample);
}

// Every click and an even spread of the other events, in time order; at equal times the clicks
// first.
function thinEvents(kept: Kept<InputEvent>, maxEvents: number): readonly InputEvent[] {
  const clicks: InputEvent[] = [];
  kept.forEach((e) => {
    if (e.control === 'Mouse1') clicks.push(e);
  });
  const count = kept.length - clicks.length;
  const step = decimationStep(count, Math.max(0, maxEvents - clicks.length));
  const others: InputEvent[] = [];
  let seen = 0;
  kept.forEach((e) => {
    if (e.control === 'Mouse1') return;
    if (keptByDecimation(seen, count, step)) others.push(e);
    seen += 1;
  });
  return byTime([...clicks, ...others]);
}

export function reduceForAnalysis(
  events: readonly InputEvent[],
  samples: readonly AnalogSample[],
  options: ReduceOptions = {},
): { events: ReducedEvent[]; samples: ReducedSample[] } {
  const reachUs = options.reachUs ?? defaultReachUs;
  const maxEvents = options.maxEvents ?? defaultMaxEvents;
  const maxBytes = options.maxBytes ?? defaultMaxBytes;

  const sortedEvents = byTime(events);
  const anchors = sortedEvents.filter((e) => e.control === 'Mouse1' && e.pressed === true).map((e) => e.timestampUs);
  if (anchors.length === 0) return { events: [], samples: [] };
  const windows = mergeWindows(anchors, reachUs);

  const keptEvents = Kept.inWindows(sortedEvents, windows);
  const kept = (keptEvents.length > maxEvents ? thinEvents(keptEvents, maxEvents) : keptEvents.first()).map(reducedEvent);
  const keptSamples = Kept.inWindows(byTime(samples), windows);
  return { events: kept, samples: fitSamples(keptSamples, maxBytes - listLength(Kept.all(kept), reducedEventLength)) };
}
