/**
 * Pasting into a Markdown document: a pasted grid of cells becomes a pipe table, pasted HTML becomes
 * Markdown, anything else is the ordinary paste. The edit menu's paste and "paste as plain text" go through
 * the same steps.
 */
import { syntaxTree } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import type { Extension } from "@codemirror/state";
import { gfmTableText, pasteIsTable, pastedGrid } from "../table/table_paste";
import { htmlToMarkdown, htmlToPlainText } from "./html_to_markdown";

const PASTE_EVENT = "input.paste";
const NO_TABLE_INSIDE = new Set(["Table", "FencedCode", "CodeBlock"]);

function insideNoTableNode(view: EditorView, pos: number): boolean {
  for (let node: ReturnType<ReturnType<typeof syntaxTree>["resolveInner"]> | null = syntaxTree(view.state).resolveInner(
    pos, -1,
  ); node; node = node.parent) {
    if (NO_TABLE_INSIDE.has(node.name)) return true;
  }
  return false;
}

/** Puts a new pipe table in place of the selection; gives whether the paste was a table. */
export function pasteTable(view: EditorView, text: string, html: string | null): boolean {
  const rows = pastedGrid(text, html);
  if (!rows || rows.length < 2 || (rows[0]?.length ?? 0) < 2 || !pasteIsTable(text, html)) return false;
  const { state } = view;
  const main = state.selection.main;
  if (insideNoTableNode(view, main.from)) return false;
  const startLine = state.doc.lineAt(main.from);
  const endLine = state.doc.lineAt(main.to);
  const textBefore = state.doc.sliceString(startLine.from, main.from).trim() !== "";
  const textAfter = state.doc.sliceString(main.to, endLine.to).trim() !== "";
  const lineAbove = startLine.number > 1 ? state.doc.line(startLine.number - 1).text.trim() !== "" : false;
  const lineBelow = endLine.number < state.doc.lines ? state.doc.line(endLine.number + 1).text.trim() !== "" : false;
  const before = textBefore ? "\n\n" : lineAbove ? "\n" : "";
  const atEnd = !textAfter && endLine.number === state.doc.lines;
  // The cursor goes to the line after the table, not into its last row, so typing goes on below it; at
  // the document's end that line is made.
  const after = textAfter ? "\n\n" : lineBelow || atEnd ? "\n" : "";
  const table = gfmTableText(rows);
  const insert = before + table + after;
  const cursor = main.from + insert.length + (after === "" ? 1 : 0);
  view.dispatch({
    changes: { from: main.from, to: main.to, insert },
    selection: { anchor: cursor },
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

/** The paste handler of a document editor; `markdown` tells whether the view is in markdown mode now. */
export function pasteHandler(markdown: () => boolean): Extension {
  return EditorView.domEventHandlers({
    paste(event, view) {
      const data = event.clipboardData;
      if (!data) return false;
      const target = event.target instanceof Element ? event.target.closest(".cm-editor") : null;
      if (target !== view.dom) return false;
      const html = data.types.includes("text/html") ? data.getData("text/html") : null;
      if (!pasteFormatted(view, data.getData("text/plain"), html, markdown())) return false;
      event.preventDefault();
      return true;
    },
  });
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
