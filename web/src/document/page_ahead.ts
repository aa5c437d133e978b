/**
 * Draws the next page ahead while the user pages through a document.
 *
 * The editor draws the lines in view and a margin of about 1000 px around them; Page Down moves the view by
 * a whole page, past most of that margin, so every page key drew and laid out a page of new lines before
 * its frame could paint (30-60 ms in a long note, where painting the page alone takes under 10). After a
 * page key's frame has painted, this draws the page after the next one in the direction of travel, in a
 * task of its own, so that the next key only scrolls over lines that are drawn already.
 *
 * The editor has no setting for its margin. This widens the range it draws through two methods of its
 * view state, and only while the user pages: the range stays within what the editor itself keeps when it
 * has scrolled (never more than 2000 px past the view), so its own checks find it fitting and it goes back
 * to its usual range by itself. An editor without those methods pages as before.
 */
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import { AfterPaint } from "../view/after_paint";

interface DrawnRange {
  from: number;
  to: number;
}

/** The parts of the editor's view state this widens; checked before use (so is the view's measure()). */
interface ViewStateParts {
  pixelViewport: { top: number; bottom: number };
  getViewport(bias: number, scrollTarget: unknown): DrawnRange;
  viewportIsAppropriate(viewport: DrawnRange, bias?: number): boolean;
}

/** How far past the page after this one the drawn range reaches: what the next key may still scroll over. */
const BEYOND_NEXT_PAGE_PX = 500;
/** The editor draws no further than this past the view; the range ahead stays within it. */
const EDITOR_LIMIT_PX = 1900;

/** Page keys closer together than this come from a held key (a keyboard repeats every 30-50 ms). */
const HELD_KEY_GAP_MS = 80;

type Direction = -1 | 0 | 1;

function viewStateParts(view: EditorView): ViewStateParts | null {
  const state = (view as unknown as { viewState?: Partial<ViewStateParts> }).viewState;
  if (!state || typeof state.getViewport !== "function" || typeof state.viewportIsAppropriate !== "function")
    return null;
  if (typeof state.pixelViewport?.top !== "number") return null;
  return state as ViewStateParts;
}

/** Whether a key is Page Down or Page Up on its own, and which way it goes. */
function pageKeyDirection(event: KeyboardEvent): Direction {
  if (event.ctrlKey || event.metaKey || event.altKey) return 0;
  if (event.key === "PageDown") return 1;
  if (event.key === "PageUp") return -1;
  return 0;
}

class PageAhead {
  /** The way the user pages; 0 once anything else is done. */
  private direction: Direction = 0;
  /** Set while the range ahead is being drawn: the editor's check then asks for it. */
  private drawing = false;
  private paged = false;
  private lastPageKey = -Infinity;
  private readonly step = new AfterPaint();
  private readonly state: ViewStateParts | null;

  constructor(private readonly view: EditorView) {
    this.state = viewStateParts(view);
    if (this.state) this.widen(this.state);
  }

  private widen(state: ViewStateParts): void {
    const getViewport = state.getViewport.bind(state);
    const appropriate = state.viewportIsAppropriate.bind(state);
    state.getViewport = (bias, scrollTarget) => {
      const range = getViewport(bias, scrollTarget);
      const ahead = this.drawing ? this.rangeAhead(state) : null;
      if (!ahead) return range;
      const Range = range.constructor as new (from: number, to: number) => DrawnRange;
      return new Range(Math.min(range.from, ahead.from), Math.max(range.to, ahead.to));
    };
    state.viewportIsAppropriate = (viewport, bias) => {
      if (!appropriate(viewport, bias)) return false;
      const ahead = this.drawing ? this.rangeAhead(state) : null;
      return !ahead || (viewport.from <= ahead.from && viewport.to >= ahead.to);
    };
  }

  /** The lines from the view to the end of the page after the next one, in the way the user pages. */
  private rangeAhead(state: ViewStateParts): DrawnRange | null {
    const { top, bottom } = state.pixelViewport;
    if (!(bottom > top)) return null;
    const reach = Math.min(bottom - top + BEYOND_NEXT_PAGE_PX, EDITOR_LIMIT_PX);
    const view = this.view;
    if (this.direction > 0) {
      // Tall last lines would take the range past the editor's limit: it ends before them then.
      const shown = view.lineBlockAtHeight(bottom);
      let last = view.lineBlockAtHeight(bottom + reach);
      while (last.bottom > bottom + EDITOR_LIMIT_PX && last.from > shown.to) last = view.lineBlockAt(last.from - 1);
      return { from: view.lineBlockAtHeight(top).from, to: Math.max(last.to, shown.to) };
    }
    if (this.direction < 0) {
      const shown = view.lineBlockAtHeight(top);
      let first = view.lineBlockAtHeight(Math.max(0, top - reach));
      while (first.top < top - EDITOR_LIMIT_PX && first.to < shown.from) first = view.lineBlockAt(first.to + 1);
      return { from: Math.min(first.from, shown.from), to: view.lineBlockAtHeight(bottom).to };
    }
    return null;
  }

  keydown(event: KeyboardEvent): void {
    const now = event.timeStamp;
    // A held key comes faster than a page can be drawn ahead: the work would only make the next key wait.
    const held = event.repeat || now - this.lastPageKey < HELD_KEY_GAP_MS;
    this.direction = pageKeyDirection(event);
    this.paged = this.direction !== 0 && !held;
    if (this.direction !== 0) this.lastPageKey = now;
    if (held) this.step.cancel();
  }

  stop(): void {
    this.direction = 0;
  }

  update(update: ViewUpdate): void {
    if (update.docChanged) this.direction = 0;
    if (!this.paged || this.direction === 0 || !this.state) return;
    this.paged = false;
    this.step.afterPaint(() => this.drawAhead());
  }

  private drawAhead(): void {
    // The editor's own measuring step, run now rather than in the next frame: it draws the range at once.
    const measure = (this.view as unknown as { measure?: unknown }).measure;
    if (this.direction === 0 || typeof measure !== "function") return;
    this.drawing = true;
    try {
      measure.call(this.view);
    } finally {
      this.drawing = false;
    }
  }

  destroy(): void {
    this.step.cancel();
  }
}

export const pageAhead = ViewPlugin.fromClass(PageAhead, {
  eventObservers: {
    keydown(event) {
      this.keydown(event);
    },
    pointerdown() {
      this.stop();
    },
    wheel() {
      this.stop();
    },
  },
});
