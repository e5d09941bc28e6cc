// Whether a scroll area has more content below what it shows, for the fade at its bottom.

const slackPx = 1;

export function hasMoreBelow(area: { scrollHeight: number; clientHeight: number; scrollTop: number }): boolean {
  return area.scrollHeight - area.clientHeight - area.scrollTop > slackPx;
}

/// Reports the flag at once from the area's sizes, then whenever the end marker enters or leaves
/// the area's viewport. Answers the function that stops watching. The area itself is the root: a
/// list scrolled to its end can leave the marker a fraction of a pixel below the clip, so the
/// root reaches the same slack further down.
export function scrollEndWatch(area: HTMLElement, marker: HTMLElement, report: (moreBelow: boolean) => void): () => void {
  report(hasMoreBelow(area));
  if (typeof IntersectionObserver === 'undefined') return () => {};
  const observer = new IntersectionObserver(
    (entries) => {
      const entry = entries[entries.length - 1];
      if (entry) report(!entry.isIntersecting);
    },
    { root: area, rootMargin: `0px 0px ${slackPx}px 0px`, threshold: 0 },
  );
  observer.observe(marker);
  return () => observer.disconnect();
}
