/**
 * The heights the editor measured for the preview's block widgets in a view, by what they show: a widget
 * built anew for the same text (the whole note's blocks once the background parse has caught up with what
 * a stand-in drew, a block built again after an edit elsewhere) takes the measured height as its estimate,
 * so the editor's heights do not change and the lines in view do not move when it measures it again.
 */
import type { EditorState } from "@codemirror/state";
import { ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { DocumentContext } from "../view/document_context";

/** A widget whose height is kept by its `heightKey` (what it shows). */
export interface MeasuredWidget {
  readonly heightKey: string;
}

/** The stores by view, reached through the view's own table heights (one map per document view). */
const stores = new WeakMap<Map<string, number>, Map<string, number>>();
/** How many heights a view keeps; the oldest go first. */
const KEPT = 2000;

export function widgetHeights(state: EditorState): Map<string, number> {
  const owner = state.facet(DocumentContext).tableHeights;
  let store = stores.get(owner);
  if (!store) stores.set(owner, store = new Map());
  return store;
}

function isMeasured(widget: unknown): widget is MeasuredWidget {
  return typeof (widget as Partial<MeasuredWidget> | null)?.heightKey === "string";
}

function note(store: Map<string, number>, key: string, height: number): void {
  if (store.get(key) === height) return;
  store.delete(key);
  if (store.size >= KEPT) store.delete(store.keys().next().value!);
  store.set(key, height);
}

/** Notes the heights of the measured widgets in view whenever the editor's heights change. */
export const noteWidgetHeights = ViewPlugin.define(() => ({
  update(update: ViewUpdate): void {
    if (!update.heightChanged && !update.geometryChanged) return;
    const store = widgetHeights(update.state);
    for (const block of update.view.viewportLineBlocks) {
      if (isMeasured(block.widget) && block.height > 0) note(store, block.widget.heightKey, block.height);
    }
  },
}));
