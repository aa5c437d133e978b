/**
 * The state field that holds the preview's block widgets for the whole parsed text, rebuilt only around what
 * a change or the selection touched, and far from the cursor after the frame (`farBlocks`).
 */
import { syntaxTree } from "@codemirror/language";
import { StateField, type ChangeSet, type EditorSelection, type EditorState, type Range,
  type Transaction } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { keyInLine, settleAfterPaint } from "./deferred_keys";
import type { Tree } from "@lezer/common";
import { renderHtmlFacet } from "../view/document_context";
import { tableSourceRange, type SourceRange } from "../view/table_state";
import { blockDecorations, disclosureSpan } from "./block_builder";
import { buildBlocks, joined, mappedStretches, shared, without, type Stretches } from "./far_blocks";
import { withoutOverlaps } from "./preview_marks";
import { previewFocus, rebuildPreview, revealHold } from "./preview_state";
import { toggleFold } from "./preview_widgets";
import { overlappingBlocks, type Extent } from "./syntax_blocks";

/**
 * What the block pass reads of the state before a change. Keys that wait for the frame keep this, not that
 * state: the state before them leads on to the ones before it (the language's parse context of a state
 * holds the state of the last change), and with it every key typed would have kept its states alive.
 */
interface Before {
  selection: EditorSelection;
  docLength: number;
  focus: boolean | undefined;
  hold: readonly Extent[] | null;
  source: SourceRange | null;
}

function beforeOf(state: EditorState): Before {
  return {
    selection: state.selection,
    docLength: state.doc.length,
    focus: state.field(previewFocus, false),
    hold: state.field(revealHold, false) ?? null,
    source: state.field(tableSourceRange, false) ?? null,
  };
}

/** What the block pass reads of a transaction; the keys that waited for the frame are read as one. */
interface Step extends Pick<Transaction, "changes" | "state" | "selection" | "docChanged"> {
  before: Before;
}

function stepOf(tr: Transaction): Step {
  return { changes: tr.changes, before: beforeOf(tr.startState), state: tr.state, selection: tr.selection,
    docChanged: tr.docChanged };
}

/** The keys typed inside a line whose blocks wait for the frame: what held before them and their changes. */
interface KeysSince {
  before: Before;
  changes: ChangeSet;
}

interface BlockState {
  decorations: DecorationSet;
  tree: Tree;
  /** The stretches whose blocks are still to be built: far from the cursor, built after the frame. */
  pending: Stretches;
  /** Set while keys wait; `tree` is then the one from before them. */
  keys?: KeysSince | null;
}

/** How far either side of the cursor the blocks are built at once; the rest waits for `farBlocks`. */
const NEAR = 10_000;

/**
 * The stretch widened to the top-level blocks it touches, a block that ends where it starts included: what
 * is built again loses every decoration that touches it. Only the blocks at its two ends can reach past it,
 * and a stretch can span megabytes of blocks.
 */
function blockSpan(tree: Tree, from: number, to: number): [number, number] {
  let start = from;
  let end = to;
  for (const block of [...overlappingBlocks(tree, Math.max(0, from - 1), from + 1),
    ...overlappingBlocks(tree, to, to + 1)]) {
    start = Math.min(start, block.from);
    end = Math.max(end, block.from + block.node.length);
  }
  return [start, end];
}

/** The blocks around the ends of every selection range. */
function nearCursor(state: EditorState, tree: Tree): Stretches {
  const around = (pos: number): [number, number] =>
    blockSpan(tree, Math.max(0, pos - NEAR), Math.min(tree.length, pos + NEAR));
  return joined(state.selection.ranges.flatMap((range) => [around(range.anchor), around(range.head)]));
}

function needsFullBuild(tr: Transaction): boolean {
  return (
    tr.effects.some((e) => e.is(toggleFold)) ||
    tr.startState.facet(renderHtmlFacet) !== tr.state.facet(renderHtmlFacet) ||
    tr.effects.some((e) => e.is(rebuildPreview))
  );
}

/**
 * How far a change reaches in the new tree: from the blocks at the change on until the first block that is
 * the very node the old tree had at that place (the parser hands unchanged blocks over as they are). A
 * change can reach far: a "$$" or a fence that opens pairs every later one differently.
 */
function changeReach(tr: Step, oldTree: Tree, tree: Tree, fromB: number, toB: number): number {
  const back = tr.changes.invertedDesc;
  // The old block that the changes moved to `pos`, looked up only for the blocks met: the first one after a
  // keystroke is mostly the very node of old.
  const oldAt = (pos: number): unknown => {
    const at = back.mapPos(pos, 1);
    return overlappingBlocks(oldTree, at, at + 1).find((block) => block.from === at && tr.changes.mapPos(at, 1) === pos)
      ?.node;
  };
  let end = toB;
  for (let window = 256; end < tree.length; window *= 2) {
    const before = end;
    for (const block of overlappingBlocks(tree, end, end + window)) {
      if (block.from >= end && block.from > fromB && oldAt(block.from) === block.node) return end;
      end = Math.max(end, block.from + block.node.length);
    }
    // A stretch without blocks is passed over.
    if (end === before) end = Math.min(tree.length, end + window);
  }
  return Math.min(end, tree.length);
}

/** Whether the editor's focus, as the preview reads it, differs in `state` from `before` (the earlier one). */
function focusChanged(before: boolean | undefined, state: EditorState): boolean {
  return before !== state.field(previewFocus, false);
}

/** The ranges whose blocks must be built again: what the changes reach, and the old and new selection. */
function affectedRanges(tr: Step, oldTree: Tree, tree: Tree): [number, number][] {
  const out: [number, number][] = [];
  // The range widened to the blocks it touches, as one range: those blocks overlap it, so their union with it
  // is one stretch, and a range per block would build each of them twice (a jump hands over a tree grown by
  // tens of thousands of blocks).
  const push = (from: number, to: number): void => void out.push(blockSpan(tree, from, to));
  tr.changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    let start = fromB;
    for (const block of overlappingBlocks(tree, fromB, toB + 1)) start = Math.min(start, block.from);
    for (const block of overlappingBlocks(oldTree, fromA, toA + 1))
      start = Math.min(start, tr.changes.mapPos(block.from, -1));
    push(start, Math.max(toB, changeReach(tr, oldTree, tree, fromB, toB)));
  });
  // Only what the selection touches changes with the selection or the focus.
  if (tr.selection || tr.docChanged || focusChanged(tr.before.focus, tr.state)) {
    for (const range of tr.before.selection.ranges)
      push(tr.changes.mapPos(range.from, -1), tr.changes.mapPos(range.to, 1));
    for (const range of tr.state.selection.ranges) push(range.from, range.to);
  }
  // A hold that starts or ends: what it held and what the selection touches now.
  const held = tr.before.hold;
  if (held !== (tr.state.field(revealHold, false) ?? null)) {
    for (const range of held ?? []) push(tr.changes.mapPos(range.from, -1), tr.changes.mapPos(range.to, 1));
    for (const range of tr.state.selection.ranges) push(range.from, range.to);
  }
  // A table that starts or stops showing as text: only its lines change.
  const source = tr.state.field(tableSourceRange, false) ?? null;
  const oldSource = tr.before.source;
  if (source !== oldSource) {
    if (oldSource) push(tr.changes.mapPos(oldSource.from, -1), tr.changes.mapPos(oldSource.to, 1));
    if (source) push(source.from, source.to);
  }
  if (tree !== oldTree) {
    const parsedFrom = tr.changes.mapPos(Math.min(oldTree.length, tr.before.docLength), -1);
    if (tree.length > parsedFrom) push(parsedFrom, tree.length);
  }
  return out;
}

/**
 * The decorations of `set` that lie before the end of the tree. A parse that runs out of time hands over a
 * tree shorter than the text; what lies past its end is the stand-in's (`sectionPreview`) until the tree
 * grows over it again, and that growth builds it anew. Kept there, mapped through the changes, a widget of a
 * block the change rewrote would stand beside the stand-in's new one.
 */
function withinTree(set: DecorationSet, tree: Tree, docLength: number): DecorationSet {
  if (tree.length >= docLength) return set;
  return set.update({ filter: (from) => from < tree.length, filterFrom: tree.length, filterTo: docLength });
}

/**
 * The block state after building again what `affected` covers and what `asked` asks of the pending text:
 * the blocks near the cursor at once, the rest noted as pending. `kept` holds the decorations built before,
 * mapped to the new text.
 */
function rebuilt(
  state: EditorState,
  tree: Tree,
  kept: DecorationSet,
  pending: Stretches,
  affected: readonly [number, number][],
  asked: readonly (readonly [number, number])[],
): BlockState {
  const near = nearCursor(state, tree);
  const now: [number, number][] = [];
  for (const range of affected) for (const [from, to] of shared([range], near)) now.push(blockSpan(tree, from, to));
  for (const ask of asked) for (const [from, to] of shared([ask], pending)) now.push(blockSpan(tree, from, to));
  // A disclosure written over several blocks is one widget: it is built from its opening block or not at all.
  const built = joined(now.map(([from, to]) => disclosureSpan(state, tree, from, to)));
  // Text past the tree comes back as newly parsed when the tree grows over it.
  const waiting = shared(without(joined([...pending, ...without(joined(affected), built)]), built), [[0, tree.length]]);
  const ranges = [...affected, ...built];
  const held = withinTree(kept, tree, state.doc.length);
  if (ranges.length === 0) return { decorations: held, tree, pending: waiting };
  const fresh: Range<Decoration>[] = [];
  for (const [from, to] of built) {
    for (const range of blockDecorations(state, tree, from, to)) fresh.push(range);
  }
  const lo = Math.min(...ranges.map((r) => r[0]));
  const hi = Math.max(...ranges.map((r) => r[1]));
  const inside = (from: number, to: number): boolean => ranges.some(([a, b]) => from <= b && to >= a);
  const left = held.update({ filter: (from, to) => !inside(from, to), filterFrom: lo, filterTo: hi });
  // The same block can be built from two ranges; one copy of each decoration stays.
  const seen = new Set<string>();
  const unique = fresh.filter((range) => {
    const key = `${range.from}:${range.to}:${range.value.spec.widget?.constructor.name ?? ""}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  // Merged into the kept set, which stays as it is elsewhere: a long note holds tens of thousands.
  return { decorations: left.update({ add: withoutOverlaps(unique), sort: true }), tree, pending: waiting };
}

/**
 * Whether a change lands on a widget that stands for text (a table's grid, a formula, a block of HTML):
 * the widget shows that text, so it is built at once. A grid's cell writes into the note as a key would.
 */
function inWidget(decorations: DecorationSet, tr: Transaction): boolean {
  let found = false;
  tr.changes.iterChangedRanges((fromA, toA) => {
    decorations.between(fromA, toA, (_from, _to, deco) => {
      if (deco.spec.widget) found = true;
      return found ? false : undefined;
    });
  });
  return found;
}

/** Whether the table shown as source and the hold of the reveal rule stay as they were. */
function sameReveal(tr: Transaction): boolean {
  return (
    tr.startState.field(tableSourceRange, false) === tr.state.field(tableSourceRange, false) &&
    tr.startState.field(revealHold, false) === tr.state.field(revealHold, false)
  );
}

export const BlockPreview = StateField.define<BlockState>({
  create(state) {
    const tree = syntaxTree(state);
    return rebuilt(state, tree, Decoration.none, [], [[0, tree.length]], []);
  },
  update(value, tr) {
    const tree = syntaxTree(tr.state);
    const asked = tr.effects.filter((e) => e.is(buildBlocks)).map((e) => e.value as readonly [number, number]);
    const pending = mappedStretches(value.pending, tr.changes);
    if (needsFullBuild(tr)) return rebuilt(tr.state, tree, Decoration.none, pending, [[0, tree.length]], []);
    const focusMoved = focusChanged(tr.startState.field(previewFocus, false), tr.state);
    if (keyInLine(tr) && !focusMoved && sameReveal(tr) && !inWidget(value.decorations, tr)) {
      const keys = value.keys ? { before: value.keys.before, changes: value.keys.changes.compose(tr.changes) }
        : { before: beforeOf(tr.startState), changes: tr.changes };
      return { decorations: value.decorations.map(tr.changes), tree: value.tree, pending, keys };
    }
    const step: Step = value.keys
      ? { changes: value.keys.changes.compose(tr.changes), before: value.keys.before, state: tr.state,
        selection: tr.selection, docChanged: true } : stepOf(tr);
    const revealChanged = tr.startState.field(tableSourceRange, false) !== tr.state.field(tableSourceRange, false) ||
      tr.startState.field(revealHold, false) !== tr.state.field(revealHold, false);
    if (!step.docChanged && !tr.selection && tree === value.tree && !focusMoved && asked.length === 0 &&
      !revealChanged) return value;
    return rebuilt(tr.state, tree, value.decorations.map(tr.changes), pending, affectedRanges(step, value.tree, tree),
      asked);
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.decorations),
});

/** Asks for the blocks of keys that wait to be built once the frame has painted. */
export const settleBlocks = ViewPlugin.define(() => ({
  update(update: ViewUpdate): void {
    if (update.state.field(BlockPreview, false)?.keys) settleAfterPaint(update.view);
  },
}));
