// Whether a scroll area has more content below what it shows, for the fade at its bottom.

const slackPx = 1;

export function hasMoreBelow(area: { scrollHeight: number; clientHeight: number; scrollTop: number }): boolean {
  return area.scrollHeight - area.clientHeight - area.scrollTop > slackPx;
}

/// Reports the flag at once from the area's sizes, then whenever the end marker enters or leaves
/// the viewport. Answers the function that stops watching.
export function scrollEndWatch(area: HTMLElement, marker: HTMLElement, report: (moreBelow: boolean) => void): () => void {
  report(hasMoreBelow(area));
  if (typeof IntersectionObserver === 'undefined') return () => {};
  const observer = new IntersectionObserver(
    (entries) => {
      const entry = entries[entries.length - 1];
      if (entry) report(!entry.isIntersecting);
    },
    { root: null, threshold: 0 },
  );
  observer.observe(marker);
  return () => observer.disconnect();
}
