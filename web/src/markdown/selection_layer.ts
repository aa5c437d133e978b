/**
 * The page draws the selection itself, below the text: the editor's own layer is hidden by the style
 * sheet, and widgets and hidden markup would leave gaps in the browser's.
 */
import { EditorSelection } from "@codemirror/state";
import { layer, RectangleMarker, type EditorView } from "@codemirror/view";

function markers(view: EditorView): RectangleMarker[] {
  const out: RectangleMarker[] = [];
  for (const range of view.state.selection.ranges) {
    if (range.empty) continue;
    try {
      out.push(...RectangleMarker.forRange(view, "cm-selectionBackground", EditorSelection.range(range.from, range.to)));
    } catch {
      // A range the view cannot measure now is drawn at the next update.
    }
  }
  return out;
}

export function selectionLayer() {
  return layer({
    above: false,
    class: "mp-selectionLayer",
    markers,
    update: (update) => update.docChanged || update.selectionSet || update.viewportChanged || update.geometryChanged,
  });
}
