/**
 * Page Up and Page Down in the preview. The editor's own commands move the cursor by a page and ask for it
 * to be scrolled to where the old cursor stood on the screen; the editor then draws the text around the
 * cursor as if it were going to stand at the top, and after scrolling draws the text that is really in view
 * again: in a note of widgets (math, HTML, callouts) that is every page drawn twice. These ask instead for
 * the line that will stand at the top to be scrolled there, which puts the cursor in the same place and
 * lets the editor draw the right text the first time.
 */
import { EditorSelection, type SelectionRange } from "@codemirror/state";
import { EditorView, keymap, ViewPlugin } from "@codemirror/view";
import { AfterPaint } from "../view/after_paint";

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
export function keepPlaceTarget(view: EditorView, pageTop: number, from: number,
  to: number): { pos: number; margin: number } {
  const shown = (pageTop - view.documentTop) / view.scaleY;
  const top = shown + view.lineBlockAt(to).top - view.lineBlockAt(from).top;
  let line = view.lineBlockAtHeight(Math.max(0, top));
  if (line.top < top && line.to < view.state.doc.length) line = view.lineBlockAt(line.to + 1);
  return { pos: line.from, margin: Math.max(0, line.top - top) };
}

/** How far inside the page the cursor is kept at least, as the editor does when it scrolls one into view. */
const EDGE_PX = 5;

function cursorByPage(view: EditorView, forward: boolean, pages = 1, held = false): boolean {
  const page = pageHeight(view);
  const { state } = view;
  const height = (page?.height ?? (view.dom.ownerDocument.defaultView ?? window).innerHeight) * pages;
  const move = (range: SelectionRange): SelectionRange =>
    range.empty ? view.moveVertically(range, forward, height) : EditorSelection.cursor(forward ? range.to : range.from);
  const selection = EditorSelection.create(state.selection.ranges.map(move), state.selection.mainIndex);
  if (selection.eq(state.selection)) return false;
  let effects = null;
  const start = page ? view.coordsAtPos(state.selection.main.head) : null;
  if (page && start && start.top > page.top && start.bottom < page.bottom) {
    const target = keepPlaceTarget(view, page.top, state.selection.main.head, selection.main.head);
    const head = selection.main.head;
    const drawn = (pos: number): boolean => pos >= view.viewport.from && pos <= view.viewport.to;
    // As the editor keeps a cursor it scrolls into view: right at the edge, the smallest shift of the
    // lines once drawn would leave it outside, and it would be scrolled in again.
    const above = Math.max(start.top - page.top, EDGE_PX);
    const below = Math.max(page.bottom - start.bottom, EDGE_PX);
    // The line that is to stand at the top is only known where the page the cursor lands on is drawn: the
    // heights of lines never drawn are guesses, and once drawn that line stands elsewhere and the cursor
    // is pushed off its place, out of the window, a held key's pages most of all. There, for a held key
    // (no page is drawn ahead of it, and the small shifts of the cursor that the line at the top leaves
    // add up over dozens of pages), and in a paragraph taller than half a page (the next line start lies
    // far below the new top), the cursor itself keeps its place once drawn, as in the editor's own
    // command; measured from the nearer edge of the page, as the editor draws the text around what it
    // scrolls to from that edge.
    if (!held && target.margin <= page.height / 2 && drawn(target.pos) && drawn(head))
      effects = EditorView.scrollIntoView(target.pos, { y: "start", yMargin: target.margin });
    else if (target.margin > page.height / 2 || above <= below)
      effects = EditorView.scrollIntoView(head, { y: "start", yMargin: above });
    else effects = EditorView.scrollIntoView(head, { y: "end", yMargin: below });
  }
  view.dispatch({ selection, scrollIntoView: effects === null, effects: effects ?? [], userEvent: "select" });
  return true;
}

/** Page keys closer together than this come from a held key (a keyboard repeats every 30-50 ms). */
const HELD_KEY_GAP_MS = 80;
/** After the page of a held key has painted, how long the next page keys count rather than move at once. */
const LISTEN_MS = 100;
/**
 * How long the pages counted wait for one more key before they move: the shell hands on the next key only
 * once the page has taken the last, and with 10 ms the keys waiting there were often not all in yet.
 */
const GATHER_MS = 30;
/**
 * A page key that reaches the page at most this long after it was pressed did not wait in the shell, nor
 * did any other behind it: the shell and the page had nothing else to do.
 */
const FRESH_MS = 8;

/**
 * A held page key in a long note of widgets. The keyboard repeats every 30-50 ms; drawing a page there, and
 * the work the editor does after it, take longer, and the shell hands the page one key at a time, the next
 * only once the page has taken the last. Moved one by one, every key drew a page of its own that showed for
 * a frame, and the view fell further behind the longer the key was held: seconds after it was let go, it
 * was still paging. Now the keys of a held key that come while the frame of its last page has not painted,
 * or soon after, only count, and once no key has come for a moment the pages counted move as one; when the
 * last of them reached the page as soon as it was pressed, none waits behind it and they move once the
 * frame has painted. A key pressed on its own moves at once, as before. Any other key moves the waiting
 * pages first, so that it acts where they lead; a press of the mouse drops them, as the user points at what
 * is shown. The key's release moves them at once: no more keys are coming, and waiting for one only kept
 * the view moving after the user let go.
 */
export class HeldPages {
  /** Pages still to move, positive downwards. */
  private waiting = 0;
  /** Whether the last page key came from a held key. */
  private held = false;
  private lastKey = -Infinity;
  /** Whether the last page key reached the page as soon as it was pressed. */
  private fresh = false;
  private readonly step = new AfterPaint();

  constructor(
    private readonly view: EditorView,
    private readonly movePages: (view: EditorView, forward: boolean, pages: number, held: boolean) => boolean =
      cursorByPage,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** A page key's press, before its command runs: its time is when it was pressed, however long it waited. */
  pressed(event: KeyboardEvent): void {
    this.held = event.repeat || event.timeStamp - this.lastKey < HELD_KEY_GAP_MS;
    this.fresh = this.now() - event.timeStamp <= FRESH_MS;
    this.lastKey = event.timeStamp;
  }

  key(forward: boolean): boolean {
    if (this.held && this.step.pending) {
      this.waiting += forward ? 1 : -1;
      // Before the frame has painted, its own step moves the pages. After it, a key that came at once has
      // none behind it in the shell: waiting for more only left a page being drawn when the key was let
      // go, and the last page after it. One that waited may have others behind it.
      if (!this.step.beforePaint) this.flushOrGather();
      return true;
    }
    this.step.cancel();
    const pages = this.waiting + (forward ? 1 : -1);
    this.waiting = 0;
    return pages === 0 || this.move(pages > 0, Math.abs(pages));
  }

  /** Before any other key: the pages waiting move now. */
  otherKey(): void {
    if (this.waiting === 0) return;
    this.step.cancel();
    this.flush();
  }

  /** The page key was let go: the pages waiting move now, and the next press is a key of its own. */
  released(): void {
    this.otherKey();
    this.held = false;
    this.lastKey = -Infinity;
  }

  drop(): void {
    this.waiting = 0;
  }

  private move(forward: boolean, pages: number): boolean {
    const moved = this.movePages(this.view, forward, pages, this.held);
    if (moved) this.afterPaint();
    return moved;
  }

  // The keys that came before the move's frame painted move once it has; after a held key's page, the keys
  // that come soon after are gathered too.
  private afterPaint(): void {
    this.step.afterPaint(() => {
      if (this.waiting !== 0) this.flushOrGather();
      else if (this.held) this.step.after(LISTEN_MS, () => {});
    });
  }

  /** Moves the pages counted now when the last key came at once, else once no more come for a moment. */
  private flushOrGather(): void {
    if (this.fresh) {
      this.step.cancel();
      this.flush();
    } else this.step.after(GATHER_MS, () => this.flush());
  }

  private flush(): void {
    const pages = this.waiting;
    this.waiting = 0;
    if (pages !== 0) this.move(pages > 0, Math.abs(pages));
  }

  destroy(): void {
    this.step.cancel();
  }
}

function isPageKey(event: KeyboardEvent): boolean {
  return (event.key === "PageDown" || event.key === "PageUp") && !event.ctrlKey && !event.metaKey && !event.altKey &&
    !event.shiftKey;
}

const heldPages = ViewPlugin.define((view) => new HeldPages(view), {
  eventObservers: {
    keydown(event) {
      if (isPageKey(event)) this.pressed(event);
      else this.otherKey();
    },
    keyup(event) {
      if (event.key === "PageDown" || event.key === "PageUp") this.released();
    },
    pointerdown() {
      this.drop();
    },
  },
});

function pageKey(view: EditorView, forward: boolean): boolean {
  return view.plugin(heldPages)?.key(forward) ?? cursorByPage(view, forward);
}

export const previewPaging = [
  heldPages,
  keymap.of([
    { key: "PageDown", run: (view) => pageKey(view, true) },
    { key: "PageUp", run: (view) => pageKey(view, false) },
  ]),
];
