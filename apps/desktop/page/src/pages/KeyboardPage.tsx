import type { AppState } from '../app/AppRoot';
import type { AnalogRemedy } from '../app/captureControl';
import { PagePlaceholder } from './PagePlaceholder';

interface KeyboardPageProps {
  state: AppState;
  remedy: AnalogRemedy | null;
}

export function KeyboardPage(_props: KeyboardPageProps) {
  return <PagePlaceholder name="Keyboard" />;
}
