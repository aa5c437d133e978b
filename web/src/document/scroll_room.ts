/**
 * The room below the text (the column's bottom padding, 40 % of the pane) lets the last line scroll up the
 * pane. A text that fits the pane has nothing to scroll up, and with the room it would scroll all the same:
 * a scroll bar would show on a note that fits, and the wheel would move it. While the text with the room
 * above it fits the pane, the scroller carries `is-fitting`, which takes the room away. The text's own
 * height does not count the room, so taking it away does not change the verdict.
 */
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

export const FITTING_CLASS = "is-fitting";

/** Whether the text above the room fits the pane, from the editor's heights (no layout read of its own). */
function fits(view: EditorView): boolean {
  return view.contentHeight - view.documentPadding.bottom <= view.scrollDOM.clientHeight;
}

class ScrollRoom {
  constructor(private readonly view: EditorView) {
    this.check();
  }

  update(update: ViewUpdate): void {
    if (update.geometryChanged || update.heightChanged) this.check();
  }

  private check(): void {
    this.view.requestMeasure({
      key: this,
      read: fits,
      write: (fitting) => {
        if (this.view.scrollDOM.classList.contains(FITTING_CLASS) !== fitting) {
          this.view.scrollDOM.classList.toggle(FITTING_CLASS, fitting);
          // The padding the editor measured is out of date: measure again, so its heights hold the change.
          this.view.requestMeasure();
        }
      },
    });
  }
}

export const scrollRoom = ViewPlugin.fromClass(ScrollRoom);
