/** The view plugin that keeps the inline decorations of what is in view. */
import { syntaxTree } from "@codemirror/language";
import type { Range } from "@codemirror/state";
import { ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate, type Decoration } from "@codemirror/view";
import type { SyntaxNode, Tree } from "@lezer/common";
import { DocumentContext, renderHtmlFacet } from "../view/document_context";
import { tableSourceRange } from "../view/table_state";
import { DeferredKeys } from "./deferred_keys";
import { InlineBuilder } from "./inline_builder";
import { linkDefinitions } from "./link_references";
import { decorationSet, withoutOverlaps } from "./preview_marks";
import { foldToggles, previewContextOf, previewFocus, rebuildPreview, revealHold } from "./preview_state";
import { FoldToggleWidget, ImageWidget } from "./preview_widgets";
import { type Block, blocksWithin, blockTree, changedBlocks, overlappingBlocks, replacedIn, sameRanges,
  type Extent } from "./syntax_blocks";

/** Builds the inline decorations of the top-level blocks in view; `only`, when given, are the blocks. */
function inlineDecorations(view: EditorView, only?: readonly Block[]): Range<Decoration>[] {
  const builder = new InlineBuilder(view.state, previewContextOf(view.state));
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges)
    walkBlocks(builder, tree, from, to, only && blocksWithin(only, from, to));
  return builder.out;
}

/** Walks the top-level blocks of `tree` that overlap [from, to] (or those given); only those in view. */
export function walkBlocks(builder: InlineBuilder, tree: Tree, from: number, to: number,
  blocks: readonly Block[] = overlappingBlocks(tree, from, to)): void {
  for (const block of blocks) {
    // Walked from a tree of this block alone: resolving it in the whole tree steps through every node
    // before it at each level.
    for (let top = blockTree(tree, block).topNode.firstChild; top; top = top.nextSibling) walk(builder, top, from, to);
  }
}

function walk(builder: InlineBuilder, node: SyntaxNode, from: number, to: number): void {
  if (node.to < from || node.from > to) return;
  if (!builder.enter(node)) return;
  for (let child = node.firstChild; child; child = child.nextSibling) walk(builder, child, from, to);
}

function holdsPosition(widget: unknown): boolean {
  return widget instanceof FoldToggleWidget || widget instanceof ImageWidget;
}

/**
 * What an update can alter in view besides the blocks the parser built anew: the places of widgets that hold
 * a position of the text when the text before them moved, and what the old or the new selection touches (its
 * reveal changes).
 */
function revealPlaces(update: ViewUpdate, decorations: DecorationSet): Extent[] {
  const { changes, state } = update;
  const out: Extent[] = [];
  if (update.docChanged) {
    // Only what lies from the first change on can move: the decorations in view before it are passed over.
    let first = -1;
    changes.iterChangedRanges((fromA) => void (first < 0 && (first = fromA)));
    decorations.between(first, update.startState.doc.length, (from, _to, value) => {
      if (!holdsPosition(value.spec.widget)) return;
      const at = changes.mapPos(from, 1);
      if (at !== from) out.push({ from: at, to: at });
    });
  }
  if (update.selectionSet || update.docChanged || focusMoved(update)) {
    // A cursor right after a block's end still touches it.
    for (const range of update.startState.selection.ranges) {
      out.push({ from: changes.mapPos(range.from, -1) - 1, to: changes.mapPos(range.to, 1) + 1 });
    }
    for (const range of state.selection.ranges) out.push({ from: range.from - 1, to: range.to + 1 });
  }
  if (sourceRangeMoved(update)) {
    // A table that starts or stops showing as text (one being typed moves its range at every key).
    const before = update.startState.field(tableSourceRange, false) ?? null;
    const after = state.field(tableSourceRange, false) ?? null;
    if (before) out.push({ from: changes.mapPos(before.from, -1), to: changes.mapPos(before.to, 1) });
    if (after) out.push({ from: after.from, to: after.to });
  }
  return out;
}

function sourceRangeMoved(update: ViewUpdate): boolean {
  return update.startState.field(tableSourceRange, false) !== update.state.field(tableSourceRange, false);
}

/**
 * Whether the editor gained or lost the focus: what the selection touches is revealed only while it has it,
 * so that is all the focus changes (the first focus of a note that just opened is not a build of all in view).
 */
function focusMoved(update: ViewUpdate): boolean {
  return update.startState.field(previewFocus, false) !== update.state.field(previewFocus, false);
}

/** Whether something every inline decoration may depend on changed, so that all of them are built again. */
function needsInlineRebuild(update: ViewUpdate): boolean {
  const { startState, state } = update;
  return (
    startState.field(foldToggles, false) !== state.field(foldToggles, false) ||
    startState.field(revealHold, false) !== state.field(revealHold, false) ||
    startState.facet(renderHtmlFacet) !== state.facet(renderHtmlFacet) ||
    startState.facet(DocumentContext) !== state.facet(DocumentContext) ||
    // A definition added, changed or removed turns the references to it, wherever they are, into links or text.
    startState.field(linkDefinitions, false)?.definitions !== state.field(linkDefinitions, false)?.definitions ||
    update.transactions.some((tr) => tr.effects.some((e) => e.is(rebuildPreview)))
  );
}

/**
 * Inline decorations of what is in view. A keystroke changes the decorations of one or two blocks, so after
 * an update that keeps the view on the same text only the blocks it changed or whose reveal it changed are
 * built again; the rest is mapped. (Building everything in view again at every key, and having the view
 * compare it all with what it drew, is what made typing in a long note slower than in a short one.)
 */
export const LivePreview = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    tree: Tree;
    ranges: readonly Extent[];

    constructor(view: EditorView) {
      this.decorations = decorationSet(inlineDecorations(view));
      this.tree = syntaxTree(view.state);
      this.ranges = view.visibleRanges;
    }

    /** Keys typed inside one line wait for the frame to paint; until then the decorations are mapped. */
    readonly deferred = new DeferredKeys<DecorationSet>();

    update(key: ViewUpdate): void {
      if (this.deferred.canWait(key, this.ranges) && !needsInlineRebuild(key) && !focusMoved(key) &&
        !sourceRangeMoved(key)) {
        this.deferred.note(key, this.decorations);
        this.decorations = this.decorations.map(key.changes);
        return;
      }
      const [update, held] = this.deferred.take(key, this.decorations);
      this.decorations = held;
      const tree = syntaxTree(update.state);
      const { view } = update;
      if (needsInlineRebuild(update) || !sameRanges(this.ranges, view.visibleRanges, update)) {
        this.decorations = decorationSet(inlineDecorations(view));
      } else if (update.docChanged || update.selectionSet || tree !== this.tree || focusMoved(update) ||
        sourceRangeMoved(update)) {
        const { blocks, stretches } = changedBlocks(update, this.tree, this.ranges, tree,
          revealPlaces(update, this.decorations));
        const mapped = this.decorations.map(update.changes);
        this.decorations = stretches.length === 0
          ? mapped
          : replacedIn(mapped, stretches, withoutOverlaps(inlineDecorations(view, blocks)));
      }
      this.tree = tree;
      this.ranges = view.visibleRanges;
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
