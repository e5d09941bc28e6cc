// Where the floating tips go: inside the window with an 8 px margin, clear of the pointer or icon.

const margin = 8;

export interface Size {
  width: number;
  height: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/// Centred above the icon, or below it when there is no room above.
export function infoTipPosition(icon: Box, tip: Size, windowWidth: number): { left: number; top: number } {
  const centre = (icon.left + icon.right) / 2;
  const left = Math.min(Math.max(margin, centre - tip.width / 2), windowWidth - tip.width - margin);
  const above = icon.top - tip.height - margin;
  return { left, top: above < margin ? icon.bottom + margin : above };
}

/// Below and right of the pointer, flipped left or up where the window's edge is near.
export function cursorTipPosition(
  pointer: { x: number; y: number },
  tip: Size,
  window: Size,
): { left: number; top: number } {
  let left = pointer.x + 16;
  if (left + tip.width > window.width - margin) left = pointer.x - 16 - tip.width;
  let top = pointer.y + 20;
  if (top + tip.height > window.height - margin) top = pointer.y - 12 - tip.height;
  return { left: Math.max(margin, left), top: Math.max(margin, top) };
}
