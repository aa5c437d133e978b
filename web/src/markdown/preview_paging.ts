/**
 * Page Up and Page Down in the preview. The editor's own commands move the cursor by a page and ask for it
 * to be scrolled to where the old cursor stood on the screen; the editor then draws the text around the
 * cursor as if it were going to stand at the top, and after scrolling draws the text that is really in view
 * again: in a note of widgets (math, HTML, callouts) that is every page drawn twice. These ask instead for
 * the line that will stand at the top to be scrolled there, which puts the cursor in the same place and
 * lets the editor draw the right text the first time.
 */
import { EditorSelection, type SelectionRange } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";

/** The height of a page: the scroller's, less the margins other parts keep free, as the editor reckons it. */
function pageHeight(view: EditorView): { height: number; top: number; bottom: number } | null {
  const scroller = view.scrollDOM;
  if (scroller.clientHeight >= scroller.scrollHeight - 2) return null;
  let marginTop = 0;
  let marginBottom = 0;
  for (const source of view.state.facet(EditorView.scrollMargins)) {
    const margins = source(view);
    if (margins?.top) marginTop = Math.max(margins.top, marginTop);
    if (margins?.bottom) marginBottom = Math.max(margins.bottom, marginBottom);
  }
  const rect = scroller.getBoundingClientRect();
  return {
    height: Math.max(view.defaultLineHeight, scroller.clientHeight - marginTop - marginBottom - 5),
    top: rect.top + marginTop,
    bottom: rect.bottom - marginBottom,
  };
}

/**
 * Where to scroll so that the cursor's line, moved from `from` to `to`, keeps its place on the screen: the
 * first line that starts at or below the new top, and how far below the top it is to stand.
 */
export function keepPlaceTarget(view: EditorView, pageTop: number, from: number, to: number): { pos: number; margin: number } {
  const shown = (pageTop - view.documentTop) / view.scaleY;
  const top = shown + view.lineBlockAt(to).top - view.lineBlockAt(from).top;
  let line = view.lineBlockAtHeight(Math.max(0, top));
  if (line.top < top && line.to < view.state.doc.length) line = view.lineBlockAt(line.to + 1);
  return { pos: line.from, margin: Math.max(0, line.top - top) };
}

function cursorByPage(view: EditorView, forward: boolean): boolean {
  const page = pageHeight(view);
  const { state } = view;
  const height = page?.height ?? (view.dom.ownerDocument.defaultView ?? window).innerHeight;
  const move = (range: SelectionRange): SelectionRange =>
    range.empty ? view.moveVertically(range, forward, height) : EditorSelection.cursor(forward ? range.to : range.from);
  const selection = EditorSelection.create(state.selection.ranges.map(move), state.selection.mainIndex);
  if (selection.eq(state.selection)) return false;
  let effects = null;
  const start = page ? view.coordsAtPos(state.selection.main.head) : null;
  if (page && start && start.top > page.top && start.bottom < page.bottom) {
    const target = keepPlaceTarget(view, page.top, state.selection.main.head, selection.main.head);
    // In a paragraph taller than half a page the next line start lies far below the new top: the cursor
    // itself then keeps its place, as in the editor's own command.
    effects = target.margin <= page.height / 2
      ? EditorView.scrollIntoView(target.pos, { y: "start", yMargin: target.margin })
      : EditorView.scrollIntoView(selection.main.head, { y: "start", yMargin: start.top - page.top });
  }
  view.dispatch({ selection, scrollIntoView: effects === null, effects: effects ?? [], userEvent: "select" });
  return true;
}

export const previewPaging = keymap.of([
  { key: "PageDown", run: (view) => cursorByPage(view, true) },
  { key: "PageUp", run: (view) => cursorByPage(view, false) },
]);
