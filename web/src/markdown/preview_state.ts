/**
 * What every part of the live preview goes by: the focus flag, the callouts' fold toggles, the hold of the
 * reveal rule during a run of clicks, and the rule itself (markup shows where the selection touches it).
 */
import { EditorState, Facet, StateEffect, StateField } from "@codemirror/state";
import type { Decoration } from "@codemirror/view";
import { DocumentContext, renderHtmlFacet } from "../view/document_context";
import { toggleFold } from "./preview_widgets";
import type { Extent } from "./syntax_blocks";

/** What the preview needs of its document: its folder and whether HTML renders. */
export interface PreviewContext {
  folder: () => string | null;
  renderHtml: boolean;
}

export function previewContextOf(state: EditorState): PreviewContext {
  return { folder: state.facet(DocumentContext).dir, renderHtml: state.facet(renderHtmlFacet) };
}

/** Rebuilds every decoration (after a change the preview cannot see, such as the document's folder). */
export const rebuildPreview = StateEffect.define<null>();

/** Sets the focus flag; the view sends it on every focus change. */
export const previewFocusEffect = StateEffect.define<boolean>();

/** Whether the editor has the focus: without it nothing is revealed. */
export const previewFocus = StateField.define<boolean>({
  create: () => false,
  update: (value, tr) => tr.effects.reduce((v, e) => (e.is(previewFocusEffect) ? e.value : v), value),
});

/** The first-line positions of callouts whose fold the user toggled. */
export const foldToggles = StateField.define<readonly number[]>({
  create: () => [],
  update(points, tr) {
    // The same array when nothing moved: a new one would count as a toggle and rebuild every widget.
    let next = tr.docChanged && points.length > 0 ? points.map((p) => tr.changes.mapPos(p)) : points;
    for (const effect of tr.effects) {
      if (!effect.is(toggleFold)) continue;
      next = next.includes(effect.value) ? next.filter((p) => p !== effect.value) : [...next, effect.value];
    }
    return next;
  },
});

/**
 * Where a table widget of the table grid plugs in; until then pipe tables show as source. `prefix` is what
 * stands before the table on its first line (a quote's markers, a list item's blanks); `listClass`, for a
 * table inside a list item, the classes that place it at the item's indent.
 */
export interface TableWidgetFactory {
  (text: string, folder: string | null, index: number, renderHtml: boolean, prefix: string,
    listClass: string): Decoration | null;
}
export const tableWidget = Facet.define<TableWidgetFactory, TableWidgetFactory | null>({
  combine: (values) => values[0] ?? null,
});

// ---- The reveal rule ----

/** Sets (or, with null, ends) the ranges the reveal rule goes by in place of the selection. */
export const holdRevealEffect = StateEffect.define<readonly Extent[] | null>();

/**
 * While the mouse clicks, the reveal rule goes by the selection from before the first press: markup that
 * showed or hid between the two presses of a double click would move the line under the pointer, and the
 * second press would take the word that moved there. Typing ends the hold.
 */
export const revealHold = StateField.define<readonly Extent[] | null>({
  create: () => null,
  update(held, tr) {
    for (const effect of tr.effects) if (effect.is(holdRevealEffect)) return effect.value;
    return tr.docChanged ? null : held;
  },
});

function revealedRanges(state: EditorState): readonly Extent[] {
  return state.field(revealHold, false) ?? state.selection.ranges;
}

export function touched(state: EditorState, from: number, to: number): boolean {
  if (!state.field(previewFocus, false)) return false;
  return revealedRanges(state).some((range) => range.from <= to && range.to >= from);
}

export function lineTouched(state: EditorState, pos: number): boolean {
  const line = state.doc.lineAt(pos);
  return touched(state, line.from, line.to);
}
