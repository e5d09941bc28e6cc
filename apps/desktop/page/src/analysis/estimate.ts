// How long an analysis is expected to take, from the capture's size and the user's own history.
import type { Observation } from '../types';

const fullCaptureUs = 2_700_000_000;
const baseMs = 35_000;
const lengthMs = 115_000;
const priorWeight = 3;
const historyPercentile = 0.75;
const historyForCorrection = 8;
const minFactor = 0.75;
const maxFactor = 1.5;
const minEstimateMs = 20_000;
const maxEstimateMs = 300_000;

const pressesForFull = 20_000;
const clicksForFull = 4_000;
const reversalsForFull = 8_000;

const share = (value: unknown, full: number) => Math.min(Math.max(0, Number(value) || 0) / full, 1);

interface SummaryShape {
  durationUs?: number;
  controls?: Record<string, { presses?: number }> | { presses?: number }[];
  clicks?: { total?: number };
  reversals?: { count?: number };
}

export function analysisWorkload(summary: unknown): number {
  if (summary === null || summary === undefined || typeof summary !== 'object') return 0;
  const s = summary as SummaryShape;
  const presses = Object.values(s.controls ?? {}).reduce((sum, control) => sum + Math.max(0, Number(control?.presses) || 0), 0);
  const result =
    (share(s.durationUs, fullCaptureUs) +
      Math.min(presses / pressesForFull, 1) +
      share(s.clicks?.total, clicksForFull) +
      share(s.reversals?.count, reversalsForFull)) /
    4;
  return Number.isFinite(result) ? result : 0;
}

export function percentile(values: readonly number[], q: number): number {
  const sorted = values.slice().sort((a, b) => a - b);
  if (sorted.length === 1) return sorted[0]!;
  const position = q * (sorted.length - 1);
  const lo = Math.floor(position);
  const hi = Math.ceil(position);
  if (lo === hi) return sorted[lo]!;
  return sorted[lo]! + (sorted[hi]! - sorted[lo]!) * (position - lo);
}

export function baseEstimateMs(durationUs: number | null | undefined): number {
  if (typeof durationUs !== 'number' || !Number.isFinite(durationUs) || durationUs <= 0) return baseMs;
  return Math.round(baseMs + (Math.min(durationUs, fullCaptureUs) / fullCaptureUs) * lengthMs);
}

export function estimateAnalysisMs(durationUs: number | null | undefined, timings: readonly Observation[], workload: number | null | undefined): number {
  const base = baseEstimateMs(durationUs);
  const usable = timings.filter((t) => Number.isFinite(t.ms) && t.ms > 0 && Number.isFinite(t.workload));
  if (usable.length === 0) return base;
  const n = usable.length;
  const weight = n / (n + priorWeight);
  let estimate = base * (1 - weight) + percentile(usable.map((t) => t.ms), historyPercentile) * weight;
  if (n >= historyForCorrection && typeof workload === 'number' && Number.isFinite(workload)) {
    const median = percentile(usable.map((t) => t.workload), 0.5);
    const factor = (1 + Math.max(0, workload)) / (1 + Math.max(0, median));
    estimate *= Math.min(maxFactor, Math.max(minFactor, factor));
  }
  return Math.round(Math.min(maxEstimateMs, Math.max(minEstimateMs, estimate)));
}
