/**
 * Keeps the cursor in view after a move that scrolled to it, while the text around it still changes its
 * height. After a jump into a long note (Ctrl+End, a search hit) the preview renders the lines there once
 * the parse reaches them, a moment later: the editor keeps the top of the view where it was, so lines that
 * grew or shrank above the cursor moved it out of the view (Ctrl+End left it below the window). Until the
 * user scrolls by wheel or pointer, the view is scrolled elsewhere (`stopFollowing`), or `FOLLOW_MS` have
 * passed, a change of heights that leaves the cursor outside the view scrolls it back in, as little as needed.
 */
import { StateEffect, type Extension } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

const FOLLOW_MS = 10_000;

/** Ends the following: the view was scrolled to something other than the cursor. */
export const stopFollowing = StateEffect.define<null>();

class CaretFollow {
  private until = 0;
  /** How many moves of the cursor or scrolls to it came: a look at the cursor before the last is out of date. */
  private moves = 0;
  private readonly release = (): void => {
    this.until = 0;
  };

  constructor(private readonly view: EditorView) {
    view.scrollDOM.addEventListener("wheel", this.release, { passive: true });
    view.scrollDOM.addEventListener("pointerdown", this.release);
  }

  update(update: ViewUpdate): void {
    for (const tr of update.transactions) {
      if (tr.effects.some((effect) => effect.is(stopFollowing))) this.until = 0;
      else if (tr.scrollIntoView) this.until = Date.now() + FOLLOW_MS;
      if (tr.selection || tr.scrollIntoView) this.moves++;
    }
    if (update.heightChanged && this.following()) {
      const moves = this.moves;
      this.view.requestMeasure({ key: this, read: outOfView, write: (out) => this.scrollBack(out, moves) });
    }
  }

  private following(): boolean {
    return Date.now() < this.until;
  }

  /**
   * An update may not start inside the editor's measuring; it comes right after. By then the look may be
   * out of date: the editor scrolls to what it was asked to after the looks of its measuring, and the
   * cursor may have moved since (Page Down reads the layout, which runs the editor's measuring inside its
   * key, and then moves the cursor and asks for its own scroll): scrolled by that look, the view jumped
   * away from where the key had put it.
   */
  private scrollBack(out: boolean, moves: number): void {
    if (!out) return;
    queueMicrotask(() => {
      if (this.moves !== moves || !this.following() || !outOfView(this.view)) return;
      this.view.dispatch({ effects: EditorView.scrollIntoView(this.view.state.selection.main.head, { y: "nearest" }) });
    });
  }

  destroy(): void {
    this.view.scrollDOM.removeEventListener("wheel", this.release);
    this.view.scrollDOM.removeEventListener("pointerdown", this.release);
  }
}

function outOfView(view: EditorView): boolean {
  const caret = view.coordsAtPos(view.state.selection.main.head);
  const box = view.scrollDOM.getBoundingClientRect();
  return !caret || caret.top < box.top || caret.bottom > box.bottom;
}

export const caretFollow: Extension = ViewPlugin.fromClass(CaretFollow);
