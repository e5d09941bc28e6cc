import { createRoot } from 'react-dom/client';
import { AppRoot } from './AppRoot';

// React's first render replaces the static copy of the window's frame that index.html holds.
createRoot(document.getElementById('root')!).render(<AppRoot />);
