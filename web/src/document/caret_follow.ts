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
    }
    if (update.heightChanged && Date.now() < this.until)
      this.view.requestMeasure({ key: this, read: outOfView, write: scrollBack });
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

function scrollBack(out: boolean, view: EditorView): void {
  // An update may not start inside the editor's measuring; it comes right after.
  if (out)
    queueMicrotask(() =>
      view.dispatch({ effects: EditorView.scrollIntoView(view.state.selection.main.head, { y: "nearest" }) })
    );
}

export const caretFollow: Extension = ViewPlugin.fromClass(CaretFollow);
