/**
 * Work a typed key can leave until its frame has painted. A key typed inside one line changes the
 * decorations of that line's block at most: the syntax styles, the preview's marks and widgets and the spell
 * marks are mapped through it at once, and the blocks it changed are built again right after the frame, in one
 * update for all the keys of that frame. That update builds from the keys together what they would have
 * built one by one, so the view settles to the same decorations.
 */
import { ChangeSet, StateEffect, type EditorState, type Transaction } from "@codemirror/state";
import { ViewUpdate, type EditorView } from "@codemirror/view";
import { AfterPaint } from "../view/after_paint";
import { sameRanges, type Extent } from "./syntax_blocks";

/** The update after the frame that builds what the keys before it left. */
const settleEffect = StateEffect.define<null>();

/** What `keyInLine` found for a transaction: every plugin that defers asks it of the same key. */
const keysInLine = new WeakMap<Transaction, boolean>();

/** Whether the transaction is a key typed (or deleted) inside one line, with one cursor that stays on it. */
export function keyInLine(tr: Transaction): boolean {
  let known = keysInLine.get(tr);
  if (known === undefined) keysInLine.set(tr, known = findKeyInLine(tr));
  return known;
}

function findKeyInLine(tr: Transaction): boolean {
  if (!tr.docChanged || tr.effects.length > 0 || tr.reconfigured) return false;
  if (!tr.isUserEvent("input.type") && !tr.isUserEvent("delete")) return false;
  const before = tr.startState.selection;
  const after = tr.newSelection;
  if (before.ranges.length !== 1 || after.ranges.length !== 1 || !before.main.empty || !after.main.empty) return false;
  const { doc } = tr.startState;
  let inLine = true;
  tr.changes.iterChanges((fromA, toA, fromB, _toB, inserted) => {
    const line = doc.lineAt(fromA);
    if (toA > line.to || inserted.lines > 1 || before.main.head < line.from || before.main.head > line.to)
      inLine = false;
    else if (tr.state.doc.lineAt(fromB).from !== tr.state.doc.lineAt(after.main.head).from) inLine = false;
  });
  return inLine;
}

/** The settling step of each view, once the frame of its keys has painted. */
const settling = new WeakMap<EditorView, AfterPaint>();

/** Asks for the update that settles, once, after the next frame has painted. */
export function settleAfterPaint(view: EditorView): void {
  let step = settling.get(view);
  if (!step) settling.set(view, step = new AfterPaint());
  if (step.pending) return;
  step.afterPaint(() => {
    if (view.dom.isConnected) view.dispatch({ effects: settleEffect.of(null) });
  });
}

/** The keys one plugin left, joined into one update with the next update it takes. */
const joinedUpdates = new WeakMap<ViewUpdate, { start: EditorState; count: number; joined: ViewUpdate }>();

/**
 * The keys a plugin left for after the frame, and what it held before the first of them. `note` takes a key
 * that waits; `take` gives the update to build from: the keys that waited joined with this one (or this
 * one alone), and what was held before them.
 */
export class DeferredKeys<T> {
  private start: EditorState | null = null;
  private transactions: Transaction[] = [];
  private held: T | null = null;

  /** The visible ranges after the last key that waits. */
  private visible: readonly Extent[] | null = null;

  /**
   * Whether the update may wait: every transaction of it is a key within one line, and the visible ranges
   * are those (`ranges`, the plugin's, unless keys already wait) moved with it.
   */
  canWait(update: ViewUpdate, ranges: readonly Extent[]): boolean {
    return update.transactions.length > 0 && update.transactions.every(keyInLine) &&
      sameRanges(this.visible ?? ranges, update.view.visibleRanges, update);
  }

  /**
   * Whether keys wait and the update is the view's own, from its measuring in their frame (no transaction), with
   * the visible ranges as the keys left them: the keys go on waiting for the update that settles them. Built in
   * the frame, their work would delay its paint after all.
   */
  keepsWaiting(update: ViewUpdate): boolean {
    return this.start !== null && this.visible !== null && update.transactions.length === 0 &&
      sameRanges(this.visible, update.view.visibleRanges, update);
  }

  note(update: ViewUpdate, held: T): void {
    this.visible = update.view.visibleRanges;
    if (!this.start) {
      this.start = update.startState;
      this.held = held;
    }
    this.transactions.push(...update.transactions);
    settleAfterPaint(update.view);
  }

  take(update: ViewUpdate, current: T): [ViewUpdate, T] {
    const start = this.start;
    if (!start) return [update, current];
    const held = this.held as T;
    const transactions = [...this.transactions, ...update.transactions];
    this.start = null;
    this.held = null;
    this.visible = null;
    this.transactions = [];
    // The plugins that left the same keys share one joined update, as they share the blocks it changed.
    const known = joinedUpdates.get(update);
    if (known && known.start === start && known.count === transactions.length) return [known.joined, held];
    const joined = joinedUpdate(update, start, transactions);
    joinedUpdates.set(update, { start, count: transactions.length, joined });
    return [joined, held];
  }
}

/** An update from `start` over the transactions, with the view's flags (viewport, height) of `update`. */
function joinedUpdate(update: ViewUpdate, start: EditorState, transactions: readonly Transaction[]): ViewUpdate {
  let changes = ChangeSet.empty(start.doc.length);
  for (const tr of transactions) changes = changes.compose(tr.changes);
  const joined = Object.create(ViewUpdate.prototype) as ViewUpdate;
  return Object.assign(joined, {
    view: update.view,
    state: update.state,
    startState: start,
    transactions,
    changes,
    changedRanges: [],
    flags: (update as unknown as { flags: number }).flags,
  });
}
