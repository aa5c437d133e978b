/**
 * The blocks of a syntax tree as a caller sees them: parsers group long runs of top-level nodes under
 * anonymous nodes, and walking the named nodes one by one from the start costs as many steps as there are
 * nodes before the place of interest.
 */
import { Tree, TreeBuffer } from "@lezer/common";
import type { Range } from "@codemirror/state";
import type { Decoration, DecorationSet, EditorView, ViewUpdate } from "@codemirror/view";

export interface Block {
  node: Tree | TreeBuffer;
  from: number;
}

/** The top-level nodes of a tree that overlap [from, to), looking through the anonymous nodes that group them. */
export function overlappingBlocks(tree: Tree, from: number, to: number, offset = 0, out: Block[] = []): Block[] {
  const { children, positions } = tree;
  // Children lie in order and do not overlap: the first that may reach `from` is found by halving.
  let lo = 0;
  for (let hi = children.length; lo < hi;) {
    const mid = (lo + hi) >> 1;
    if (offset + positions[mid]! + children[mid]!.length <= from) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < children.length; i++) {
    const child = children[i]!;
    const at = offset + positions[i]!;
    if (at >= to) break;
    if (at + child.length <= from) continue;
    if (child instanceof Tree && child.type.isAnonymous && child.children.length > 0)
      overlappingBlocks(child, from, to, at, out);
    else out.push({ node: child, from: at });
  }
  return out;
}

/** A tree of the same top node holding only the given block, at its own place. */
export function blockTree(tree: Tree, block: Block): Tree {
  return new Tree(tree.type, [block.node], [block.from], tree.length);
}

/** A tree of the same top node holding only the top-level nodes that overlap [from, to), at their own places. */
export function treeAround(tree: Tree, from: number, to: number): Tree {
  const blocks = overlappingBlocks(tree, from, to);
  return new Tree(
    tree.type,
    blocks.map((block) => block.node),
    blocks.map((block) => block.from),
    tree.length,
  );
}

export type Extent = { from: number; to: number };

/** The decorations with those that meet one of the stretches dropped and the new ones added. */
export function replacedIn(set: DecorationSet, stretches: readonly Extent[],
  add: readonly Range<Decoration>[]): DecorationSet {
  if (stretches.length === 0) return set;
  return set.update({
    filter: (from, to) => !meets(stretches, from, to),
    filterFrom: Math.min(...stretches.map((s) => s.from)),
    filterTo: Math.max(...stretches.map((s) => s.to)),
    add,
    sort: true,
  });
}

/** Whether the visible ranges are the old ones mapped through the changes: the view shows the same blocks. */
export function sameRanges(old: readonly Extent[], now: readonly Extent[], update: ViewUpdate): boolean {
  return old.length === now.length &&
    old.every((range, i) =>
      update.changes.mapPos(range.from, -1) === now[i]!.from && update.changes.mapPos(range.to, 1) === now[i]!.to
    );
}

/**
 * After an update that keeps the view on the same text, the top-level blocks in view whose decorations must
 * be built again, by their starts, and the stretches of text whose old decorations go: the blocks that are
 * not the very nodes the old tree had at that place (the parser hands unchanged blocks over as they are), the
 * places of old blocks that are gone, the changed text and the given places; all over whole lines (line
 * decorations sit at the starts of lines), grown by every block that meets one of them in turn.
 */
export function changedBlocks(
  update: ViewUpdate,
  oldTree: Tree,
  oldRanges: readonly Extent[],
  tree: Tree,
  places: readonly Extent[],
): { starts: Set<number>; stretches: Extent[] } {
  const known = blockChanges.get(update);
  const found = known && known.oldTree === oldTree && known.oldRanges === oldRanges && known.tree === tree ? known
    : null;
  const { blocks, raw } = found ?? { oldTree, oldRanges, tree, ...blocksChanged(update, oldTree, oldRanges, tree) };
  if (!found) blockChanges.set(update, { oldTree, oldRanges, tree, blocks, raw });
  return growToBlocks(update.view, blocks, raw, places);
}

/**
 * What `blocksChanged` found for an update: the preview, the highlighting and spell checking each ask after
 * the same update, from the same old tree and view.
 */
const blockChanges = new WeakMap<ViewUpdate,
  { oldTree: Tree; oldRanges: readonly Extent[]; tree: Tree; blocks: Block[]; raw: Extent[] }>();

/** The top-level blocks in view, and the places that changed among them. */
function blocksChanged(update: ViewUpdate, oldTree: Tree, oldRanges: readonly Extent[],
  tree: Tree): { blocks: Block[]; raw: Extent[] } {
  const { changes } = update;
  const raw: Extent[] = [];
  // The old blocks the changes leave alone, at their new places, in order; they keep their lengths.
  const old: Block[] = [];
  for (const { from, to } of oldRanges) {
    for (const block of overlappingBlocks(oldTree, from, to)) {
      const end = block.from + block.node.length;
      if (changes.touchesRange(block.from, end))
        raw.push({ from: changes.mapPos(block.from, -1), to: changes.mapPos(end, 1) });
      else {
        block.from = changes.mapPos(block.from, 1);
        old.push(block);
      }
    }
  }
  const blocks: Block[] = [];
  for (const { from, to } of update.view.visibleRanges) overlappingBlocks(tree, from, to, 0, blocks);
  // Both lists are in the order of the text: one pass pairs each block with the old one at its place.
  const kept = new Uint8Array(old.length);
  let next = 0;
  for (const block of blocks) {
    while (next < old.length && old[next]!.from < block.from) next++;
    let end = next;
    let same = false;
    for (; end < old.length && old[end]!.from === block.from; end++) same ||= old[end]!.node === block.node;
    if (same) kept.fill(1, next, end);
    else raw.push({ from: block.from, to: block.from + block.node.length });
  }
  // The places of old blocks that are gone.
  old.forEach((block, i) => {
    if (!kept[i]) raw.push({ from: block.from, to: block.from + block.node.length });
  });
  changes.iterChangedRanges((_fromA, _toA, from, to) => void raw.push({ from, to }));
  return { blocks, raw };
}

function growToBlocks(view: EditorView, blocks: readonly Block[], raw: readonly Extent[],
  places: readonly Extent[]): { starts: Set<number>; stretches: Extent[] } {
  const doc = view.state.doc;
  const lines = (from: number, to: number): Extent => ({
    from: doc.lineAt(Math.max(0, Math.min(from, doc.length))).from,
    to: doc.lineAt(Math.max(0, Math.min(to, doc.length))).to,
  });
  const stretches: Extent[] = [];
  for (const { from, to } of raw) stretches.push(lines(from, to));
  for (const { from, to } of places) stretches.push(lines(from, to));
  const starts = new Set<number>();
  for (let grown = true; grown;) {
    grown = false;
    for (const block of blocks) {
      const end = block.from + block.node.length;
      // Stretches are whole lines, so a block meets one exactly where its own lines do.
      if (starts.has(block.from) || !meets(stretches, block.from, end)) continue;
      starts.add(block.from);
      stretches.push(lines(block.from, end));
      grown = true;
    }
  }
  return { starts, stretches };
}

function meets(stretches: readonly Extent[], from: number, to: number): boolean {
  for (const s of stretches) if (from <= s.to && to >= s.from) return true;
  return false;
}
