/**
 * Keeps the place a move scrolled to where the move put it on the screen while the heights of the text
 * around it are corrected. After a jump into a long note (Ctrl+End, Ctrl+Home, a search hit, a heading
 * scrolled to) the preview renders the blocks there once the parse reaches them, seconds later on a busy
 * machine, and estimated heights give way to measured ones. The editor itself keeps the line at the top of
 * the view in its place, so a block between that line and the cursor that grew or shrank moved the cursor
 * on the screen. And in a note taller than the editor lays out unscaled (7,000,000 px), the editor maps the
 * rest of the text onto the room left; a large correction above the view, taken in with the old mapping,
 * made it lay out a stretch of text above the view and scroll by how far a line of that stretch moved
 * under the new mapping (the cursor's line went down about 90 px after Ctrl+End in a 4.4 MB note).
 *
 * So after a move that asked for a scroll, once the editor has measured and scrolled, the place's distance
 * from the top of the scroller is noted: the cursor, or the place a scroll without a move went to. Each
 * later change of heights, of what is drawn or of the view's size, once the editor has measured it and
 * scrolled as it does, scrolls the view by however far the place went from there (kept inside the view),
 * in the same frame, before it is painted. A move to another line notes the place afresh (the writer's own
 * moves are where they put it), while a key typed on the cursor's line keeps that line where it stood; a
 * wheel, touch or pointer on the view lets go.
 *
 * A jump asks for a place on the screen (the middle for a selection an agent made, the top for a line scrolled
 * to), and the editor carries it out at its next measuring, which on a page busy with a long note that just
 * opened can come some frames later. A move in between that asks only to be kept in view (a key typed at
 * once) would replace the jump's request with the editor's nearest edge, and the line showed at the foot of
 * the view. So until the jump has been carried out, such a move is shown the way the jump asked; and the
 * place is noted only once the editor has scrolled to it.
 */
import { SelectionRange, StateEffect, StateField, EditorState, type Extension,
  type Transaction } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

/** The target of a scroll effect as the editor's effects carry it: a range, and whether it keeps a position. */
interface ScrollTargetValue {
  readonly range: SelectionRange;
  readonly isSnapshot: boolean;
  readonly y?: unknown;
  readonly x?: unknown;
  readonly yMargin?: unknown;
  readonly xMargin?: unknown;
}

type Align = "start" | "end" | "center" | "nearest";
/** How a jump asked for its place to be shown. */
interface Placement {
  readonly y: Align;
  readonly x: Align;
  readonly yMargin: number;
  readonly xMargin: number;
}

const ALIGNS: readonly unknown[] = ["start", "end", "center", "nearest"];
const alignOf = (value: unknown): Align => (ALIGNS.includes(value) ? value as Align : "nearest");
const marginOf = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 5);

/** The placement a scroll effect asks for, when it asks for more than the nearest edge. */
function placementOf(target: ScrollTargetValue): Placement | null {
  const y = alignOf(target.y);
  if (target.isSnapshot || y === "nearest") return null;
  return { y, x: alignOf(target.x), yMargin: marginOf(target.yMargin), xMargin: marginOf(target.xMargin) };
}

/** The editor has carried out the jump's scroll. */
const placementDone = StateEffect.define<null>();

/** The placement of the last jump, until the editor has carried it out. */
const pendingPlacement = StateField.define<Placement | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) {
      if (effect.is(placementDone)) value = null;
      else if (isScrollTarget(effect.value)) value = placementOf(effect.value);
    }
    return value;
  },
});

/** A move that asks only to be kept in view, while a jump waits to be carried out, is placed as the jump. */
const placedAsJump = EditorState.transactionExtender.of((tr) => {
  if (!tr.scrollIntoView || tr.effects.some((effect) => isScrollTarget(effect.value))) return null;
  const placement = tr.startState.field(pendingPlacement, false);
  return placement ? { effects: EditorView.scrollIntoView(tr.newSelection.main.head, placement) } : null;
});

/**
 * Whether the editor still holds a scroll it was asked for and has not carried out. Its view state is not
 * public; where it cannot be read, none is taken to wait.
 */
function scrollWaiting(view: EditorView): boolean {
  const state = (view as unknown as { viewState?: { scrollTarget?: unknown } }).viewState;
  return state?.scrollTarget != null;
}

function isScrollTarget(value: unknown): value is ScrollTargetValue {
  return typeof value === "object" && value !== null && "isSnapshot" in value &&
    (value as { range?: unknown }).range instanceof SelectionRange;
}

/**
 * Where the transaction's scroll request goes: the cursor for a move that asked to be scrolled to, or the
 * place a scroll effect names (it wins, as in the editor, and is a jump); none for a snapshot, which keeps the
 * view as it is.
 */
function scrollRequest(tr: Transaction): { to: number; caret: boolean; jump: boolean } | null {
  for (const effect of tr.effects) {
    if (isScrollTarget(effect.value) && !effect.value.isSnapshot) {
      const to = effect.value.range.head;
      return { to, caret: to === tr.state.selection.main.head, jump: true };
    }
  }
  return tr.scrollIntoView ? { to: tr.state.selection.main.head, caret: true, jump: false } : null;
}

/** How far the place's top is below the top of the scroller; null while it is not drawn or the view is hidden. */
function topOf(view: EditorView, place: number): number | null {
  const scroller = view.scrollDOM;
  if (scroller.clientHeight === 0) return null;
  const coords = view.coordsAtPos(place, 1);
  return coords ? coords.top - scroller.getBoundingClientRect().top : null;
}

/** The user's own ways of scrolling the view, each of which lets the kept place go. */
const RELEASING_EVENTS = ["wheel", "pointerdown", "touchstart"] as const;

class CaretFollow {
  /** The place kept, or none; whether it is the cursor, which a move of the selection takes along. */
  private place: number | null = null;
  private caret = false;
  /** Its distance from the scroller's top as the last move left it; null until that move has been laid out. */
  private top: number | null = null;
  /** The top of the start of the place's line then, when it is drawn. */
  private lineTop: number | null = null;
  /** A key was typed on the kept cursor's line since the last look. */
  private typedOn = false;
  private queued = false;
  private readonly release = (): void => {
    this.place = this.top = this.lineTop = null;
    if (this.view.state.field(pendingPlacement, false)) this.view.dispatch({ effects: placementDone.of(null) });
  };

  constructor(private readonly view: EditorView) {
    for (const type of RELEASING_EVENTS) {
      view.scrollDOM.addEventListener(type, this.release, { passive: true });
    }
  }

  update(update: ViewUpdate): void {
    let moved = false;
    for (const tr of update.transactions) {
      const request = scrollRequest(tr);
      if (request && (request.jump || !this.staysOnLine(tr))) {
        [this.place, this.caret, moved] = [request.to, request.caret, true];
        this.typedOn = false;
      } else if (this.place !== null && (tr.docChanged || tr.selection)) {
        const stays = this.staysOnLine(tr);
        moved ||= !stays;
        this.typedOn ||= stays;
        this.place = this.caret ? tr.state.selection.main.head : tr.changes.mapPos(this.place);
      }
    }
    if (this.place === null) return;
    if (moved) this.top = null;
    else if (!update.heightChanged && !update.viewportChanged && !update.geometryChanged) return;
    this.afterMeasure(update.transactions.length > 0);
  }

  /**
   * Whether the kept cursor stays on its line: a key typed there keeps the line where it stood, even when the
   * edit has the blocks above drawn anew (in a note that just opened, their estimated heights give way to
   * measured ones). A move to another line is the writer's own, noted afresh where it lands.
   */
  private staysOnLine(tr: Transaction): boolean {
    if (this.place === null || !this.caret || this.top === null) return false;
    const doc = tr.state.doc;
    return doc.lineAt(tr.changes.mapPos(this.place, -1)).number === doc.lineAt(tr.state.selection.main.head).number;
  }

  /**
   * Runs the look once the editor has measured and scrolled: a transaction's measuring comes in a later
   * frame, and a task queued from it runs once that measuring is over; an update from the measuring itself
   * comes in the middle of it, so the task is queued at once (a measure asked for there would put off the
   * editor's own scrolling to another round of it).
   */
  private afterMeasure(fromTransaction: boolean): void {
    if (fromTransaction) this.view.requestMeasure({ key: this, read: () => null, write: () => this.queueLook() });
    else this.queueLook();
  }

  private queueLook(): void {
    if (this.queued) return;
    this.queued = true;
    queueMicrotask(() => {
      this.queued = false;
      this.look();
    });
  }

  private look(): void {
    if (this.place === null) return;
    if (scrollWaiting(this.view)) {
      // Not scrolled there yet: a hidden view scrolls once it shows (and measures then), a measuring cut
      // short goes on in the next frame; the place is noted once the editor has scrolled.
      if (this.view.scrollDOM.clientHeight > 0)
        this.view.requestMeasure({ key: this, read: () => null, write: () => this.queueLook() });
      return;
    }
    if (this.view.state.field(pendingPlacement, false)) this.view.dispatch({ effects: placementDone.of(null) });
    const top = topOf(this.view, this.place);
    if (top === null) return;
    if (this.top === null) {
      [this.top, this.lineTop, this.typedOn] = [top, this.lineStartTop(), false];
      return;
    }
    const scroller = this.view.scrollDOM;
    const room = Math.max(0, scroller.clientHeight - this.view.defaultLineHeight);
    const lineTop = this.lineStartTop();
    if (this.typedOn && this.lineTop !== null && lineTop !== null) {
      // A key on the cursor's line: the start of the line stays where it stood, so that the line's own rows
      // (one more when the text wraps) grow below it, with the cursor kept inside the view.
      this.typedOn = false;
      const shift = Math.min(Math.max(lineTop - this.lineTop, top - room), top);
      if (Math.abs(shift) >= 0.5) scroller.scrollTop += shift;
      [this.top, this.lineTop] = [top - shift, lineTop - shift];
      return;
    }
    this.typedOn = false;
    // A view made lower than where the place stood shows it at its foot.
    const shift = top - Math.min(this.top, room);
    if (Math.abs(shift) >= 0.5) scroller.scrollTop += shift;
    this.lineTop = lineTop === null ? null : lineTop - shift;
  }

  /** The top of the start of the kept place's line, when that is drawn. */
  private lineStartTop(): number | null {
    return this.place === null ? null : topOf(this.view, this.view.state.doc.lineAt(this.place).from);
  }

  destroy(): void {
    for (const type of RELEASING_EVENTS) {
      this.view.scrollDOM.removeEventListener(type, this.release);
    }
  }
}

export const caretFollow: Extension = [pendingPlacement, placedAsJump, ViewPlugin.fromClass(CaretFollow)];
