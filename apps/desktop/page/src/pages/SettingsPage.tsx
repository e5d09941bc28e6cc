import type { AppState } from '../app/AppRoot';
import { PagePlaceholder } from './PagePlaceholder';

export type SettingsCategory = 'General' | 'Account';

interface SettingsPageProps {
  state: AppState;
  category: SettingsCategory;
  setCategory: (category: SettingsCategory) => void;
}

export function SettingsPage(_props: SettingsPageProps) {
  return <PagePlaceholder name="Settings" />;
}
