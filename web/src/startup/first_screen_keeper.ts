/**
 * The page's side of the first screen (src/bridge/first_screen.ts): it takes the copy the entry document
 * painted away once the active document's own view shows the same lines, and keeps the shell's copy up to
 * date with what the window shows, so that the next start can paint it at once.
 */
import type { Text } from "@codemirror/state";
import offScreenClasses from "mirelpad:off-screen-classes";
import { captureFirstScreen, type PaintedFirstScreen } from "../bridge/first_screen";
import { FIRST_SHEET_ID } from "../bridge/page_modules";
import type { JsonObject } from "../bridge/shell_messages";
import type { DocumentView } from "../document/document_view";

/** How often the page looks whether what it shows has changed since the copy the shell holds. */
const KEEP_EVERY_MS = 2000;
/** No copy is taken while the user works: input this recent waits for the next look. */
const QUIET_MS = 1000;
/** No copy holds an element of the parts that are never on a first screen: its sheet has not their rules. */
const OFF_SCREEN = new Set(offScreenClasses);
/** A note longer than this gets no copy: its text's hash would hold up the start that checks it. */
const LONGEST_TEXT = 8 * 1024 * 1024;
/** The input that acts on the page under the copy at once. */
const POINTER_EVENTS = ["pointerdown", "wheel"];
/** The painted copy goes away at the latest this long after the page started, whatever the editor shows. */
const TAKEOVER_LIMIT_MS = 3000;

/** What the keeper needs of the active document. */
export interface ShownDocument {
  id: string;
  path: string | null;
  /** The same value as long as the text is the same (the editor's document). */
  textKey: object;
  /** The text in pieces, in order (the editor's lines and line breaks): a long note is never made one string. */
  pieces: () => Iterable<string>;
  /** The text's length, without making the text. */
  length: number;
  /** The element that holds the lines in view. */
  content: HTMLElement;
}

/** The active document as the keeper sees it. */
export function shownDocument(view: DocumentView | null): ShownDocument | null {
  if (!view) return null;
  const doc = view.view.state.doc;
  return { id: view.id, path: view.path, textKey: doc, pieces: () => textPieces(doc), length: doc.length,
    content: view.view.contentDOM };
}

/** What the lines of a view show: each line's classes and text, in order. */
function linesShown(content: Element | null): string {
  if (!content) return "";
  return [...content.querySelectorAll(".cm-line")].map((line) => `${line.className}\n${line.textContent}`).join("\n\n");
}

/**
 * Takes the painted copy away once the active document's view shows the lines the copy shows (looked at
 * each frame), at once when the active document is another file, once the view shows when the user typed
 * meanwhile (the keys wait for that view, and then go into it), at once when the user uses the pointer (a
 * click or the wheel acts on the page under the copy), and at the latest after TAKEOVER_LIMIT_MS.
 */
export function takeOverFirstScreen(painted: PaintedFirstScreen, win: Window, shown: () => ShownDocument | null): {
  documentShown: () => void;
} {
  let done = false;
  let typed = false;
  const copyLines = linesShown(painted.layer.querySelector(".mp-view.is-active .cm-content"));
  const noteKey = (): void => {
    typed = true;
  };
  const remove = (): void => {
    if (done) return;
    done = true;
    painted.layer.remove();
    for (const style of painted.styles) style.remove();
    win.document.getElementById(FIRST_SHEET_ID)?.remove();
    win.removeEventListener("keydown", noteKey, true);
    for (const type of POINTER_EVENTS) win.removeEventListener(type, remove, true);
  };
  win.addEventListener("keydown", noteKey, true);
  for (const type of POINTER_EVENTS) win.addEventListener(type, remove, true);
  win.setTimeout(remove, TAKEOVER_LIMIT_MS);
  const look = (): void => {
    if (done) return;
    const active = shown();
    if (!active || active.path !== painted.path || typed) return remove();
    if (linesShown(active.content) === copyLines) return remove();
    win.requestAnimationFrame(look);
  };
  return { documentShown: () => win.requestAnimationFrame(look) };
}

/** A document's text in pieces: its lines and the line breaks between them. */
export function* textPieces(doc: Text): Generator<string> {
  for (const iter = doc.iter(); !iter.next().done;) yield iter.value;
}

/**
 * The UTF-8 bytes of a text given in pieces, written into one buffer as they come. Made from the whole text
 * at once, a 5 MB note's hash first built the text as a string of its own and then its bytes beside it,
 * some 15 MB of garbage after every pause in typing. The buffer starts at a byte a character and grows
 * where the text holds more; a piece may end anywhere but inside a surrogate pair.
 */
export function utf8Bytes(pieces: Iterable<string>, length: number): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  let out = new Uint8Array(Math.max(length, 16));
  let used = 0;
  for (const piece of pieces) {
    let rest = piece;
    for (;;) {
      const { read, written } = encoder.encodeInto(rest, out.subarray(used));
      used += written;
      if (read === rest.length) break;
      rest = rest.slice(read);
      // At most three bytes a UTF-16 unit: what is left of this piece fits after the growth.
      const grown = new Uint8Array(Math.max(out.length * 2, used + rest.length * 3));
      grown.set(out.subarray(0, used));
      out = grown;
    }
  }
  return out.subarray(0, used);
}

async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * Sends the shell a copy of the window's first screen whenever what it shows has changed and has stayed so
 * for a look, while the user is not at work: {"type": "firstScreen", docId, hash (the SHA-256 of the text in
 * UTF-8, hex), screen}.
 */
export function keepFirstScreen(win: Window, root: HTMLElement, shown: () => ShownDocument | null,
  send: (message: JsonObject) => void): void {
  if (typeof crypto === "undefined" || !crypto.subtle) return;
  let lastInput = -Infinity;
  const noteInput = (): void => {
    lastInput = performance.now();
  };
  for (const type of ["keydown", "pointerdown", "wheel"])
    win.addEventListener(type, noteInput, { capture: true, passive: true });
  let sent = "";
  let seen = "";
  const hashes = new WeakMap<object, Promise<string>>();
  const hashOf = (active: ShownDocument): Promise<string> => {
    let hash = hashes.get(active.textKey);
    if (!hash) hashes.set(active.textKey, hash = sha256Hex(utf8Bytes(active.pieces(), active.length)));
    return hash;
  };
  const look = (): void => {
    if (win.document.visibilityState === "hidden" || performance.now() - lastInput < QUIET_MS) return;
    const active = shown();
    if (!active?.path || active.length > LONGEST_TEXT) return;
    const screen = captureFirstScreen(win.document, root, active.path, OFF_SCREEN);
    const json = screen ? JSON.stringify(screen) : "";
    const stable = json === seen;
    seen = json;
    if (!screen || !stable) return;
    const docId = active.id;
    hashOf(active).then((hash) => {
      if (`${hash}\n${json}` === sent) return;
      sent = `${hash}\n${json}`;
      send({ type: "firstScreen", docId, hash, screen: screen as unknown as JsonObject });
    }, (error: unknown) => console.warn("[mirelpad] the first screen was not kept", error));
  };
  win.setInterval(look, KEEP_EVERY_MS);
}
