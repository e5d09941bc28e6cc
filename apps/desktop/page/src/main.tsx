import '@fontsource/chakra-petch/latin-400.css';
import '@fontsource/chakra-petch/latin-500.css';
import '@fontsource/chakra-petch/latin-600.css';
import '@fontsource/chakra-petch/latin-700.css';
import '@fontsource/ibm-plex-mono/latin-400.css';
import './styles.css';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';

// The first screen is rendered while this module runs, not in a task of React's scheduler after
// it: that task came after the document's load events, one more turn before the first frame.
const root = createRoot(document.getElementById('root')!);
flushSync(() => root.render(<AppRoot />));
