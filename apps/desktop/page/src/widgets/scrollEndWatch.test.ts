import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasMoreBelow, scrollEndWatch } from './scrollEndWatch';

describe('scrollEndWatch', () => {
  it.each([
    { scrollHeight: 500, clientHeight: 200, scrollTop: 0, more: true },
    { scrollHeight: 500, clientHeight: 200, scrollTop: 299, more: false },
    { scrollHeight: 500, clientHeight: 200, scrollTop: 298.5, more: true },
    { scrollHeight: 200, clientHeight: 200, scrollTop: 0, more: false },
  ])('$scrollHeight high, $clientHeight shown at $scrollTop: more below is $more', (area) => {
    expect(hasMoreBelow(area)).toBe(area.more);
  });

  afterEach(() => vi.unstubAllGlobals());

  it('follows the marker once shown, until stopped', () => {
    let notify: (entries: { isIntersecting: boolean }[]) => void = () => {};
    const disconnect = vi.fn();
    const observe = vi.fn();
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: typeof notify, options: IntersectionObserverInit) {
          notify = callback;
          expect(options).toEqual({ root: area, rootMargin: '0px 0px 1px 0px', threshold: 0 });
        }
        observe = observe;
        disconnect = disconnect;
      },
    );
    const area = document.createElement('div');
    Object.defineProperties(area, { scrollHeight: { value: 800 }, clientHeight: { value: 300 }, scrollTop: { value: 0 } });
    const marker = document.createElement('div');
    const reports: boolean[] = [];
    const stop = scrollEndWatch(area, marker, (more) => reports.push(more));
    expect(observe).toHaveBeenCalledWith(marker);
    notify([{ isIntersecting: true }]);
    notify([{ isIntersecting: false }]);
    expect(reports).toEqual([true, false, true]);
    stop();
    expect(disconnect).toHaveBeenCalled();
  });
});
