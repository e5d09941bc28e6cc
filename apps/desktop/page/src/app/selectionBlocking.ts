// The window is an application, not a document: nothing is copied, cut, dragged or selected
// except inside fields the user types in.

const blockedEvents = ['copy', 'cut', 'selectstart', 'dragstart'] as const;

export function isEditable(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!element) return false;
  if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLElement && element.isContentEditable) return true;
  const editableHost = element.closest('[contenteditable]');
  return editableHost !== null && editableHost.getAttribute('contenteditable') !== 'false';
}

/// Adds the blocking listeners (capturing phase, on the document) and clears any selection;
/// answers the function that removes them.
export function installSelectionBlocking(document: Document): () => void {
  const cancelOutsideFields = (event: Event) => {
    if (!isEditable(event.target)) event.preventDefault();
  };
  const cancelSelectAll = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a' && !isEditable(event.target)) {
      event.preventDefault();
    }
  };
  for (const name of blockedEvents) document.addEventListener(name, cancelOutsideFields, true);
  document.addEventListener('keydown', cancelSelectAll, true);
  document.getSelection()?.removeAllRanges();
  return () => {
    for (const name of blockedEvents) document.removeEventListener(name, cancelOutsideFields, true);
    document.removeEventListener('keydown', cancelSelectAll, true);
  };
}
