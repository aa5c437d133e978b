/**
 * What the editor does for a writer typing Markdown: the indentation a new line starts at after a closed
 * code fence or a footnote line, code lines indented again as they are typed ("}" goes back to its block's
 * indentation), and a typed closing tag that steps over the one the editor inserted for it.
 */
import { forceParsing, indentOnInput, indentService, syntaxTree, type IndentContext } from "@codemirror/language";
import { countColumn, EditorSelection, EditorState, Prec, type Extension, type StateCommand, type Transaction,
  type TransactionSpec } from "@codemirror/state";
import { EditorView, keymap, type Command } from "@codemirror/view";
import { markdownEnter, markdownEnterKeys } from "./enter_key";
import { indentListItems, outdentListItems } from "./list_indent";
import type { SyntaxNode } from "@lezer/common";

const CLOSING_FENCE = /^[ \t]*(`{3,}|~{3,})[ \t]*$/;
const FOOTNOTE_LINE = /^[ \t]*\[\^[^\]\s]+\]:/;
const CODE = new Set(["FencedCode", "CodeBlock", "HTMLBlock", "CommentBlock"]);
const HTML = new Set(["HTMLBlock", "HTMLTag", "CommentBlock"]);

/** Whether pos lies in HTML that Markdown holds: a block, a tag in a paragraph or a comment. */
function inHtml(state: EditorState, pos: number): boolean {
  for (const side of [-1, 1] as const)
    for (let node: SyntaxNode | null = syntaxTree(state).resolve(pos, side); node; node = node.parent)
      if (HTML.has(node.name)) return true;
  return false;
}

/** The column where the text of the block around a node starts: a list item's text, else the margin. */
function containerIndent(state: EditorState, node: SyntaxNode): number {
  for (let p = node.parent; p; p = p.parent) {
    if (p.name !== "ListItem") continue;
    const mark = p.getChild("ListMark");
    if (!mark) return 0;
    const line = state.doc.lineAt(mark.from);
    const text = line.text.slice(0, mark.to - line.from);
    const blanks = /^[ \t]*/.exec(line.text.slice(mark.to - line.from))![0];
    return countColumn(text + blanks, state.tabSize);
  }
  return 0;
}

/** The fenced code block whose closing fence ends at pos, if any. */
function closedFenceAt(state: EditorState, pos: number): SyntaxNode | null {
  for (let node: SyntaxNode | null = syntaxTree(state).resolve(pos, -1); node; node = node.parent) {
    if (node.name !== "FencedCode") continue;
    const first = state.doc.lineAt(node.from);
    const last = state.doc.lineAt(node.to);
    return last.number > first.number && last.to === pos ? node : null;
  }
  return null;
}

/**
 * A new line after a closed fence or after a footnote line starts at the indentation of the block around
 * it. Elsewhere the line's own indentation is copied, and a code fence or a footnote indented by mistake
 * would hand that on to every line typed after it. In HTML a line keeps the indentation of the line before
 * it, as Markdown text does: the HTML language's own rule indents an element's content, which the writer
 * did not type and the file would keep.
 */
function blockIndentation(context: IndentContext, pos: number): number | undefined {
  const { state } = context;
  const line = state.doc.lineAt(pos);
  // Asked for the start of a line (a closing tag typed on it), HTML puts the tag under its opening one.
  if (pos > line.from && inHtml(state, pos))
    return countColumn(/^[ \t]*/.exec(line.text.slice(0, pos - line.from))![0], state.tabSize);
  const before = line.text.slice(0, pos - line.from);
  if (CLOSING_FENCE.test(before)) {
    const fence = closedFenceAt(state, line.to);
    return fence && pos === line.to ? containerIndent(state, fence) : undefined;
  }
  if (!FOOTNOTE_LINE.test(before)) return undefined;
  const start = line.from + /^[ \t]*/.exec(line.text)![0].length;
  const node = syntaxTree(state).resolve(start, 1);
  for (let p: SyntaxNode | null = node; p; p = p.parent) if (CODE.has(p.name)) return undefined;
  return containerIndent(state, node);
}

const TYPED_FENCE = /^([ \t]*)(`{3,}|~{3,})$/;

/**
 * A fence typed at the start of a line's text inside a fenced block moves to the opening fence's column,
 * so that it closes the block: the indentation carried over from the code line above (four blanks after
 * an indented Python line) would make it a line of code.
 */
function closingFenceColumn(tr: Transaction): TransactionSpec | readonly TransactionSpec[] {
  if (!tr.docChanged || !tr.isUserEvent("input.type") || tr.newSelection.ranges.length > 1) return tr;
  const head = tr.newSelection.main.head;
  const doc = tr.newDoc;
  const line = doc.lineAt(head);
  // Most keys type something else than a fence's mark, on a line that may be long: look no further then.
  if (!/[`~]/.test(doc.sliceString(head - 1, head)) || head - line.from > 200 || line.to - head > 200) return tr;
  const typed = TYPED_FENCE.exec(doc.sliceString(line.from, head));
  if (!typed || /\S/.test(doc.sliceString(head, line.to))) return tr;
  const { startState } = tr;
  const oldLine = startState.doc.lineAt(startState.selection.main.head);
  if (oldLine.from !== line.from) return tr;
  for (let node: SyntaxNode | null = syntaxTree(startState).resolve(line.from, 1); node; node = node.parent) {
    if (node.name !== "FencedCode") continue;
    const first = startState.doc.lineAt(node.from);
    const opening = startState.doc.sliceString(node.from, first.to).match(/^(`{3,}|~{3,})/)?.[0];
    const fence = typed[2]!;
    if (first.from >= line.from || !opening || fence[0] !== opening[0] || fence.length < opening.length) return tr;
    const before = first.text.slice(0, node.from - first.from);
    const indent = /^[ \t]*$/.test(before) ? before : " ".repeat(countColumn(before, startState.tabSize));
    if (indent === typed[1]) return tr;
    return [tr, { changes: { from: line.from, to: line.from + typed[1]!.length, insert: indent }, sequential: true }];
  }
  return tr;
}

const CLOSE_TAG_AHEAD = /^\s*<\/([A-Za-z][\w:.-]*)\s*>/;
const CLOSE_TAG_TYPED = /<\/([A-Za-z][\w:.-]*)\s*$/;

/**
 * A closing tag typed right before the one that was inserted with its opening tag (only blanks and line
 * breaks between) takes its place, so `<div>` and then `hello</div>` give `<div>hello</div>`. "/" after
 * "<" is a plain key: the tag completion would write the name that the writer goes on to type.
 */
function stepOverClosingTag(view: EditorView, from: number, to: number, text: string): boolean {
  const { state } = view;
  if (from !== to || state.selection.ranges.length > 1 || (text !== ">" && text !== "/")) return false;
  const line = state.doc.lineAt(from);
  const before = state.doc.sliceString(Math.max(line.from, from - 80), from);
  if (text === "/") {
    if (!before.endsWith("<")) return false;
    view.dispatch({ changes: { from, insert: "/" }, selection: EditorSelection.cursor(from + 1),
      userEvent: "input.type", scrollIntoView: true });
    return true;
  }
  const ahead = CLOSE_TAG_AHEAD.exec(state.doc.sliceString(from, from + 200));
  if (!ahead) return false;
  const typed = CLOSE_TAG_TYPED.exec(before);
  if (!typed || typed[1]!.toLowerCase() !== ahead[1]!.toLowerCase()) return false;
  view.dispatch({
    changes: { from, to: from + ahead[0].length, insert: ">" },
    selection: EditorSelection.cursor(from + 1),
    userEvent: "input.type",
    scrollIntoView: true,
  });
  return true;
}

/** How long Enter or Tab may parse to see the list around the caret before it works with what is parsed. */
const KEY_PARSE_MS = 50;
/** How far past the caret that parse reaches: the rest of the caret's list, whose items may count on. */
const KEY_PARSE_AHEAD = 10_000;

/**
 * The command, run on a syntax tree that reaches past the caret. A transaction parses for a moment only, so
 * on a busy machine the tree can stop short of the caret, and Enter or Tab would then not see the list the
 * caret is in; once the parse has got there, this costs nothing.
 */
function onParsedText(command: Command | StateCommand): Command {
  return (view) => {
    forceParsing(view, Math.min(view.state.doc.length, view.state.selection.main.to + KEY_PARSE_AHEAD), KEY_PARSE_MS);
    return command(view);
  };
}

/** The typing aids of a Markdown document. */
export const typingAids: Extension = [
  indentService.of(blockIndentation),
  indentOnInput(),
  EditorState.transactionFilter.of(closingFenceColumn),
  Prec.high(EditorView.inputHandler.of(stepOverClosingTag)),
  // Before the Markdown support's own Enter, which it takes over.
  Prec.highest(keymap.of([{ key: "Enter", run: onParsedText(markdownEnter) }])),
  // Before the editor's own Tab, which indents a line by two blanks whatever it holds.
  Prec.high(keymap.of([{ key: "Tab", run: onParsedText(indentListItems), shift: onParsedText(outdentListItems) }])),
  markdownEnterKeys,
];
