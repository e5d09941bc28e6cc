import type { AppState } from '../app/AppRoot';
import { PagePlaceholder } from './PagePlaceholder';

interface CapturesPageProps {
  state: AppState;
  onOpen: (id: string) => void;
}

export function CapturesPage(_props: CapturesPageProps) {
  return <PagePlaceholder name="Recent captures" />;
}
