/**
 * Pasting into a Markdown document: a pasted grid of cells becomes a pipe table, pasted HTML becomes
 * Markdown, anything else is the ordinary paste. The edit menu's paste and "paste as plain text" go through
 * the same steps.
 */
import { syntaxTree } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { type EditorState, type Extension, StateEffect, StateField } from "@codemirror/state";
import { gfmTableText, pasteIsTable, pastedGrid } from "../table/table_paste";
import { htmlToMarkdown, htmlToPlainText } from "./html_to_markdown";

const PASTE_EVENT = "input.paste";
const NO_TABLE_INSIDE = new Set(["Table", "FencedCode", "CodeBlock"]);

function insideNoTableNode(state: EditorState, pos: number): boolean {
  for (let node: ReturnType<ReturnType<typeof syntaxTree>["resolveInner"]> | null = syntaxTree(state).resolveInner(
    pos, -1,
  ); node; node = node.parent) {
    if (NO_TABLE_INSIDE.has(node.name)) return true;
  }
  return false;
}

/** A formatted paste over a range: the text that replaces it and where the cursor goes after it. */
interface FormattedPaste {
  insert: string;
  cursor: number;
}

/** A pasted grid of cells as a new pipe table over the range; null when the paste is no table. */
function tableOver(state: EditorState, from: number, to: number, text: string, html: string | null): FormattedPaste
  | null {
  const rows = pastedGrid(text, html);
  if (!rows || rows.length < 2 || (rows[0]?.length ?? 0) < 2 || !pasteIsTable(text, html)) return null;
  if (insideNoTableNode(state, from)) return null;
  const startLine = state.doc.lineAt(from);
  const endLine = state.doc.lineAt(to);
  const textBefore = state.doc.sliceString(startLine.from, from).trim() !== "";
  const textAfter = state.doc.sliceString(to, endLine.to).trim() !== "";
  const lineAbove = startLine.number > 1 ? state.doc.line(startLine.number - 1).text.trim() !== "" : false;
  const lineBelow = endLine.number < state.doc.lines ? state.doc.line(endLine.number + 1).text.trim() !== "" : false;
  const before = textBefore ? "\n\n" : lineAbove ? "\n" : "";
  const atEnd = !textAfter && endLine.number === state.doc.lines;
  // The cursor goes to the line after the table, not into its last row, so typing goes on below it; at
  // the document's end that line is made.
  const after = textAfter ? "\n\n" : lineBelow || atEnd ? "\n" : "";
  const insert = before + gfmTableText(rows) + after;
  return { insert, cursor: from + insert.length + (after === "" ? 1 : 0) };
}

/** The table or the Markdown of pasted HTML over the range; null when the ordinary paste is the one. */
function formattedOver(state: EditorState, from: number, to: number, text: string, html: string | null) {
  const table = tableOver(state, from, to, text, html);
  if (table) return table;
  const converted = html === null || html === "" ? null : htmlToMarkdown(html);
  return converted === null ? null : { insert: converted, cursor: from + converted.length };
}

/** Puts a new pipe table in place of the selection; gives whether the paste was a table. */
export function pasteTable(view: EditorView, text: string, html: string | null): boolean {
  const { from, to } = view.state.selection.main;
  const table = tableOver(view.state, from, to, text, html);
  if (!table) return false;
  view.dispatch({
    changes: { from, to, insert: table.insert },
    selection: { anchor: table.cursor },
    scrollIntoView: true,
    userEvent: PASTE_EVENT,
  });
  return true;
}

function replaceSelection(view: EditorView, insert: string): void {
  view.dispatch(view.state.replaceSelection(insert), { scrollIntoView: true, userEvent: PASTE_EVENT });
}

/**
 * The table and HTML steps of a paste into a Markdown document; gives whether one of them took the paste
 * (else the ordinary paste happens).
 */
export function pasteFormatted(view: EditorView, text: string, html: string | null, markdown: boolean): boolean {
  if (!markdown || view.state.readOnly) return false;
  if (pasteTable(view, text, html)) return true;
  if (html === null || html === "") return false;
  const converted = htmlToMarkdown(html);
  if (converted === null) return false;
  replaceSelection(view, converted);
  return true;
}

/**
 * The web view rewrites every address in the HTML it hands a paste (`https://ex.org` becomes
 * `https://ex.org/`), so a paste of HTML with addresses takes the clipboard's HTML as the other program put it
 * there, read through the shell. Until it comes the pasted range is held: it moves with the keys typed
 * meanwhile, which stay after the pasted text, as they would after an ordinary paste.
 */
const ADDRESSES = /<(?:a|img)\b[^>]*\b(?:href|src)\s*=/i;
/** How long a held paste waits for the clipboard's own HTML before it takes the web view's. */
const RAW_HTML_WAIT_MS = 1500;

interface HeldPaste {
  id: number;
  from: number;
  to: number;
}

const holdPaste = StateEffect.define<HeldPaste>();
const releasePaste = StateEffect.define<number>();
const heldPastes = StateField.define<readonly HeldPaste[]>({
  create: () => [],
  update(held, tr) {
    let next = tr.docChanged
      ? held.map((paste) => ({ ...paste, from: tr.changes.mapPos(paste.from, -1),
        to: tr.changes.mapPos(paste.to, -1) })
      )
      : held;
    for (const effect of tr.effects) {
      if (effect.is(holdPaste)) next = [...next, effect.value];
      else if (effect.is(releasePaste)) next = next.filter((paste) => paste.id !== effect.value);
    }
    return next;
  },
});
let nextPasteId = 1;

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

/** Carries a held paste out over the range as it stands now, with the clipboard's own HTML when it came. */
function finishHeldPaste(view: EditorView, id: number, text: string, html: string, raw: ClipboardContent | null) {
  const held = view.state.field(heldPastes, false)?.find((paste) => paste.id === id);
  if (!held) return;
  // The clipboard's own HTML; the web view's when the shell could not read it in time.
  const own = raw?.html ?? html;
  const paste = formattedOver(view.state, held.from, held.to, text, own) ??
    formattedOver(view.state, held.from, held.to, text, html) ?? { insert: text, cursor: held.from + text.length };
  const main = view.state.selection.main;
  // Keys typed while the paste was held stay after it, with the cursor after them.
  const untouched = main.anchor === held.from && main.head === held.to ||
    main.anchor === held.to && main.head === held.from;
  const changes = view.state.changes({ from: held.from, to: held.to, insert: paste.insert });
  view.dispatch({
    changes,
    selection: untouched ? { anchor: paste.cursor } : view.state.selection.map(changes, 1),
    effects: releasePaste.of(id),
    scrollIntoView: true,
    userEvent: PASTE_EVENT,
  });
}

/**
 * The paste handler of a document editor; `markdown` tells whether the view is in markdown mode now, and
 * `readClipboard` reads the clipboard as the other program left it.
 */
export function pasteHandler(markdown: () => boolean, readClipboard: () => Promise<ClipboardContent>): Extension {
  return [
    heldPastes,
    EditorView.domEventHandlers({
      paste(event, view) {
        const data = event.clipboardData;
        if (!data) return false;
        const target = event.target instanceof Element ? event.target.closest(".cm-editor") : null;
        if (target !== view.dom) return false;
        const html = data.types.includes("text/html") ? data.getData("text/html") : null;
        const text = data.getData("text/plain");
        const { state } = view;
        const main = state.selection.main;
        if (markdown() && !state.readOnly && html !== null && ADDRESSES.test(html) &&
          state.selection.ranges.length === 1 &&
          formattedOver(state, main.from, main.to, text, html) !== null) {
          event.preventDefault();
          const id = nextPasteId++;
          view.dispatch({ effects: holdPaste.of({ id, from: main.from, to: main.to }) });
          void withTimeout(readClipboard(), RAW_HTML_WAIT_MS).then((raw) => finishHeldPaste(view, id, text, html, raw));
          return true;
        }
        if (!pasteFormatted(view, text, html, markdown())) return false;
        event.preventDefault();
        return true;
      },
    }),
  ];
}

/** Pastes the clipboard's plain text into a writable view; failures are logged and the text stays as it was. */
export function pastePlainText(view: EditorView, read: () => Promise<ClipboardContent>): void {
  if (view.state.readOnly) return;
  view.focus();
  read().then(
    (content) => {
      view.focus();
      replaceSelection(view, clipboardPlainText(content));
    },
    (error: unknown) => console.warn("[mirelpad] paste as plain text failed", error),
  );
}

export interface ClipboardContent {
  text: string;
  html: string | null;
}

/** The plain text of a clipboard read: its text, or the text of its HTML when the text is empty. */
export function clipboardPlainText(content: ClipboardContent): string {
  if (content.text !== "" || content.html === null) return content.text;
  return htmlToPlainText(content.html);
}

/** Reads the clipboard through the shell while the title bar is drawn by the page, else the browser's. */
export async function readClipboard(
  chromeActive: boolean,
  shellCall: (method: string) => Promise<unknown>,
): Promise<ClipboardContent> {
  if (chromeActive) {
    const answer = (await shellCall("clipboardRead")) as { text?: unknown; html?: unknown } | null;
    return {
      text: typeof answer?.text === "string" ? answer.text : "",
      html: typeof answer?.html === "string" ? answer.html : null,
    };
  }
  let html: string | null = null;
  try {
    for (const item of await navigator.clipboard.read()) {
      if (item.types.includes("text/html")) html = await (await item.getType("text/html")).text();
    }
  } catch {
    // Reading items may be refused where reading text is not.
  }
  return { text: await navigator.clipboard.readText(), html };
}
