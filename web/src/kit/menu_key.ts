/**
 * Tells a context menu asked for by keyboard (the menu key or Shift+F10) from one asked for by a pointer.
 * The engine places a keyboard's context-menu event wherever it likes (the focused element, a line, a point
 * outside the window); a menu asked for by keyboard belongs at the caret instead.
 */

/** A context-menu event this long after the key still counts as the key's. */
const KEY_MENU_WINDOW_MS = 1000;

let keyPressedAt: number | null = null;
const judged = new WeakMap<Event, boolean>();

/** The keys that ask for a context menu. */
export function isMenuKey(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  return event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
}

/** Notes the menu keys and the pointer presses (which make the next menu a pointer's). */
export function installMenuKey(win: Window = window): void {
  win.addEventListener("keydown", (event) => {
    if (isMenuKey(event)) keyPressedAt = performance.now();
  }, true);
  win.addEventListener("pointerdown", () => {
    keyPressedAt = null;
  }, true);
}

/** Whether a context-menu event came from the keyboard; every listener of one event gets the same answer. */
export function menuFromKeyboard(event: Event): boolean {
  const known = judged.get(event);
  if (known !== undefined) return known;
  const fromKey = keyPressedAt !== null && performance.now() - keyPressedAt <= KEY_MENU_WINDOW_MS;
  keyPressedAt = null;
  judged.set(event, fromKey);
  return fromKey;
}
