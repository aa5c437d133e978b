/**
 * Pure functions on the page form of the pane layout tree. They never change their input: every operation
 * returns a new tree, or null when it cannot be done.
 */

export interface PaneNode {
  type: "pane";
  id: string;
  tabIds: string[];
  showing: string | null;
}

export interface SplitNode {
  type: "split";
  id: string;
  dir: "row" | "column";
  sizes: number[];
  children: LayoutNode[];
}

export type LayoutNode = PaneNode | SplitNode;
export type Side = "left" | "right" | "top" | "bottom";

/** The most panes side by side, and above each other. */
export const MAX_COLUMNS = 3;
export const MAX_ROWS = 3;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/** Checks a layout from the shell; one set of seen tab ids spans the whole tree, so a tab lives in one pane. */
export function validateLayout(raw: unknown): LayoutNode | null {
  return validateNode(raw, new Set(), true);
}

/**
 * A pane without tabs is dropped, unless it is the whole layout: the window's one pane before its first
 * document is the pane that document opens in, and dropping it would build the panes again when it opens.
 */
function validateNode(raw: unknown, seen: Set<string>, whole = false): LayoutNode | null {
  if (!isRecord(raw) || !isNonEmptyText(raw.id)) return null;
  if (raw.type === "pane") {
    if (!Array.isArray(raw.tabIds)) return null;
    const tabIds: string[] = [];
    for (const id of raw.tabIds) {
      if (typeof id === "string" && !seen.has(id)) {
        seen.add(id);
        tabIds.push(id);
      }
    }
    if (tabIds.length === 0 && !whole) return null;
    const showing = typeof raw.showing === "string" && tabIds.includes(raw.showing) ? raw.showing : (tabIds[0] ?? null);
    return { type: "pane", id: raw.id, tabIds, showing };
  }
  if (raw.type === "split") {
    if ((raw.dir !== "row" && raw.dir !== "column") || !Array.isArray(raw.children)) return null;
    const givenSizes = Array.isArray(raw.sizes) ? raw.sizes : [];
    const children: LayoutNode[] = [];
    const sizes: number[] = [];
    raw.children.forEach((child, index) => {
      const kept = validateNode(child, seen);
      if (!kept) return;
      const size = givenSizes[index];
      children.push(kept);
      sizes.push(typeof size === "number" && Number.isFinite(size) && size > 0 ? size : 1);
    });
    if (children.length === 0) return null;
    if (children.length === 1) return children[0]!;
    return { type: "split", id: raw.id, dir: raw.dir, sizes, children };
  }
  return null;
}

export function layoutPanes(tree: LayoutNode): PaneNode[] {
  return tree.type === "pane" ? [tree] : tree.children.flatMap(layoutPanes);
}

export function findPane(tree: LayoutNode, id: string): PaneNode | null {
  return layoutPanes(tree).find((pane) => pane.id === id) ?? null;
}

export function paneOfTab(tree: LayoutNode, tabId: string): PaneNode | null {
  return layoutPanes(tree).find((pane) => pane.tabIds.includes(tabId)) ?? null;
}

export function allTabIds(tree: LayoutNode): string[] {
  return layoutPanes(tree).flatMap((pane) => pane.tabIds);
}

function count(tree: LayoutNode, across: "row" | "column"): number {
  if (tree.type === "pane") return 1;
  const counts = tree.children.map((child) => count(child, across));
  return tree.dir === across ? counts.reduce((a, b) => a + b, 0) : Math.max(...counts);
}

export function columnCount(tree: LayoutNode): number {
  return count(tree, "row");
}

export function rowCount(tree: LayoutNode): number {
  return count(tree, "column");
}

export function topRowPanes(tree: LayoutNode): PaneNode[] {
  if (tree.type === "pane") return [tree];
  if (tree.dir === "row") return tree.children.flatMap(topRowPanes);
  return topRowPanes(tree.children[0]!);
}

export function topRowHandles(tree: LayoutNode): { split: SplitNode; index: number }[] {
  if (tree.type === "pane") return [];
  if (tree.dir === "column") return topRowHandles(tree.children[0]!);
  const own = tree.children.slice(1).map((_, i) => ({ split: tree, index: i + 1 }));
  return [...tree.children.flatMap(topRowHandles), ...own];
}

export function layoutShape(tree: LayoutNode): string {
  if (tree.type === "pane") return tree.id;
  return `${tree.id}:${tree.dir}(${tree.children.map(layoutShape).join(",")})`;
}

function clone(tree: LayoutNode): LayoutNode {
  return tree.type === "pane"
    ? { ...tree, tabIds: [...tree.tabIds] }
    : { ...tree, sizes: [...tree.sizes], children: tree.children.map(clone) };
}

/** A split with one child gives way to that child; one with none disappears. */
function collapse(split: SplitNode): LayoutNode | null {
  if (split.children.length === 0) return null;
  if (split.children.length === 1) return split.children[0]!;
  return split;
}

/** Child splits with the parent's direction are merged into it, their sizes scaled to keep their share. */
function flatten(split: SplitNode): SplitNode {
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  split.children.forEach((child, i) => {
    const size = split.sizes[i] ?? 1;
    if (child.type === "split" && child.dir === split.dir) {
      const total = child.sizes.reduce((a, b) => a + b, 0) || 1;
      child.children.forEach((grandchild, j) => {
        children.push(grandchild);
        sizes.push((size * (child.sizes[j] ?? 1)) / total);
      });
    } else {
      children.push(child);
      sizes.push(size);
    }
  });
  return { ...split, children, sizes };
}

function withoutPane(node: LayoutNode, paneId: string): LayoutNode | null {
  if (node.type === "pane") return node.id === paneId ? null : node;
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  node.children.forEach((child, i) => {
    const kept = withoutPane(child, paneId);
    if (kept) {
      children.push(kept);
      sizes.push(node.sizes[i] ?? 1);
    }
  });
  const left = collapse({ ...node, children, sizes });
  return left && left.type === "split" ? flatten(left) : left;
}

export function removePane(tree: LayoutNode, paneId: string): LayoutNode | null {
  return withoutPane(clone(tree), paneId);
}

export function removeTab(tree: LayoutNode, tabId: string): LayoutNode | null {
  const copy = clone(tree);
  const pane = paneOfTab(copy, tabId);
  if (!pane) return copy;
  const at = pane.tabIds.indexOf(tabId);
  pane.tabIds.splice(at, 1);
  if (pane.tabIds.length === 0) return withoutPane(copy, pane.id);
  if (pane.showing === tabId) pane.showing = pane.tabIds[at] ?? pane.tabIds[pane.tabIds.length - 1]!;
  return copy;
}

function replaceNode(tree: LayoutNode, id: string, make: (node: LayoutNode) => LayoutNode): LayoutNode {
  if (tree.id === id) return make(tree);
  if (tree.type === "pane") return tree;
  return { ...tree, children: tree.children.map((child) => replaceNode(child, id, make)) };
}

function parentOf(tree: LayoutNode, id: string): SplitNode | null {
  if (tree.type === "pane") return null;
  for (const child of tree.children) {
    if (child.id === id) return tree;
    const found = parentOf(child, id);
    if (found) return found;
  }
  return null;
}

export function insertBeside(
  tree: LayoutNode,
  paneId: string,
  side: Side,
  newPane: PaneNode,
  newSplitId: string,
): LayoutNode {
  const copy = clone(tree);
  const dir = side === "left" || side === "right" ? "row" : "column";
  const after = side === "right" || side === "bottom";
  const parent = parentOf(copy, paneId);
  if (parent && parent.dir === dir) {
    const at = parent.children.findIndex((child) => child.id === paneId);
    const half = (parent.sizes[at] ?? 1) / 2;
    parent.sizes[at] = half;
    parent.children.splice(after ? at + 1 : at, 0, newPane);
    parent.sizes.splice(after ? at + 1 : at, 0, half);
    return copy;
  }
  return replaceNode(copy, paneId, (target) => ({
    type: "split",
    id: newSplitId,
    dir,
    sizes: [1, 1],
    children: after ? [target, newPane] : [newPane, target],
  }));
}

export interface IdMakers {
  pane: () => string;
  split: () => string;
}

export function moveTab(
  tree: LayoutNode,
  tabId: string,
  paneId: string,
  side: Side | null,
  index: number | null,
  ids: IdMakers,
): LayoutNode | null {
  const source = paneOfTab(tree, tabId);
  const target = findPane(tree, paneId);
  if (!source || !target) return null;
  if (side === null) return moveWithin(tree, source, target, tabId, index);
  if (target.tabIds.length === 1 && target.tabIds[0] === tabId) return null;
  const removed = removeTab(tree, tabId);
  if (!removed || !findPane(removed, paneId)) return null;
  const pane: PaneNode = { type: "pane", id: ids.pane(), tabIds: [tabId], showing: tabId };
  const result = insertBeside(removed, paneId, side, pane, ids.split());
  return columnCount(result) > MAX_COLUMNS || rowCount(result) > MAX_ROWS ? null : result;
}

function moveWithin(
  tree: LayoutNode,
  source: PaneNode,
  target: PaneNode,
  tabId: string,
  index: number | null,
): LayoutNode | null {
  const copy = clone(tree);
  const from = findPane(copy, source.id)!;
  const to = findPane(copy, target.id)!;
  const old = from.tabIds.indexOf(tabId);
  from.tabIds.splice(old, 1);
  let at = index ?? to.tabIds.length;
  if (from === to && index !== null && index > old) at -= 1;
  at = Math.max(0, Math.min(Math.trunc(at), to.tabIds.length));
  to.tabIds.splice(at, 0, tabId);
  to.showing = tabId;
  if (from === to) return copy;
  if (from.tabIds.length === 0) return withoutPane(copy, from.id);
  if (from.showing === tabId) from.showing = from.tabIds[old] ?? from.tabIds[from.tabIds.length - 1]!;
  return copy;
}

const PLACEHOLDER_IDS: IdMakers = { pane: () => "_new", split: () => "_split" };

/** Whether a tab (or, with no tab id, a file dropped from outside) can be placed at that side of the pane. */
export function canPlace(tree: LayoutNode, tabId: string | null, paneId: string, side: Side): boolean {
  if (tabId !== null) return moveTab(tree, tabId, paneId, side, null, PLACEHOLDER_IDS) !== null;
  const copy = clone(tree);
  const target = findPane(copy, paneId);
  if (!target) return false;
  target.tabIds.push("_outside");
  return moveTab(copy, "_outside", paneId, side, null, PLACEHOLDER_IDS) !== null;
}
