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

/**
 * The top-level nodes of a tree that overlap [from, to), looking through the anonymous nodes that group them;
 * no more than `limit`.
 */
export function overlappingBlocks(tree: Tree, from: number, to: number, offset = 0, out: Block[] = [],
  limit = Infinity): Block[] {
  const { children, positions } = tree;
  // Children lie in order and do not overlap: the first that may reach `from` is found by halving.
  let lo = 0;
  for (let hi = children.length; lo < hi;) {
    const mid = (lo + hi) >> 1;
    if (offset + positions[mid]! + children[mid]!.length <= from) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < children.length && out.length < limit; i++) {
    const child = children[i]!;
    const at = offset + positions[i]!;
    if (at >= to) break;
    if (at + child.length <= from) continue;
    if (child instanceof Tree && child.type.isAnonymous && child.children.length > 0)
      overlappingBlocks(child, from, to, at, out, limit);
    else out.push({ node: child, from: at });
  }
  return out;
}

/** The first top-level node that ends after `pos`. */
function blockAfter(tree: Tree, pos: number): Block | null {
  return overlappingBlocks(tree, pos, Infinity, 0, [], 1)[0] ?? null;
}

/** The last top-level node that starts before `pos`. */
function blockBefore(tree: Tree, pos: number, offset = 0): Block | null {
  const { children, positions } = tree;
  // The last child that starts before `pos` is found by halving.
  let lo = 0;
  for (let hi = children.length; lo < hi;) {
    const mid = (lo + hi) >> 1;
    if (offset + positions[mid]! < pos) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo - 1; i >= 0; i--) {
    const child = children[i]!;
    const at = offset + positions[i]!;
    if (!(child instanceof Tree && child.type.isAnonymous && child.children.length > 0))
      return { node: child, from: at };
    const inner = blockBefore(child, pos, at);
    if (inner) return inner;
  }
  return null;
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
 * decorations sit at the starts of lines), grown by every block that meets one of them in turn. The blocks
 * are looked at outwards from each change until one is found that the parser handed over: the work of a key
 * is that of the blocks it changed, however many the view shows.
 */
export function changedBlocks(
  update: ViewUpdate,
  oldTree: Tree,
  oldRanges: readonly Extent[],
  tree: Tree,
  places: readonly Extent[],
): ChangedBlocks {
  const known = blockChanges.get(update);
  const found = known && known.oldTree === oldTree && known.oldRanges === oldRanges && known.tree === tree ? known
    : null;
  // The parse alone moved on (no change of the text): any block in view may be new.
  const raw = found?.raw ?? (update.docChanged ? blocksChanged(update, oldTree, oldRanges, tree)
    : pairedInView(update, oldTree, oldRanges, tree));
  if (!found) blockChanges.set(update, { oldTree, oldRanges, tree, raw });
  return growToBlocks(update.view, tree, raw, places);
}

/** The blocks in view to build again, in the order of the text, their starts, and the stretches whose old decorations go. */
export interface ChangedBlocks {
  blocks: Block[];
  starts: Set<number>;
  stretches: Extent[];
}

/** The blocks among `blocks` that overlap [from, to). */
export function blocksWithin(blocks: readonly Block[], from: number, to: number): Block[] {
  return blocks.filter((block) => block.from < to && block.from + block.node.length > from);
}

/**
 * What `blocksChanged` found for an update: the preview, the highlighting and spell checking each ask after
 * the same update, from the same old tree and view.
 */
const blockChanges = new WeakMap<ViewUpdate,
  { oldTree: Tree; oldRanges: readonly Extent[]; tree: Tree; raw: Extent[] }>();

const endOf = (block: Block): number => block.from + block.node.length;

function overlapsAny(ranges: readonly Extent[], from: number, to: number): boolean {
  for (const r of ranges) if (from < r.to && to > r.from) return true;
  return false;
}

/**
 * The places among the blocks in view that changed: around each change, the new blocks out to the nearest
 * on either side that the old tree had as they are, the old blocks between those, and the changed text.
 */
function blocksChanged(update: ViewUpdate, oldTree: Tree, oldRanges: readonly Extent[], tree: Tree): Extent[] {
  const { changes } = update;
  const visible = update.view.visibleRanges;
  const raw: Extent[] = [];
  if (visible.length === 0) {
    changes.iterChangedRanges((_fromA, _toA, from, to) => void raw.push({ from, to }));
    return raw;
  }
  const viewFrom = visible[0]!.from, viewTo = visible[visible.length - 1]!.to;
  const inverted = changes.invertedDesc;
  // The old block at a new block's place, when the parser handed it over: the same node, in view before,
  // away from every change.
  const handedOver = (block: Block): Block | null => {
    const from = inverted.mapPos(block.from, 1), to = from + block.node.length;
    if (changes.touchesRange(from, to) || !overlapsAny(oldRanges, from, to)) return null;
    const old = blockAfter(oldTree, from);
    return old && old.from === from && old.node === block.node ? old : null;
  };
  const add = (block: Block): void => {
    if (overlapsAny(visible, block.from, endOf(block))) raw.push({ from: block.from, to: endOf(block) });
  };
  // Where the parse had stopped, and where it stops now, the blocks may differ without a change there.
  const places: Extent[] = [];
  changes.iterChangedRanges((_fromA, _toA, from, to) => void places.push({ from, to }));
  raw.push(...places);
  const parsedTo = [changes.mapPos(oldTree.length, -1), tree.length];
  for (const at of parsedTo) if (at < update.state.doc.length && at >= viewFrom && at <= viewTo) places.push(point(at));
  for (const place of places) {
    // Only blocks in view count: a place past it is looked at from the view's edge.
    const fromB = Math.min(Math.max(place.from, viewFrom), viewTo);
    let oldFrom = -1, oldTo = Infinity;
    for (let block = blockBefore(tree, fromB); block && endOf(block) > viewFrom;
      block = blockBefore(tree, block.from)) {
      const old = handedOver(block);
      if (old) {
        oldFrom = endOf(old);
        break;
      }
      add(block);
    }
    for (let block = blockAfter(tree, fromB); block && block.from < viewTo; block = blockAfter(tree, endOf(block))) {
      const old = handedOver(block);
      if (old) {
        oldTo = old.from;
        break;
      }
      add(block);
    }
    // The old blocks between the two handed over are gone or changed: their places go.
    for (const range of oldRanges) {
      const from = Math.max(range.from, oldFrom), to = Math.min(range.to, oldTo);
      if (from > to) continue;
      for (const block of overlappingBlocks(oldTree, from, to)) {
        const end = endOf(block);
        raw.push(changes.touchesRange(block.from, end)
          ? { from: changes.mapPos(block.from, -1), to: changes.mapPos(end, 1) }
          : { from: changes.mapPos(block.from, 1), to: changes.mapPos(block.from, 1) + block.node.length });
      }
    }
  }
  return raw;
}

const point = (at: number): Extent => ({ from: at, to: at });

/** The blocks in view that are not the old tree's nodes at their places, and the places of old ones gone. */
function pairedInView(update: ViewUpdate, oldTree: Tree, oldRanges: readonly Extent[], tree: Tree): Extent[] {
  const raw: Extent[] = [];
  const old: Block[] = [];
  for (const { from, to } of oldRanges) overlappingBlocks(oldTree, from, to, 0, old);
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
    else raw.push({ from: block.from, to: endOf(block) });
  }
  old.forEach((block, i) => {
    if (!kept[i]) raw.push({ from: block.from, to: endOf(block) });
  });
  return raw;
}

/** The stretches as whole lines, grown by every block in view that meets one of them, in turn. */
function growToBlocks(view: EditorView, tree: Tree, raw: readonly Extent[], places: readonly Extent[]): ChangedBlocks {
  const doc = view.state.doc;
  const visible = view.visibleRanges;
  const lines = (from: number, to: number): Extent => ({
    from: doc.lineAt(Math.max(0, Math.min(from, doc.length))).from,
    to: doc.lineAt(Math.max(0, Math.min(to, doc.length))).to,
  });
  const stretches: Extent[] = [];
  for (const { from, to } of raw) stretches.push(lines(from, to));
  for (const { from, to } of places) stretches.push(lines(from, to));
  const starts = new Set<number>();
  const blocks: Block[] = [];
  // Stretches are whole lines, so a block meets one exactly where its own lines do.
  for (let next = 0; next < stretches.length; next++) {
    const { from, to } = stretches[next]!;
    // Only the blocks in view: a stretch may reach far past it.
    const meeting = visible.flatMap((range) =>
      from - 1 < range.to && to + 1 > range.from
        ? overlappingBlocks(tree, Math.max(from - 1, range.from), Math.min(to + 1, range.to))
        : []
    );
    for (const block of meeting) {
      const end = endOf(block);
      if (starts.has(block.from)) continue;
      starts.add(block.from);
      blocks.push(block);
      stretches.push(lines(block.from, end));
    }
  }
  blocks.sort((a, b) => a.from - b.from);
  return { blocks, starts, stretches };
}

function meets(stretches: readonly Extent[], from: number, to: number): boolean {
  for (const s of stretches) if (from <= s.to && to >= s.from) return true;
  return false;
}
