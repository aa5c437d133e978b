/**
 * Keeps the syntax tree ahead of the view in short steps. The editor's own background parse works in blocks
 * of 100 ms half a second apart when the engine has no idle callbacks (this one has none): after a jump into
 * a long document the text in view then stays unparsed for many seconds, and every keystroke meanwhile spends
 * its own parse budget trying to reach it. Short steps with a pause for input and painting between them
 * catch up in about the time the parse itself takes. The first step after an edit or a scroll waits until
 * that frame is painted: a step hands the view a new tree, which rebuilds the preview of what is in view,
 * and that work must not delay the frame the user waits for.
 */
import { ensureSyntaxTree, language, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import { frameOwed } from "../view/input_frame";

/** How long one step may parse. */
const STEP_MS = 6;
/** How far past the end of the view the tree is kept, as the editor's own background parse keeps it. */
export const AHEAD = 100_000;
/**
 * How far past that a step goes: every hand-over of a tree rebuilds the preview of what is in view, so the
 * tree goes ahead in long strides, not by each page scrolled.
 */
const STRIDE = 100_000;
/** How long to wait before looking again: while a document is not shown, or waits for a nested language. */
const RECHECK_MS = 250;

export function parseAhead(isShown: () => boolean): Extension {
  return ViewPlugin.define((view) => new ParseAhead(view, isShown));
}

class ParseAhead {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  /**
   * The next step right away goes as a message, not a timer: timers set from timers wait at least 4 ms
   * each after the first few, which left the parse idle for 4 ms of every 10 while catching up to a jump.
   * A message is a task of its own as well, so input and painting still come between the steps.
   */
  private readonly channel = new MessageChannel();
  private queued = false;

  constructor(
    private readonly view: EditorView,
    private readonly isShown: () => boolean,
  ) {
    this.channel.port1.onmessage = () => {
      if (!this.queued) return;
      this.queued = false;
      this.step();
    };
    // A new view's first two frames paint the text in view (the second after the editor has measured it):
    // opening a long document shows its text before the first step, which waits for the paint after the second.
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.schedule(0, true);
    });
  }

  update(update: ViewUpdate): void {
    if (!update.docChanged && !update.viewportChanged) return;
    // A step already due would run before this update's frame is painted: it waits for that paint too.
    this.cancelStep();
    this.schedule(0, true);
  }

  private cancelStep(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.queued = false;
  }

  destroy(): void {
    this.cancelStep();
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.channel.port1.close();
  }

  /** How far the tree must reach: no step is needed while it does. */
  private needed(): number {
    return Math.min(this.view.state.doc.length, this.view.viewport.to + AHEAD);
  }

  /** How far a step parses. */
  private target(): number {
    return Math.min(this.view.state.doc.length, this.view.viewport.to + AHEAD + STRIDE);
  }

  private schedule(delay = 0, afterPaint = false): void {
    const state = this.view.state;
    const needed = this.needed();
    if (this.timer !== null || this.frame !== null || this.queued || !state.facet(language) ||
      syntaxTreeAvailable(state, needed)) return;
    if (!afterPaint && delay === 0) {
      this.queued = true;
      this.channel.port2.postMessage(null);
      return;
    }
    if (!afterPaint) {
      this.timer = setTimeout(() => this.step(), delay);
      return;
    }
    // A timer set from the next frame's callback runs once that frame has been painted.
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.timer = setTimeout(() => this.step(), 0);
    });
  }

  private step(): void {
    this.timer = null;
    if (!this.isShown()) {
      this.schedule(RECHECK_MS);
      return;
    }
    // A key's frame goes first: a step here would hold it up.
    if (frameOwed()) {
      this.schedule(0, true);
      return;
    }
    // Reaching the target with the tree still not complete there means parts wait for a language to load.
    // An unfinished step keeps its work in the parse and tells the view nothing: its tree has not changed,
    // and every transaction rebuilds the preview in view. (After a jump into the middle of a long note the
    // whole text before it is parsed this way, in many steps.) A finished one is handed over.
    const state = this.view.state;
    const tree = ensureSyntaxTree(state, this.target(), STEP_MS);
    if (tree && tree !== syntaxTree(state)) this.view.dispatch({});
    this.schedule(tree ? RECHECK_MS : 0);
  }
}
