/**
 * The blocks of a syntax tree as a caller sees them: parsers group long runs of top-level nodes under
 * anonymous nodes, and walking the named nodes one by one from the start costs as many steps as there are
 * nodes before the place of interest.
 */
import { Tree, TreeBuffer } from "@lezer/common";

export interface Block {
  node: Tree | TreeBuffer;
  from: number;
}

/** The top-level nodes of a tree that overlap [from, to), looking through the anonymous nodes that group them. */
export function overlappingBlocks(tree: Tree, from: number, to: number, offset = 0, out: Block[] = []): Block[] {
  tree.children.forEach((child, i) => {
    const at = offset + (tree.positions[i] ?? 0);
    if (at + child.length <= from || at >= to) return;
    if (child instanceof Tree && child.type.isAnonymous && child.children.length > 0) overlappingBlocks(child, from, to, at, out);
    else out.push({ node: child, from: at });
  });
  return out;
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
