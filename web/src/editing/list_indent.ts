/**
 * Tab and Shift+Tab on the items of a Markdown list. Tab nests the items on the selected lines under the
 * item above them, at the column where that item's text starts (two blanks under "- ", three under "1. ",
 * four under "10. "), since a list indented by less than that is read as part of the outer list; Shift+Tab
 * puts them back at the column of the item they are nested in. A nested numbered list counts from 1, or on
 * from the nested list it joins, and the items after them count on as before. Lines that are no list item
 * keep the ordinary indentation commands.
 */
import { indentLess, indentMore } from "@codemirror/commands";
import { syntaxTree } from "@codemirror/language";
import { countColumn, EditorState, type ChangeSpec, type Line, type StateCommand } from "@codemirror/state";
import type { SyntaxNode } from "@lezer/common";

const LISTS = new Set(["BulletList", "OrderedList"]);
const NUMBER = /^(\d{1,9})([.)])/;

/** The item before (-1) or after (1) one in its list; a quote's marks stand between the items of a quoted list. */
export function siblingItem(item: SyntaxNode, dir: -1 | 1): SyntaxNode | null {
  let next = dir < 0 ? item.prevSibling : item.nextSibling;
  while (next?.name === "QuoteMark") next = dir < 0 ? next.prevSibling : next.nextSibling;
  return next?.name === "ListItem" ? next : null;
}

/** The number of a numbered item, or null for a bullet. */
function numberOf(state: EditorState, item: SyntaxNode): number | null {
  const number = NUMBER.exec(state.doc.sliceString(item.from, item.from + 12));
  return number ? Number(number[1]) : null;
}

/** The change that gives a numbered item another number. */
function renumber(state: EditorState, item: SyntaxNode, to: number): ChangeSpec[] {
  const own = /^\d{1,9}/.exec(state.doc.sliceString(item.from, item.from + 12));
  return own && Number(own[0]) !== to ? [{ from: item.from, to: item.from + own[0].length, insert: String(to) }] : [];
}

/** The items after `item` that count on from its number, their numbers moved by `by`. */
export function countOn(state: EditorState, item: SyntaxNode, by: number): ChangeSpec[] {
  const changes: ChangeSpec[] = [];
  const first = numberOf(state, item);
  if (first === null || by === 0) return changes;
  for (let sibling = siblingItem(item, 1), expected = first + 1; sibling;
    sibling = siblingItem(sibling, 1), expected++) {
    if (numberOf(state, sibling) !== expected) break;
    changes.push(...renumber(state, sibling, expected + by));
  }
  return changes;
}

/** The column where an item's marker starts. */
function markerColumn(state: EditorState, item: SyntaxNode): number {
  const line = state.doc.lineAt(item.from);
  return countColumn(line.text.slice(0, item.from - line.from), state.tabSize);
}

/** The column where an item's text starts: after its marker and the one to four blanks that follow it. */
function contentColumn(state: EditorState, item: SyntaxNode): number {
  const mark = item.getChild("ListMark")!;
  const line = state.doc.lineAt(mark.from);
  const markEnd = countColumn(line.text.slice(0, mark.to - line.from), state.tabSize);
  const rest = line.text.slice(mark.to - line.from);
  const blanks = /^[ \t]*/.exec(rest)![0];
  if (blanks === rest) return markEnd + 1;
  const width = countColumn(line.text.slice(0, mark.to - line.from) + blanks, state.tabSize) - markEnd;
  return width > 4 ? markEnd + 1 : markEnd + width;
}

/** The list item whose marker is the first thing on a line after its quote marks and blanks. */
function itemStartingLine(state: EditorState, line: Line): SyntaxNode | null {
  const start = line.from + /^[ \t>]*/.exec(line.text)![0].length;
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(start, 1); node; node = node.parent) {
    if (node.name === "ListItem") return node.from === start ? node : null;
    if (node.from < start) return null;
  }
  return null;
}

/** The item of `first`'s list that holds pos, `first` or one after it. */
function siblingHolding(first: SyntaxNode, pos: number): SyntaxNode | null {
  for (let item: SyntaxNode | null = first; item; item = siblingItem(item, 1)) if (pos <= item.to) return item;
  return null;
}

/** The items a command moves: those of one list from the selection's first line to its last, if it starts on one. */
function selectedItems(state: EditorState): SyntaxNode[] | null {
  if (state.selection.ranges.length > 1) return null;
  const { from, to } = state.selection.main;
  const first = itemStartingLine(state, state.doc.lineAt(from));
  // A selection of whole lines ends at the start of the line after them, which it does not take along.
  const end = to > from && state.doc.lineAt(to).from === to ? to - 1 : to;
  const last = first && siblingHolding(first, state.doc.lineAt(end).from);
  if (!first || !last) return null;
  const items = [first];
  for (let item = first; item.from !== last.from;) items.push(item = siblingItem(item, 1)!);
  return items;
}

/**
 * The changes that move the lines of `item` by `by` columns, blanks added or taken after the column `base`
 * where the text of the block around the list starts (after a quote's marks). The lines after the first
 * also follow the change in the width of its marker (a number that gets shorter or longer), so that what
 * the item holds stays in it. Lines without text are left as they are.
 */
function shiftItem(state: EditorState, item: SyntaxNode, base: number, by: number, grown: number): ChangeSpec[] {
  const changes: ChangeSpec[] = [];
  const firstLine = state.doc.lineAt(item.from);
  const lastLine = state.doc.lineAt(item.to);
  const inside = contentColumn(state, item);
  for (let n = firstLine.number; n <= lastLine.number; n++) {
    const line = state.doc.line(n);
    if (/^[ \t>]*$/.test(line.text)) continue;
    // A line left of the item's text is a lazy continuation: it reads the same wherever the item goes,
    // so it stays as the writer put it.
    if (n > firstLine.number && textColumn(state, line.text) < inside) continue;
    const amount = n === firstLine.number ? by : by + grown;
    let at = 0;
    while (at < line.text.length && /[ \t>]/.test(line.text[at]!) &&
      countColumn(line.text.slice(0, at), state.tabSize) < base) at++;
    if (amount > 0) {
      changes.push({ from: line.from + at, insert: " ".repeat(amount) });
    } else if (amount < 0) {
      const blanks = /^[ \t]*/.exec(line.text.slice(at))![0];
      let end = 0;
      while (end < blanks.length && countColumn(blanks.slice(0, end), state.tabSize) < -amount) end++;
      if (end) changes.push({ from: line.from + at, to: line.from + at + end });
    }
  }
  return changes;
}

/** The column where a line's text starts, after its quote marks and blanks. */
function textColumn(state: EditorState, text: string): number {
  return countColumn(text.slice(0, /^[ \t>]*/.exec(text)![0].length), state.tabSize);
}

/** The width change of an item's marker when its number becomes `to`. */
function widthChange(state: EditorState, item: SyntaxNode, to: number | null): number {
  const own = numberOf(state, item);
  return own === null || to === null ? 0 : String(to).length - String(own).length;
}

/** Moves the items by `by` columns at `base`, the numbered ones numbered from `start` (null: as they are). */
function moveItems(state: EditorState, items: SyntaxNode[], base: number, by: number,
  start: number | null): ChangeSpec[] {
  return items.flatMap((item, i) => {
    const to = start === null || numberOf(state, item) === null ? null : start + i;
    return [...shiftItem(state, item, base, by, widthChange(state, item, to)),
      ...(to === null ? [] : renumber(state, item, to))];
  });
}

/** The list an item holds last, when nothing follows it in the item. */
function nestedListAtEnd(item: SyntaxNode): SyntaxNode | null {
  const last = item.lastChild;
  return last && LISTS.has(last.name) ? last : null;
}

/** Tab on list items: they go under the item above, at the column of its text or of the list it holds. */
function nestItems(state: EditorState, items: SyntaxNode[]): ChangeSpec[] | null {
  const above = siblingItem(items[0]!, -1);
  if (!above) return null;
  const column = markerColumn(state, items[0]!);
  const nested = nestedListAtEnd(above);
  const target = nested ? markerColumn(state, nested.firstChild!) : contentColumn(state, above);
  if (target <= column) return null;
  // A numbered list of its own counts from 1; joining one of the same kind, they count on from its last item.
  const joined = nested?.name === items[0]!.parent!.name && nested.lastChild?.name === "ListItem"
    ? numberOf(state, nested.lastChild) : null;
  const start = joined === null ? 1 : joined + 1;
  return [...moveItems(state, items, column, target - column, start),
    ...countOn(state, items[items.length - 1]!, -items.length)];
}

/**
 * Shift+Tab on nested list items: they go back to the column of the item they are in, as the items after
 * it; the items that followed them in the nested list stay nested, now under the last of them, counting
 * from 1.
 */
function unnestItems(state: EditorState, items: SyntaxNode[]): ChangeSpec[] | null {
  const parent = items[0]!.parent!.parent;
  if (parent?.name !== "ListItem") return null;
  const column = markerColumn(state, parent);
  const by = column - markerColumn(state, items[0]!);
  if (by >= 0) return null;
  const outer = numberOf(state, parent);
  const kindKept = parent.parent!.name === items[0]!.parent!.name;
  const start = outer !== null && kindKept ? outer + 1 : 1;
  const last = items[items.length - 1]!;
  const moved = kindKept ? moveItems(state, items, column, by, start) : joinOuterList(state, items, parent, by);
  return [...moved, ...countOn(state, last, -(numberOf(state, last) ?? 0)),
    ...(kindKept || outer !== null ? countOn(state, parent, items.length) : [])];
}

/**
 * Items of another kind than the list they go back to (bullets under a numbered item, numbers under a
 * bullet) take that list's marker, so that they join it instead of splitting it in two: the numbers that
 * follow the item they were in, or its bullet.
 */
function joinOuterList(state: EditorState, items: SyntaxNode[], parent: SyntaxNode, by: number): ChangeSpec[] {
  const parentMark = parent.getChild("ListMark")!;
  const written = state.doc.sliceString(parentMark.from, parentMark.to);
  const outer = numberOf(state, parent);
  const column = markerColumn(state, parent);
  return items.flatMap((item, i) => {
    const mark = item.getChild("ListMark")!;
    const marker = outer === null ? written : `${outer + 1 + i}${written.slice(-1)}`;
    return [...shiftItem(state, item, column, by, marker.length - (mark.to - mark.from)),
      { from: mark.from, to: mark.to, insert: marker }];
  });
}

/** A list command on the selected items, or the ordinary indentation command where they are no list items. */
function listCommand(move: typeof nestItems, otherwise: StateCommand): StateCommand {
  return ({ state, dispatch }) => {
    if (state.readOnly) return false;
    const items = selectedItems(state);
    const changes = items && move(state, items);
    if (!changes) return otherwise({ state, dispatch });
    dispatch(state.update({ changes, scrollIntoView: true, userEvent: "input.indent" }));
    return true;
  };
}

/** Tab in a Markdown document. */
export const indentListItems: StateCommand = listCommand(nestItems, indentMore);

/** Shift+Tab in a Markdown document. */
export const outdentListItems: StateCommand = listCommand(unnestItems, indentLess);
