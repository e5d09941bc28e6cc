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

// Captures arrive in time order, so the sort is skipped when a single pass finds no step back.
function byTime<T extends { timestampUs: number }>(list: readonly T[]): T[] {
  let ordered = true;
  for (let i = 1; i < list.length && ordered; i += 1) ordered = list[i - 1]!.timestampUs <= list[i]!.timestampUs;
  const copy = list.slice();
  return ordered ? copy : copy.sort((a, b) => a.timestampUs - b.timestampUs);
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

function keepInWindows<T extends { timestampUs: number }>(sorted: readonly T[], windows: readonly Window[]): T[] {
  const kept: T[] = [];
  let w = 0;
  for (const item of sorted) {
    while (w < windows.length && windows[w]![1] < item.timestampUs) w += 1;
    if (w === windows.length) break;
    if (item.timestampUs >= windows[w]![0]) kept.push(item);
  }
  return kept;
}

export function decimate<T>(list: readonly T[], k: number): T[] {
  if (list.length <= k || k <= 0) return list.slice();
  const step = Math.ceil(list.length / k);
  const kept: T[] = [];
  for (let i = 0; i < list.length; i += step) kept.push(list[i]!);
  if ((list.length - 1) % step !== 0) kept.push(list[list.length - 1]!);
  return kept;
}

export function thinPerControl(list: readonly ReducedSample[], k: number): ReducedSample[] {
  if (list.length <= k) return list.slice();
  const groups = new Map<AnalogControl, ReducedSample[]>();
  for (const sample of list) {
    const group = groups.get(sample.control);
    if (group) group.push(sample);
    else groups.set(sample.control, [sample]);
  }
  const perGroup = Math.floor(k / groups.size);
  return byTime([...groups.values()].flatMap((group) => decimate(group, perGroup)));
}

const encoder = new TextEncoder();

export function jsonByteLength(value: unknown): number {
  return encoder.encode(JSON.stringify(value)).length;
}

function fitSamples(samples: ReducedSample[], budget: number): ReducedSample[] {
  if (budget <= 0) return [];
  let list = samples;
  for (let round = 0; round < fitRounds; round += 1) {
    if (list.length === 0) break;
    const probe = Math.min(sizeProbe, list.length);
    const average = jsonByteLength(list.slice(0, probe)) / probe;
    const target = Math.floor(budget / average);
    if (list.length <= target && jsonByteLength(list) <= budget) break;
    list = thinPerControl(list, Math.max(1, Math.min(target, list.length - 1)));
  }
  return list;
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

  let kept: ReducedEvent[] = keepInWindows(sortedEvents, windows).map((e) => ({
    timestampUs: e.timestampUs,
    kind: e.kind,
    control: e.control,
    pressed: e.pressed,
  }));
  if (kept.length > maxEvents) {
    const clicks = kept.filter((e) => e.control === 'Mouse1');
    const others = kept.filter((e) => e.control !== 'Mouse1');
    kept = byTime([...clicks, ...decimate(others, Math.max(0, maxEvents - clicks.length))]);
  }

  const keptSamples = keepInWindows(byTime(samples), windows).map((s) => ({
    timestampUs: s.timestampUs,
    control: s.control,
    value: s.value,
  }));
  return { events: kept, samples: fitSamples(keptSamples, maxBytes - jsonByteLength(kept)) };
}
