import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installSelectionBlocking } from './selectionBlocking';

describe('copy and selection blocking', () => {
  let remove: () => void;
  beforeEach(() => {
    document.body.innerHTML =
      '<p id="text">Input timeline</p><input id="email" type="email"><textarea id="notes"></textarea>' +
      '<div contenteditable="true"><span id="editable">typed</span></div><div contenteditable="false"><span id="locked">x</span></div>';
    remove = installSelectionBlocking(document);
  });
  afterEach(() => {
    remove();
    document.body.innerHTML = '';
  });

  const target = (id: string) => document.getElementById(id)!;
  const dispatch = (element: EventTarget, event: Event) => {
    element.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const selectAll = (element: Element, key = 'a', modifier: 'ctrlKey' | 'metaKey' = 'ctrlKey') =>
    dispatch(element, new KeyboardEvent('keydown', { key, [modifier]: true, bubbles: true, cancelable: true }));

  it.each(['copy', 'cut', 'selectstart', 'dragstart'])('cancels %s outside fields and lets it through inside them', (name) => {
    const event = () => new Event(name, { bubbles: true, cancelable: true });
    expect(dispatch(target('text'), event())).toBe(true);
    expect(dispatch(target('text').firstChild!, event())).toBe(true);
    expect(dispatch(target('locked'), event())).toBe(true);
    expect(dispatch(target('email'), event())).toBe(false);
    expect(dispatch(target('notes'), event())).toBe(false);
    expect(dispatch(target('editable'), event())).toBe(false);
  });

  it('cancels Ctrl+A and Cmd+A in either case outside fields only', () => {
    expect(selectAll(target('text'))).toBe(true);
    expect(selectAll(target('text'), 'A')).toBe(true);
    expect(selectAll(target('text'), 'a', 'metaKey')).toBe(true);
    expect(selectAll(target('email'))).toBe(false);
    expect(dispatch(target('text'), new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }))).toBe(false);
  });

  it('clears the selection once and lets everything through after removal', () => {
    remove();
    const range = document.createRange();
    range.selectNodeContents(target('text'));
    document.getSelection()!.addRange(range);
    remove = installSelectionBlocking(document);
    expect(document.getSelection()!.rangeCount).toBe(0);
    remove();
    expect(selectAll(target('text'))).toBe(false);
    remove = () => {};
  });
});
