/**
 * A document's view state: where the selection is and which line sits at the top, as the shell keeps it
 * between runs. Lines and columns count from 1; columns count UTF-16 code units.
 */
import { EditorSelection, Facet, type StateEffect, type Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { isRecord, type JsonObject } from "../bridge/shell_messages";
import { MovingTimer } from "./moving_timer";

export interface LineColumn {
  line: number;
  column: number;
}

export interface ViewState {
  anchor: LineColumn;
  head: LineColumn;
  topLine: number;
  topOffset: number;
  tables?: JsonObject;
  renderHtml?: boolean;
}

/** A stored view state resolved against a document: offsets, and the top line kept within the document. */
export interface ResolvedViewState {
  anchor: number;
  head: number;
  topLine: number;
  topOffset: number;
}

export const MAX_TOP_OFFSET = 100000;
const VIEW_STATE_DELAY_MS = 1000;
/** How many frames a restore waits for a grid that is not laid out yet. */
const PLACE_FRAMES = 60;

/**
 * Where a grid that covers the whole document (table mode) has its rows: the document is one block there,
 * so the line at the top is the first line of the row at the top, and the offset is measured in that row.
 */
export interface RowPlaces {
  /** The row at height d below the document's top: its first line and how far d lies below the row's top. */
  at(view: EditorView, d: number): { line: number; offset: number } | null;
  /** Scrolls so that the row holding the line lies offset pixels above the scroller's top; false while it cannot. */
  scrollTo(view: EditorView, line: number, offset: number): boolean;
}

export const rowPlaces = Facet.define<RowPlaces, RowPlaces | null>({ combine: (values) => values[0] ?? null });

function lineColumnAt(doc: Text, pos: number): LineColumn {
  const line = doc.lineAt(pos);
  return { line: line.number, column: pos - line.from + 1 };
}

/** The scroller's top minus the document's top: how far the document is scrolled, in pixels. */
function scrolledBy(view: EditorView): number {
  return view.scrollDOM.getBoundingClientRect().top - view.documentTop;
}

export function captureViewState(view: EditorView): ViewState {
  const { doc, selection } = view.state;
  const main = selection.main;
  const d = scrolledBy(view);
  let topLine = 1;
  let topOffset = 0;
  const place = d > 0 ? view.state.facet(rowPlaces)?.at(view, d) : null;
  if (place) {
    topLine = place.line;
    topOffset = Math.min(place.offset, MAX_TOP_OFFSET);
  } else if (d > 0) {
    const block = view.lineBlockAtHeight(d);
    topLine = doc.lineAt(block.from).number;
    topOffset = Math.max(0, Math.round(d - block.top));
  }
  return { anchor: lineColumnAt(doc, main.anchor), head: lineColumnAt(doc, main.head), topLine, topOffset };
}

function readPosition(doc: Text, raw: unknown): number | null {
  if (!isRecord(raw) || typeof raw.line !== "number" || !Number.isFinite(raw.line)) return null;
  const lineNo = Math.trunc(raw.line);
  if (lineNo > doc.lines) return doc.length;
  const line = doc.line(Math.max(1, lineNo));
  const given = typeof raw.column === "number" && Number.isFinite(raw.column) ? Math.trunc(raw.column) : 1;
  const column = Math.min(Math.max(given, 1), line.length + 1);
  return line.from + column - 1;
}

/** Reads a stored state leniently; anything that is not an object gives none. */
export function readViewState(doc: Text, raw: unknown): ResolvedViewState | null {
  if (!isRecord(raw)) return null;
  const anchor = readPosition(doc, raw.anchor) ?? readPosition(doc, raw.head) ?? 0;
  const head = readPosition(doc, raw.head) ?? anchor;
  const top = raw.topLine;
  const topLine = typeof top === "number" && Number.isFinite(top)
    ? Math.min(Math.max(Math.trunc(top), 1), doc.lines)
    : doc.lineAt(head).number;
  const offset = raw.topOffset;
  const topOffset = typeof offset === "number" && Number.isFinite(offset)
    ? Math.min(Math.max(offset, 0), MAX_TOP_OFFSET) : 0;
  return { anchor, head, topLine, topOffset };
}

/**
 * The scroll effect that puts the start of topLine topOffset pixels above the scroller's top. It is built as
 * a scroll snapshot so it is exact; the snapshot's position is measured from the document's top, which
 * lies below the scroller's top by the content's top padding.
 */
function scrollToTopLine(view: EditorView, state: ResolvedViewState) {
  const doc = view.state.doc;
  if (state.topLine === 1 && state.topOffset === 0) {
    // The very top, the content's padding above the first line with it: a margin above the first line larger
    // than the view (the editor takes at most the view's height). A margin below zero would put the first line
    // that far above the view's top, and scrolled a view's height down once the line had been drawn.
    return EditorView.scrollIntoView(0, { y: "start", yMargin: MAX_TOP_OFFSET });
  }
  const pos = doc.line(state.topLine).from;
  const snapshot = view.scrollSnapshot();
  const Target = (snapshot.value as object).constructor as new (...args: unknown[]) => unknown;
  // The snapshot's effect type is not exported; it is reached through the effect the view just made.
  const type = (snapshot as unknown as { type?: { of(value: unknown): StateEffect<unknown> } }).type;
  if (typeof Target === "function" && type) {
    // Read from the DOM: a view that was just built has not measured its padding yet.
    const content = view.contentDOM;
    const padding = content.getBoundingClientRect().top - view.scrollDOM.getBoundingClientRect().top +
      view.scrollDOM.scrollTop +
      (parseFloat(getComputedStyle(content).paddingTop) || 0);
    const target = new Target(EditorSelection.cursor(pos), "start", "start", -(padding + state.topOffset),
      view.scrollDOM.scrollLeft, true);
    return type.of(target);
  }
  return EditorView.scrollIntoView(pos, { y: "start", yMargin: -state.topOffset });
}

/**
 * Scrolls a grid's rows to the state's top line, as soon as the grid is laid out; true when a grid takes
 * the scroll (the first row of a grid at the very top is the editor's own top).
 */
function placeRows(view: EditorView, state: ResolvedViewState): boolean {
  const places = view.state.facet(rowPlaces);
  if (!places || (state.topLine === 1 && state.topOffset === 0)) return false;
  let frames = 0;
  const attempt = () => {
    if (view.state.facet(rowPlaces) !== places || state.topLine > view.state.doc.lines) return;
    if (!places.scrollTo(view, state.topLine, state.topOffset) && ++frames < PLACE_FRAMES)
      requestAnimationFrame(attempt);
  };
  attempt();
  return true;
}

/** Scrolls to a stored state's top line without touching the selection. */
export function restoreScroll(view: EditorView, raw: unknown): void {
  try {
    const state = readViewState(view.state.doc, raw);
    if (state && !placeRows(view, state)) view.dispatch({ effects: scrollToTopLine(view, state) });
  } catch (error) {
    console.warn("[mirelpad] could not restore the scroll position", error);
  }
}

export function restoreViewState(view: EditorView, raw: unknown): void {
  try {
    const state = readViewState(view.state.doc, raw);
    if (!state) return;
    const selection = EditorSelection.single(state.anchor, state.head);
    if (placeRows(view, state)) view.dispatch({ selection });
    else view.dispatch({ selection, effects: scrollToTopLine(view, state) });
  } catch (error) {
    console.warn("[mirelpad] could not restore the view state", error);
  }
}

/** Reports a document's view state at most once a second, and only when it changed. */
export class ViewStateReporter {
  private readonly timer = new MovingTimer(() => this.fire());
  private lastSent: string | null = null;

  constructor(
    private readonly capture: () => ViewState,
    private readonly send: (state: ViewState) => void,
  ) {}

  schedule(now = false): void {
    this.timer.set(now ? 0 : VIEW_STATE_DELAY_MS);
  }

  private fire(): void {
    const state = this.capture();
    const json = JSON.stringify(state);
    if (json === this.lastSent) return;
    this.lastSent = json;
    this.send(state);
  }

  /** The report that waits for its timer, taken now instead; null when none waits or nothing changed. */
  takeWaiting(): ViewState | null {
    if (!this.timer.pending) return null;
    this.timer.cancel();
    const state = this.capture();
    const json = JSON.stringify(state);
    if (json === this.lastSent) return null;
    this.lastSent = json;
    return state;
  }

  stop(): void {
    this.timer.cancel();
  }
}
