// The settings the analysis may recommend, in the order that also sorts its cards, with the
// group the Keyboard page lists each under.

export type SettingGroupName = 'Actuation' | 'Rapid Trigger' | 'Advanced keys';

export const settingLabels: readonly { key: string; label: string; group: SettingGroupName }[] = [
  { key: 'actuation_point', label: 'Actuation Point', group: 'Actuation' },
  { key: 'rapid_trigger', label: 'Rapid Trigger', group: 'Rapid Trigger' },
  { key: 'rapid_trigger_sensitivity', label: 'Rapid Trigger sensitivity', group: 'Rapid Trigger' },
  { key: 'rapid_trigger_split_sensitivity', label: 'Split Sensitivity', group: 'Rapid Trigger' },
  { key: 'rapid_trigger_press_sensitivity', label: 'Press Sensitivity', group: 'Rapid Trigger' },
  { key: 'rapid_trigger_release_sensitivity', label: 'Release Sensitivity', group: 'Rapid Trigger' },
  { key: 'continuous_rapid_trigger', label: 'Continuous Rapid Trigger', group: 'Rapid Trigger' },
  { key: 'rappy_snappy', label: 'Rappy Snappy', group: 'Advanced keys' },
  { key: 'snappy_tappy', label: 'Snappy Tappy (SOCD)', group: 'Advanced keys' },
  { key: 'dynamic_keystroke', label: 'Dynamic Keystroke (DKS)', group: 'Advanced keys' },
  { key: 'mod_tap', label: 'Mod Tap', group: 'Advanced keys' },
  { key: 'toggle_key', label: 'Toggle Key', group: 'Advanced keys' },
];

const groupOrder: readonly SettingGroupName[] = ['Actuation', 'Rapid Trigger', 'Advanced keys'];

export const settingGroups: readonly { name: SettingGroupName; labels: string[] }[] = groupOrder.map((name) => ({
  name,
  labels: settingLabels.filter((setting) => setting.group === name).map((setting) => setting.label),
}));
