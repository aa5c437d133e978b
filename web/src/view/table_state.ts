/**
 * The editor state a document's tables share: the mark of writes that come from a grid, the sizes effect
 * that undo turns back, the table source range ("Edit as markdown") and the filter of table mode.
 */
import { invertedEffects } from "@codemirror/commands";
import { Annotation, EditorState, StateEffect, StateField, Transaction, type Extension,
  type Text } from "@codemirror/state";
import type { TableSizes } from "./table_sizes";

/** Marks a transaction written by a grid view (the value is the writer, so it can skip its own echo). */
export const gridWrite = Annotation.define<object>();

/** Marks a write that is a structural edit of a table (insert, delete, move, align, paste). */
export const structuralWrite = Annotation.define<boolean>();

/** Sizes that changed with an edit: the table's start, the new sizes and the previous ones. */
export interface SizesChange {
  at: number;
  sizes: TableSizes | null;
  prev: TableSizes | null;
}

export const sizesEffect = StateEffect.define<SizesChange>({
  map: (value, mapping) => ({ ...value, at: mapping.mapPos(value.at) }),
});

/** Undoing an edit that changed sizes puts the previous sizes back. */
export const sizesHistory: Extension = invertedEffects.of((tr) =>
  tr.effects.filter((e) => e.is(sizesEffect)).map((e) => {
    const { at, sizes, prev } = e.value as SizesChange;
    return sizesEffect.of({ at, sizes: prev, prev: sizes });
  })
);

export interface SourceRange {
  from: number;
  to: number;
}

export const setTableSource = StateEffect.define<SourceRange | null>();

/** The table shown as text after "Edit as markdown"; it ends once the selection leaves it. */
export const tableSourceRange = StateField.define<SourceRange | null>({
  create: () => null,
  update(range, tr) {
    for (const effect of tr.effects) if (effect.is(setTableSource)) return effect.value;
    if (!range) return null;
    const from = tr.changes.mapPos(range.from, -1);
    const to = tr.changes.mapPos(range.to, 1);
    // The same object while nothing moved: a new one counts as a change and builds the table's lines again.
    const mapped = from === range.from && to === range.to ? range : { from, to };
    if (tr.docChanged || tr.selection) {
      const head = tr.state.selection.main.head;
      if (head < mapped.from || head > mapped.to) return null;
    }
    return mapped;
  },
});

/** Whether two source ranges cover the same text. */
export function sameSourceRange(a: SourceRange | null, b: SourceRange | null): boolean {
  return a === b || (a !== null && b !== null && a.from === b.from && a.to === b.to);
}

/** Keys the user types into the editor itself (Enter is a plain "input"); a pasted table shows as a grid at once. */
const TYPED_KEYS = ["input.type", "input.complete", "delete"];

function typedInEditor(tr: Transaction): boolean {
  if (tr.annotation(gridWrite) !== undefined) return false;
  return TYPED_KEYS.some((event) => tr.isUserEvent(event)) || tr.annotation(Transaction.userEvent) === "input";
}

const hasPipe = (text: string): boolean => text.includes("|");

/**
 * The lines of a table being typed: the run of lines with a pipe around the caret's line, or, on a blank
 * line right below such a run (Enter after a row), that run and the blank line. None elsewhere.
 */
export function typedTableLines(doc: Text, head: number): SourceRange | null {
  const line = doc.lineAt(head);
  let first = line.number;
  let last = line.number;
  if (!hasPipe(line.text)) {
    if (line.text.trim() !== "" || line.number === 1 || !hasPipe(doc.line(line.number - 1).text)) return null;
    first = line.number - 1;
  }
  while (first > 1 && hasPipe(doc.line(first - 1).text)) first--;
  while (hasPipe(line.text) && last < doc.lines && hasPipe(doc.line(last + 1).text)) last++;
  return { from: doc.line(first).from, to: doc.line(last).to };
}

/**
 * A table the user is typing stays text until the caret leaves it: turned into a grid mid-row, it would
 * take the caret into a cell and the rest of the row would land there. Each typed change sets the table
 * source range to the lines being typed, or ends it once the caret is past them.
 */
export const typedTableSource: Extension = EditorState.transactionExtender.of((tr) => {
  const selection = tr.newSelection;
  if (!tr.docChanged || !typedInEditor(tr) || selection.ranges.length > 1) return null;
  const lines = typedTableLines(tr.newDoc, selection.main.head);
  // The range as it stands after this change (the field maps it; the new state is not built yet).
  const before = tr.startState.field(tableSourceRange, false) ?? null;
  const current = before && { from: tr.changes.mapPos(before.from, -1), to: tr.changes.mapPos(before.to, 1) };
  if (lines === null) return current === null ? null : { effects: setTableSource.of(null) };
  return sameSourceRange(lines, current) ? null : { effects: setTableSource.of(lines) };
});

/** Whether a table from..to lies inside (or touches) the source range. */
export function inSourceRange(range: SourceRange | null, from: number, to: number): boolean {
  return range !== null && range.from <= to && range.to >= from;
}

const TYPED = ["input.type", "input.paste", "input.drop", "input.complete", "delete"];

function isTableWrite(tr: Transaction): boolean {
  return tr.annotation(gridWrite) !== undefined || tr.isUserEvent("input.table") || tr.isUserEvent("delete.cells");
}

/** In table mode the text changes only through the grid (and agents and outside changes, which are not typed). */
export const tableModeFilter: Extension = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged || isTableWrite(tr)) return tr;
  return TYPED.some((event) => tr.isUserEvent(event)) ? [] : tr;
});
