// The analysis answer as the page reads it, and how its recommendations become cards.
import type { Game } from '../types';
import { settingLabels } from './settingLabels';

export interface Recommendation {
  setting: string;
  unit: string;
  suggested: number;
  control: string;
  [key: string]: unknown;
}

export interface AnalysisResult {
  recommendations: Recommendation[];
}

export interface RecommendationGroup {
  entry: Recommendation;
  keys: string[];
  sensitivity: Recommendation | null;
}

const keys = ['W', 'A', 'S', 'D'] as const;
const pairs = ['AD', 'WS'];

function appliesTo(recommendation: Recommendation, key: string): boolean {
  const control = recommendation.control;
  return control === 'all' || control === key || (pairs.includes(control) && control.includes(key));
}

// A recommendation for the key itself outranks one for its pair, which outranks one for all keys.
function specificity(recommendation: Recommendation, key: string): number {
  if (recommendation.control === key) return 3;
  return pairs.includes(recommendation.control) ? 2 : 1;
}

function outranked(recommendation: Recommendation, key: string, all: readonly Recommendation[]): boolean {
  const own = specificity(recommendation, key);
  return all.some((other) => other.setting === recommendation.setting && appliesTo(other, key) && specificity(other, key) > own);
}

const labelPosition = (setting: string) => settingLabels.findIndex((label) => label.key === setting);

export function settingLabel(setting: string): string {
  return settingLabels.find((label) => label.key === setting)?.label ?? setting;
}

export function groupRecommendations(recommendations: readonly Recommendation[]): RecommendationGroup[] {
  const groups = new Map<string, RecommendationGroup>();
  for (const key of keys) {
    for (const recommendation of recommendations) {
      if (!appliesTo(recommendation, key) || recommendation.setting === 'rapid_trigger_sensitivity') continue;
      if (outranked(recommendation, key, recommendations)) continue;
      const sensitivity =
        recommendation.setting === 'rapid_trigger' && recommendation.suggested === 1
          ? // The first sensitivity in list order that applies to the key; the outranking above
            // decides only which recommendations form the cards.
            (recommendations.find((other) => other.setting === 'rapid_trigger_sensitivity' && appliesTo(other, key)) ?? null)
          : null;
      const pair = pairs.includes(recommendation.control) ? recommendation.control : '';
      const identity = [recommendation.setting, recommendation.unit, recommendation.suggested, sensitivity?.suggested ?? '', pair].join(':');
      const group = groups.get(identity);
      if (group) {
        if (!group.keys.includes(key)) group.keys.push(key);
      }
      else groups.set(identity, { entry: recommendation, keys: [key], sensitivity });
    }
  }
  return [...groups.values()].sort((a, b) => labelPosition(a.entry.setting) - labelPosition(b.entry.setting));
}

export function formatRecommendationValue(recommendation: Recommendation): string {
  const { unit, suggested, control } = recommendation;
  if (unit === 'mm') return `${suggested.toFixed(1)} mm`;
  if (unit === 'mode') {
    const [first, second] = control === 'AD' ? ['A', 'D'] : ['W', 'S'];
    const modes = ['Off', 'Last Input Priority', 'Neutral', `${first} Priority`, `${second} Priority`];
    return Number.isInteger(suggested) && suggested >= 0 && suggested < modes.length ? modes[suggested]! : 'Unavailable';
  }
  return suggested === 1 ? 'On' : 'Off';
}

export function disableOnCs2(recommendation: Recommendation, game: Game): boolean {
  return (
    game !== 'valorant' &&
    (recommendation.setting === 'rappy_snappy' || recommendation.setting === 'snappy_tappy') &&
    recommendation.suggested !== 0
  );
}

export function groupTitle(group: RecommendationGroup): string {
  const which = group.keys.length === keys.length ? 'WASD' : group.keys.join(' / ');
  return `${which} ${settingLabel(group.entry.setting)}`;
}
