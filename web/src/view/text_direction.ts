/**
 * Text direction: every line of a view, and every block the preview renders, takes its direction from its
 * own first strong character (the browser's `dir="auto"`), so that a line of Hebrew or Arabic runs from the
 * right with its full stop at its end, beside lines of English that run from the left. Within a line the
 * browser orders mixed runs by the Unicode bidirectional algorithm; the editor reads each line's direction
 * for its caret motion and selection (perLineTextDirection).
 */
import { RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

const AUTO = Decoration.line({ attributes: { dir: "auto" } });

/** The lines in view, each marked to take its own direction. */
function directionMarks(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  const doc = view.state.doc;
  let next = 0;
  for (const { from, to } of view.visibleRanges) {
    for (let pos = Math.max(from, next); pos <= to;) {
      const line = doc.lineAt(pos);
      builder.add(line.from, line.from, AUTO);
      next = line.to + 1;
      pos = next;
    }
  }
  return builder.finish();
}

const lineDirections = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = directionMarks(view);
    }
    update(update: ViewUpdate): void {
      if (update.docChanged || update.viewportChanged) this.decorations = directionMarks(update.view);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

/** Each line of the view takes the direction of its first strong character. */
export const lineDirection: Extension = [EditorView.perLineTextDirection.of(true), lineDirections];

/** The blocks of rendered HTML that take their direction from their own text (GitHub's rendering does so). */
const BLOCKS = "p, div, li, ul, ol, blockquote, h1, h2, h3, h4, h5, h6, table, th, td, details, summary, dt, dd";

/** Gives each block of a rendered tree that has no direction of its own the direction of its text. */
export function autoDirection(root: HTMLElement): void {
  for (const block of [root, ...root.querySelectorAll<HTMLElement>(BLOCKS)]) {
    if (!block.hasAttribute("dir")) block.setAttribute("dir", "auto");
  }
}
