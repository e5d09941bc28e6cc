import '@fontsource/chakra-petch/latin-400.css';
import '@fontsource/chakra-petch/latin-500.css';
import '@fontsource/chakra-petch/latin-600.css';
import '@fontsource/chakra-petch/latin-700.css';
import '@fontsource/ibm-plex-mono/latin-400.css';
import './styles.css';

// The document holds a static copy of the window's frame (index.html). WebKit draws nothing
// while it compiles a script, and the app's script takes tens of milliseconds to compile, so it
// is asked for only once that frame is on screen: from a task after the first frame's
// animation callbacks, or after a short wait where frames are not drawn (a hidden window).
let started = false;
const start = () => {
  if (started) return;
  started = true;
  void import('./app/start');
};
requestAnimationFrame(() => setTimeout(start));
setTimeout(start, 100);
