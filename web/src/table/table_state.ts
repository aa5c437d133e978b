/**
 * The editor state a document's tables share: the mark of writes that come from a grid, the sizes effect
 * that undo turns back, the table source range ("Edit as markdown") and the filter of table mode.
 */
import { invertedEffects } from "@codemirror/commands";
import { Annotation, EditorState, StateEffect, StateField, type Extension, type Transaction } from "@codemirror/state";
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
  }),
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
    const mapped = tr.docChanged ? { from: tr.changes.mapPos(range.from, -1), to: tr.changes.mapPos(range.to, 1) } : range;
    if (tr.docChanged || tr.selection) {
      const head = tr.state.selection.main.head;
      if (head < mapped.from || head > mapped.to) return null;
    }
    return mapped;
  },
});

/** Whether a table from..to lies inside (or touches) the source range. */
export function in_source_range(range: SourceRange | null, from: number, to: number): boolean {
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
