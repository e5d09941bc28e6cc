// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Game } from '../types';
import { disableOnCs2, formatRecommendationValue, groupRecommendations, groupTitle, type Recommendation } from './recommendations';

const rec = (setting: string, unit: string, suggested: number, control = 'all'): Recommendation => ({ setting, unit, suggested, control });

// Each group as its title and its value, with the sensitivity in brackets.
const cards = (list: Recommendation[]) =>
  groupRecommendations(list).map(
    (g) => `${groupTitle(g)}: ${formatRecommendationValue(g.entry)}${g.sensitivity ? ` (${formatRecommendationValue(g.sensitivity)})` : ''}`,
  );

describe('groupRecommendations', () => {
  it.each([
    ['the same value for all and one key shares a card', [rec('actuation_point', 'mm', 1.5), rec('actuation_point', 'mm', 1.5, 'W')], ['WASD Actuation Point: 1.5 mm']],
    [
      'a key of its own splits off',
      [rec('actuation_point', 'mm', 1.2), rec('actuation_point', 'mm', 1.0, 'D')],
      ['W / A / S Actuation Point: 1.2 mm', 'D Actuation Point: 1.0 mm'],
    ],
    [
      'rapid trigger on carries its sensitivity',
      [rec('rapid_trigger', 'enabled', 1), rec('rapid_trigger_sensitivity', 'mm', 0.3)],
      ['WASD Rapid Trigger: On (0.3 mm)'],
    ],
    ['rapid trigger off has no sensitivity', [rec('rapid_trigger', 'enabled', 0), rec('rapid_trigger_sensitivity', 'mm', 0.3)], ['WASD Rapid Trigger: Off']],
    [
      'the same value for two pairs gives two cards',
      [rec('snappy_tappy', 'mode', 1, 'AD'), rec('snappy_tappy', 'mode', 1, 'WS')],
      ['W / S Snappy Tappy (SOCD): Last Input Priority', 'A / D Snappy Tappy (SOCD): Last Input Priority'],
    ],
    ['an unknown setting comes first under its key', [rec('toggle_key', 'enabled', 1), rec('mystery', 'enabled', 1)], ['WASD mystery: On', 'WASD Toggle Key: On']],
    [
      'the sensitivity is the first in list order that applies to the key',
      [rec('rapid_trigger', 'enabled', 1), rec('rapid_trigger_sensitivity', 'mm', 0.3), rec('rapid_trigger_sensitivity', 'mm', 0.2, 'W')],
      ['WASD Rapid Trigger: On (0.3 mm)'],
    ],
    [
      'a key\'s own sensitivity listed first is that key\'s',
      [rec('rapid_trigger', 'enabled', 1), rec('rapid_trigger_sensitivity', 'mm', 0.2, 'W'), rec('rapid_trigger_sensitivity', 'mm', 0.3)],
      ['W Rapid Trigger: On (0.2 mm)', 'A / S / D Rapid Trigger: On (0.3 mm)'],
    ],
    [
      'a key\'s own setting still outranks the one for all',
      [rec('rapid_trigger', 'enabled', 1), rec('rapid_trigger', 'enabled', 0, 'D'), rec('rapid_trigger_sensitivity', 'mm', 0.3)],
      ['W / A / S Rapid Trigger: On (0.3 mm)', 'D Rapid Trigger: Off'],
    ],
    ['a lone sensitivity gives no card', [rec('rapid_trigger_sensitivity', 'mm', 0.3)], []],
    ['sorted by the settings table', [rec('mod_tap', 'enabled', 1), rec('actuation_point', 'mm', 2)], ['WASD Actuation Point: 2.0 mm', 'WASD Mod Tap: On']],
  ])('%s', (_name, list, expected) => expect(cards(list)).toEqual(expected));
});

describe('formatRecommendationValue', () => {
  it.each([
    [rec('snappy_tappy', 'mode', 0, 'AD'), 'Off'],
    [rec('snappy_tappy', 'mode', 2, 'AD'), 'Neutral'],
    [rec('snappy_tappy', 'mode', 3, 'AD'), 'A Priority'],
    [rec('snappy_tappy', 'mode', 4, 'AD'), 'D Priority'],
    [rec('snappy_tappy', 'mode', 3, 'WS'), 'W Priority'],
    [rec('snappy_tappy', 'mode', 4, 'all'), 'S Priority'],
    [rec('snappy_tappy', 'mode', 7, 'AD'), 'Unavailable'],
    [rec('actuation_point', 'mm', 0.25), '0.3 mm'],
    [rec('mod_tap', 'disabled', 1), 'On'],
    [rec('mod_tap', 'enabled', 2), 'Off'],
  ])('%o', (recommendation, text) => expect(formatRecommendationValue(recommendation)).toBe(text));
});

describe('disableOnCs2', () => {
  it.each<[Recommendation, Game, boolean]>([
    [rec('snappy_tappy', 'mode', 3, 'AD'), 'cs2', true],
    [rec('snappy_tappy', 'mode', 3, 'AD'), 'unknown', true],
    [rec('snappy_tappy', 'mode', 3, 'AD'), 'valorant', false],
    [rec('rappy_snappy', 'enabled', 0), 'cs2', false],
    [rec('rappy_snappy', 'enabled', 1), 'cs2', true],
    [rec('mod_tap', 'enabled', 1), 'cs2', false],
  ])('%o in %s', (recommendation, game, flagged) => expect(disableOnCs2(recommendation, game)).toBe(flagged));
});
