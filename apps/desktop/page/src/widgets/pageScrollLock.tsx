// The select widget locks the page's scrolling while its list is open, and by default also hides
// the page's scroll bar with a style sheet added to the document and removed again. WebKit works
// out the style of every element anew for each sheet that comes or goes: with the timeline's
// thousands of marks that cost more than a hundred milliseconds on opening the list and again on
// picking an option. The page's own body never scrolls and shows no bar, so here the lock keeps
// blocking wheel and touch scrolling outside the list and leaves the bar, and the sheet, alone.
// The build hands this module to the widget in place of the lock's own.
import { forwardRef, type ComponentProps } from 'react';
import { RemoveScroll as ScrollLock } from 'react-remove-scroll/dist/es2015/index.js';

type LockProps = ComponentProps<typeof ScrollLock>;

export const RemoveScroll = forwardRef<HTMLElement, LockProps>(function RemoveScroll(props, ref) {
  return <ScrollLock {...(props as LockProps)} removeScrollBar={false} ref={ref} />;
});
