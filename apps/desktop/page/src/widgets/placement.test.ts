// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { cursorTipPosition, infoTipPosition } from './placement';

describe('infoTipPosition', () => {
  const tip = { width: 200, height: 40 };
  it.each([
    { name: 'centres above the icon', icon: { left: 490, top: 300, right: 504, bottom: 314 }, at: { left: 397, top: 252 } },
    { name: 'goes below an icon 20 px from the top', icon: { left: 490, top: 20, right: 504, bottom: 34 }, at: { left: 397, top: 42 } },
    { name: 'keeps 8 px from the left edge', icon: { left: 10, top: 300, right: 24, bottom: 314 }, at: { left: 8, top: 252 } },
    { name: 'keeps 8 px from the right edge', icon: { left: 1040, top: 300, right: 1054, bottom: 314 }, at: { left: 852, top: 252 } },
  ])('$name', ({ icon, at }) => {
    expect(infoTipPosition(icon, tip, 1060)).toEqual(at);
  });
});

describe('cursorTipPosition', () => {
  const tip = { width: 180, height: 30 };
  const window = { width: 1060, height: 620 };
  it.each([
    { name: 'sits below right of the pointer', pointer: { x: 300, y: 200 }, at: { left: 316, top: 220 } },
    { name: 'flips to the upper left near the bottom-right corner', pointer: { x: 1000, y: 600 }, at: { left: 804, top: 558 } },
    { name: 'flips left only near the right edge', pointer: { x: 900, y: 200 }, at: { left: 704, top: 220 } },
  ])('$name', ({ pointer, at }) => {
    expect(cursorTipPosition(pointer, tip, window)).toEqual(at);
  });

  it('stays 8 px inside when the flipped side has no room either', () => {
    expect(cursorTipPosition({ x: 150, y: 200 }, tip, { width: 300, height: 620 })).toEqual({ left: 8, top: 220 });
  });

  it('keeps at least 8 px from the top and left in a tiny window', () => {
    expect(cursorTipPosition({ x: 20, y: 20 }, tip, { width: 100, height: 60 })).toEqual({ left: 8, top: 8 });
  });
});
