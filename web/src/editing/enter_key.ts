/**
 * Enter in a Markdown document. On an empty list item it leaves the list: a nested item steps out to the
 * list around it with a marker of that list, an item of an outermost list ends the list with a blank line
 * (inside a quote, a quoted one), so that what the writer types next is a paragraph of its own rather than
 * a lazy continuation of the last item. Everywhere else the list and quote markup goes on, or the line's
 * indentation, as the Markdown support does it; and no Enter leaves a line of blanks only behind it: the
 * indentation it gives the new line goes again when the writer leaves that line empty.
 */
import { insertNewlineAndIndent } from "@codemirror/commands";
import { syntaxTree } from "@codemirror/language";
import { insertNewlineContinueMarkup } from "@codemirror/lang-markdown";
import { EditorState, StateEffect, StateField, Transaction, type ChangeSpec, type Extension, type StateCommand,
  type TransactionSpec } from "@codemirror/state";
import type { Command } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { countOn, siblingItem } from "./list_indent";

/** A list marker with nothing after it but an optional task box and blanks. */
const EMPTY_ITEM = /^([-+*]|(\d{1,9})([.)]))([ \t]+\[[ xX]\])?[ \t]*$/;
const ITEM_START = /^([-+*]|(\d{1,9})([.)]))([ \t]+)(\[[ xX]\][ \t]+)?/;
const QUOTE_PREFIX = /^[ \t>]*$/;

/** The list item whose marker starts the line of pos, when the item holds nothing but its marker. */
function emptyItemAt(state: EditorState, pos: number): SyntaxNode | null {
  const line = state.doc.lineAt(pos);
  if (/\S/.test(line.text.slice(pos - line.from))) return null;
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, -1); node; node = node.parent) {
    if (node.name === "FencedCode") return null;
    if (node.name !== "ListItem") continue;
    if (node.from < line.from) return null;
    return EMPTY_ITEM.test(state.doc.sliceString(node.from, pos)) ? node : null;
  }
  return null;
}

/** The list item or quote that holds a list, if any. */
function containerOf(list: SyntaxNode): SyntaxNode | null {
  for (let p = list.parent; p; p = p.parent) if (p.name === "ListItem" || p.name === "Blockquote") return p;
  return null;
}

/** The marker a new item after `item` gets: the next number of a numbered list, a fresh task box. */
function nextMarker(state: EditorState, item: SyntaxNode): string {
  const head = ITEM_START.exec(state.doc.sliceString(item.from, Math.min(item.to, item.from + 40)));
  if (!head) return "- ";
  const mark = head[2] ? `${Number(head[2]) + 1}${head[3]}` : head[1]!;
  return mark + head[4]! + (head[5] ? "[ ] " : "");
}

/**
 * The item whose list an Enter on `item` leaves. A list that starts on the first line of the item holding it
 * ("- - two", "- > - two") is one level with that item for the writer: an empty item of it leaves the outer
 * list, as an empty item after the outer item would. The first item of such a list, on that shared line, is
 * its own level.
 */
function levelOf(state: EditorState, item: SyntaxNode): SyntaxNode {
  let level = item;
  for (;;) {
    const list = level.parent!;
    const firstLine = state.doc.lineAt(list.from).number;
    if (state.doc.lineAt(item.from).number === firstLine) return level;
    let outer: SyntaxNode | null = list.parent;
    while (outer && outer.name !== "ListItem" && state.doc.lineAt(outer.from).number === firstLine)
      outer = outer.parent;
    if (outer?.name !== "ListItem" || state.doc.lineAt(outer.from).number !== firstLine) return level;
    level = outer;
  }
}

/** What Enter on an empty list item does, or null when the cursor is not on one. */
export function leaveEmptyItem(state: EditorState): TransactionSpec | null {
  const range = state.selection.main;
  if (state.selection.ranges.length > 1 || !range.empty) return null;
  const item = emptyItemAt(state, range.head);
  if (!item) return null;
  const line = state.doc.lineAt(range.head);
  const level = levelOf(state, item);
  const container = containerOf(level.parent!);
  // The line keeps the quote marks and blanks before the column of the list it goes to.
  const prefixTo = (node: SyntaxNode): string | null => {
    const prefix = line.text.slice(0, node.from - state.doc.lineAt(node.from).from);
    return QUOTE_PREFIX.test(prefix) ? prefix : null;
  };
  let insert: string;
  let changes: ChangeSpec[] = [];
  if (container?.name === "ListItem") {
    // Out one level: the line becomes the next item of the list around, at that list's column.
    const prefix = prefixTo(container);
    if (prefix === null) return null;
    insert = prefix + nextMarker(state, container);
    changes = countOn(state, container, 1);
  } else {
    const prefix = prefixTo(level);
    if (prefix === null) return null;
    const before = line.number > 1 ? state.doc.line(line.number - 1).text : "";
    // An only item, or one after a blank line, loses its marker; else a blank line ends the list.
    const ended = !siblingItem(item, -1) || QUOTE_PREFIX.test(before);
    insert = ended ? prefix : prefix.trimEnd() + state.lineBreak + prefix;
  }
  changes.push({ from: line.from, to: line.to, insert });
  return {
    changes,
    selection: { anchor: line.from + insert.length },
    scrollIntoView: true,
    userEvent: "input",
  };
}

/**
 * The lines a transaction touched that hold only blanks, as changes that empty them, except the line the
 * cursor ends on (where the writer goes on typing at the indentation given).
 */
function blankLines(tr: Transaction): ChangeSpec[] {
  const doc = tr.newDoc;
  const cursorLine = doc.lineAt(tr.newSelection.main.head).number;
  const clear: ChangeSpec[] = [];
  tr.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    for (let n = doc.lineAt(fromB).number; n <= doc.lineAt(toB).number; n++) {
      const line = doc.line(n);
      if (n !== cursorLine && /^[ \t]+$/.test(line.text)) clear.push({ from: line.from, to: line.to });
    }
  });
  return clear;
}

const indented = StateEffect.define<number>({ map: (pos, mapping) => mapping.mapPos(pos, 1) });

/** The start of the line that an Enter left holding only the indentation it gave, while the caret is on it. */
const indentedLine = StateField.define<number | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(indented)) return effect.value;
    if (value === null) return null;
    const at = tr.changes.mapPos(value, 1);
    const line = tr.newDoc.lineAt(at);
    const head = tr.newSelection.main.head;
    return line.from === at && head >= line.from && head <= line.to && /^[ \t]+$/.test(line.text) ? at : null;
  },
});

/** A caret moved off the line that an Enter indented, with nothing typed on it, takes the indentation away. */
const indentationLeft = EditorState.transactionFilter.of((tr) => {
  const at = tr.startState.field(indentedLine, false);
  if (at == null || !tr.selection || !tr.isUserEvent("select")) return tr;
  const mapped = tr.changes.mapPos(at, 1);
  const line = tr.newDoc.lineAt(mapped);
  const head = tr.newSelection.main.head;
  if (line.from !== mapped || (head >= line.from && head <= line.to) || !/^[ \t]+$/.test(line.text)) return tr;
  return [tr, { changes: { from: line.from, to: line.to }, sequential: true }];
});

/** The effect that marks the caret's line after an Enter, when the Enter left only blanks on it. */
function markIndented(tr: Transaction): StateEffect<number>[] {
  const line = tr.newDoc.lineAt(tr.newSelection.main.head);
  return /^[ \t]+$/.test(line.text) && tr.newSelection.main.head === line.to ? [indented.of(line.from)] : [];
}

/** Runs an Enter command, with the lines of blanks it would leave emptied in the same transaction. */
function cleared(command: StateCommand): Command {
  return (view) => {
    const dispatch = (tr: Transaction): void => {
      const clear = blankLines(tr);
      const mark = markIndented(tr);
      if (!clear.length && !mark.length) return view.dispatch(tr);
      view.dispatch(view.state.update(
        { changes: tr.changes, selection: tr.selection, effects: [...tr.effects, ...mark],
          scrollIntoView: tr.scrollIntoView, userEvent: tr.annotation(Transaction.userEvent) },
        { changes: clear, sequential: true },
      ));
    };
    return command({ state: view.state, dispatch });
  };
}

/** Enter in a Markdown document. */
export const markdownEnter: Command = (view) => {
  if (view.state.readOnly) return false;
  const leave = leaveEmptyItem(view.state);
  if (leave) {
    view.dispatch(view.state.update(leave));
    return true;
  }
  return cleared(insertNewlineContinueMarkup)(view) || cleared(insertNewlineAndIndent)(view);
};

/** Enter in a Markdown document, with the indentation it gave a line taken away when the line stays empty. */
export const markdownEnterKeys: Extension = [indentedLine, indentationLeft];
