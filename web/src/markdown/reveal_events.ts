/** What the focus and the mouse do to the reveal rule: the focus flag follows the view, clicks hold the rule. */
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { holdRevealEffect, previewFocus, previewFocusEffect, revealHold } from "./preview_state";

/**
 * The editor sends a focus change's effect a moment after the update that saw it, and drops it when another
 * transaction came first, as happens while a note opens and is shown; it also tells nothing to a preview
 * switched on in a view that already has the focus. Either way the flag would stay off in a focused view and
 * a click would reveal nothing until the focus left and came back, so a focused view with the flag off is
 * given it here. (The other way round is left to the blur and to the host: a view shown without the focus
 * keeps its flag for a moment, see `focusTracker`.)
 */
const focusFollower = ViewPlugin.fromClass(
  class {
    pending = false;

    constructor(readonly view: EditorView) {
      this.check();
    }

    update(): void {
      this.check();
    }

    check(): void {
      if (this.pending || !this.missing()) return;
      this.pending = true;
      // Not from within an update: the editor takes no dispatch there. Asked again then: a view destroyed or
      // a preview switched off meanwhile has no focus or no flag.
      queueMicrotask(() => {
        this.pending = false;
        if (this.missing()) this.view.dispatch({ effects: previewFocusEffect.of(true) });
      });
    }

    missing(): boolean {
      return this.view.state.field(previewFocus, false) === false && this.view.hasFocus;
    }
  },
);

/**
 * The focus flag follows the editor's focus, but a view taken off screen keeps it: a switch of tabs blurs
 * the view that goes and focuses the one that comes, and building what their selections touch again for
 * that, in both, is work done while the new tab is drawn. The view that comes back with the focus then has
 * the flag it had; one shown without the focus is given the flag by its host (`previewFocusEffect`).
 */
export function focusTracker(isShown: () => boolean): Extension {
  return [
    EditorView.focusChangeEffect.of((state, focusing) => {
      if (!focusing && !isShown()) return null;
      return state.field(previewFocus, false) === focusing ? null : previewFocusEffect.of(focusing);
    }),
    focusFollower,
  ];
}

/** How long after the last button release a run of clicks counts as over (a double click's time and some). */
export const CLICK_RUN_MS = 500;

/** A pointer selection starts the hold with what the selection revealed before it. */
export const holdOnPointer = EditorState.transactionExtender.of((tr) => {
  if (!tr.isUserEvent("select.pointer") || tr.startState.field(revealHold, false) !== null) return null;
  const { startState } = tr;
  // Without the focus nothing showed, and nothing may show when the press brings it.
  const held = startState.field(previewFocus, false) ? startState.selection.ranges.map(({ from, to }) => ({ from, to }))
    : [];
  return { effects: holdRevealEffect.of(held) };
});

/**
 * Ends the hold a moment after the button was released (never while it is held: the line would move
 * under a drag), or after a pointer selection made without a press in this editor.
 */
export const releaseHold = ViewPlugin.fromClass(
  class {
    timer: ReturnType<typeof setTimeout> | undefined;
    pressed = false;
    readonly released = (): void => {
      this.pressed = false;
      if (this.view.state.field(revealHold, false) !== null) this.arm();
    };

    constructor(readonly view: EditorView) {
      view.dom.ownerDocument.addEventListener("mouseup", this.released, true);
    }

    update(update: ViewUpdate): void {
      if (!this.pressed && update.transactions.some((tr) => tr.isUserEvent("select.pointer"))) this.arm();
    }

    press(): void {
      this.pressed = true;
      clearTimeout(this.timer);
    }

    arm(): void {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        if (this.view.state.field(revealHold, false) !== null)
          this.view.dispatch({ effects: holdRevealEffect.of(null) });
      }, CLICK_RUN_MS);
    }

    destroy(): void {
      clearTimeout(this.timer);
      this.view.dom.ownerDocument.removeEventListener("mouseup", this.released, true);
    }
  },
  {
    eventHandlers: {
      mousedown(event) {
        if (event.button === 0) this.press();
        return false;
      },
    },
  },
);
