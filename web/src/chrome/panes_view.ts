/**
 * The panes of the editor: the tabs model's layout tree as nested splits with dividers, each document view
 * in the body of its pane. The user resizes splits with the dividers, drops tabs and outside files on a
 * pane's bar, its middle or one of its sides; every change goes to the shell, which owns the layout and
 * answers with a new tab state. Below a usable size the view collapses to the focused pane.
 */
import "./panes_view.css";
import type { JsonObject } from "../bridge/shell_messages";
import {
  canPlace,
  findPane,
  layoutPanes,
  layoutShape,
  paneOfTab,
  topRowPanes,
  type LayoutNode,
  type PaneNode,
  type Side,
  type SplitNode,
} from "../state/pane_layout";
import type { TabsModel } from "../state/tabs_model";

export const PANE_MIN_WIDTH = 170;
export const PANE_MIN_HEIGHT = 110;
export const SIDE_PANE_WIDTH = 340;
export const SIDE_PANE_HEIGHT = 220;
export const COLLAPSE_WIDTH = 720;
const EDGE_FRACTION = 0.25;
const ZONE_FADE_MS = 200;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type DropTarget =
  | { kind: "bar"; paneId: string; index: number; markX: number; rect: Rect }
  | { kind: "join"; paneId: string; rect: Rect }
  | { kind: "split"; paneId: string; side: Side; rect: Rect };

/** The smallest width and height a tree can take; reserve gives the extra width a pane needs. */
export function minimumSize(tree: LayoutNode, reserve: (paneId: string) => number = () => 0): { width: number; height: number } {
  if (tree.type === "pane") return { width: PANE_MIN_WIDTH + reserve(tree.id), height: PANE_MIN_HEIGHT };
  const sizes = tree.children.map((child) => minimumSize(child, reserve));
  const sum = (values: number[]): number => values.reduce((a, b) => a + b, 0);
  const widths = sizes.map((size) => size.width);
  const heights = sizes.map((size) => size.height);
  return tree.dir === "row"
    ? { width: sum(widths), height: Math.max(...heights) }
    : { width: Math.max(...widths), height: sum(heights) };
}

/** Whether panes that need `minimum` collapse into one in a container of that size. */
export function shouldCollapse(paneCount: number, width: number, height: number, minimum: { width: number; height: number }): boolean {
  if (paneCount <= 1 || width <= 0) return false;
  return width < COLLAPSE_WIDTH || width < minimum.width + paneCount - 1 || height < minimum.height + paneCount - 1;
}

/**
 * Where a point in a pane's body drops: its middle joins the pane, a quarter near an edge splits it on
 * that side (ties go left, right, top, bottom). Null for a point outside the body.
 */
export function bodyZone(body: Rect, x: number, y: number): { kind: "join" } | { kind: "split"; side: Side; rect: Rect } | null {
  if (x < body.left || y < body.top || x > body.left + body.width || y > body.top + body.height) return null;
  const distances: [Side, number][] = [
    ["left", (x - body.left) / body.width],
    ["right", (body.left + body.width - x) / body.width],
    ["top", (y - body.top) / body.height],
    ["bottom", (body.top + body.height - y) / body.height],
  ];
  let nearest = distances[0]!;
  for (const entry of distances) if (entry[1] < nearest[1]) nearest = entry;
  if (nearest[1] > EDGE_FRACTION) return { kind: "join" };
  const side = nearest[0];
  const halfW = body.width / 2;
  const halfH = body.height / 2;
  const rect: Rect =
    side === "left" ? { ...body, width: halfW }
    : side === "right" ? { ...body, left: body.left + halfW, width: halfW }
    : side === "top" ? { ...body, height: halfH }
    : { ...body, top: body.top + halfH, height: halfH };
  return { kind: "split", side, rect };
}

/** A bar target's insert position: the number of tabs whose centre lies left of x, and where the mark goes. */
export function barInsert(tabs: Rect[], bar: Rect, x: number): { index: number; markX: number } {
  const index = tabs.filter((tab) => tab.left + tab.width / 2 < x).length;
  const at = tabs[index];
  const last = tabs[tabs.length - 1];
  const markX = at ? at.left : last ? last.left + last.width : bar.left + 8;
  return { index, markX };
}

/** A pane's tab strip as the panes view uses it; the title bar's strips come from the chrome. */
export interface PaneStrip {
  readonly element: HTMLElement;
  render(): void;
  /** The rectangles of the strip's tabs, in order. */
  tabRects(): Rect[];
  dispose(): void;
}

export interface PanesViewOptions {
  parent: HTMLElement;
  tabs: TabsModel;
  /** The document views' host elements by document id. */
  hosts: () => Map<string, { host: HTMLElement; show(): void; hide(): void; keepScroll(): () => void }>;
  activeDoc: () => string | null;
  shellCall: (method: string, params: JsonObject) => Promise<unknown>;
  onFocusTab: (tabId: string) => void;
  reportTabOrder: () => void;
  onRowChange?: () => void;
  focusEditor?: () => void;
  rowReserve?: (paneId: string) => number;
  makeStrip?: (paneId: string) => PaneStrip;
}

interface PaneView {
  element: HTMLElement;
  bar: HTMLElement;
  body: HTMLElement;
  strip: PaneStrip | null;
}

interface Resize {
  split: SplitNode;
  index: number;
  start: number;
  sizes: [number, number];
  scale: number;
  minima: [number, number];
  elements: [HTMLElement, HTMLElement];
}

const rectOf = (element: Element): Rect => {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};
const sameRect = (a: Rect | null, b: Rect): boolean =>
  a !== null && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;

function logFailure(name: string): (error: unknown) => void {
  return (error) => console.warn(`[mirelpad] ${name} failed`, error);
}

export class PanesView {
  readonly root: HTMLElement;
  private readonly panes = new Map<string, PaneView>();
  private readonly splitChildren = new Map<string, HTMLElement[]>();
  private shape = "";
  collapsed = false;
  private resizing: Resize | null = null;
  private dragTab: string | null = null;
  private target: DropTarget | null = null;
  private readonly mark: HTMLElement;
  private readonly ghost: HTMLElement;
  private zone: { element: HTMLElement; rect: Rect } | null = null;

  constructor(private readonly options: PanesViewOptions) {
    const doc = options.parent.ownerDocument;
    this.root = doc.createElement("div");
    this.root.className = "mp-panes";
    options.parent.appendChild(this.root);
    this.mark = doc.createElement("div");
    this.mark.className = "mp-drop-mark";
    this.ghost = doc.createElement("div");
    this.ghost.className = "mp-drag-ghost";
    this.root.append(this.mark, this.ghost);
    const view = doc.defaultView;
    if (view && "ResizeObserver" in view) new ResizeObserver(() => this.updateCollapsed()).observe(this.root);
    this.root.addEventListener("pointerdown", (event) => this.focusFrom(event.target), true);
    this.root.addEventListener("focusin", (event) => this.focusFrom(event.target));
  }

  /** On every change of the tabs model. */
  render(): void {
    const tree = this.options.tabs.tree();
    const panes = layoutPanes(tree);
    for (const pane of panes) if (!this.panes.has(pane.id)) this.panes.set(pane.id, this.makePane(pane.id));
    const shape = layoutShape(tree);
    const shapeChanged = shape !== this.shape;
    const hosts = this.options.hosts();
    const moves = this.placeHosts(tree, hosts, true);
    if (shapeChanged || moves.length > 0) {
      const focused = this.root.ownerDocument.activeElement;
      const restores = [...hosts.values()].map((view) => view.keepScroll());
      if (shapeChanged) {
        this.shape = shape;
        this.splitChildren.clear();
        const built = this.build(tree);
        for (const pane of this.panes.values()) pane.element.style.flex = "";
        this.root.replaceChildren(built, this.mark, this.ghost);
      }
      this.placeHosts(tree, hosts, false);
      for (const restore of restores) restore();
      if (focused instanceof HTMLElement && focused !== this.root.ownerDocument.activeElement) focused.focus();
    }
    const present = new Set(panes.map((pane) => pane.id));
    for (const [id, view] of this.panes) {
      if (present.has(id)) continue;
      view.strip?.dispose();
      this.panes.delete(id);
    }
    this.applySizes(tree);
    this.updateCollapsed(false);
    this.refresh();
  }

  /** Marks, bars and which document each pane shows. */
  refresh(): void {
    const tabs = this.options.tabs;
    const tree = tabs.tree();
    const focusedId = tabs.focusedPaneId();
    for (const [id, view] of this.panes) {
      const focused = id === focusedId;
      view.element.classList.toggle("is-focused", focused);
      view.element.classList.toggle("is-solo", this.collapsed && focused);
      view.strip?.element.classList.toggle("is-focused", focused);
      view.bar.hidden = view.strip === null;
      view.strip?.render();
    }
    const hosts = this.options.hosts();
    const shown = new Set<string>();
    for (const pane of layoutPanes(tree)) if (pane.showing) shown.add(pane.showing);
    const active = this.options.activeDoc();
    if (active && !paneOfTab(tree, active) && focusedId) {
      const focusedPane = findPane(tree, focusedId);
      if (focusedPane?.showing) shown.delete(focusedPane.showing);
      shown.add(active);
    }
    for (const [id, view] of hosts) {
      if (shown.has(id)) {
        view.show();
        if ((!this.collapsed || this.paneIdOf(id) === focusedId) && tabs.changed.has(id)) tabs.clearChanged(id);
      } else {
        view.hide();
      }
    }
  }

  /** The panes whose strips the title bar carries: the focused one when collapsed, else the top row. */
  rowPanes(): PaneNode[] {
    const tree = this.options.tabs.tree();
    if (!this.collapsed) return topRowPanes(tree);
    const focused = this.options.tabs.focusedPaneId();
    const pane = focused ? findPane(tree, focused) : null;
    return pane ? [pane] : [];
  }

  /** Whether the document shows on screen: in no collapsed view, or in the focused pane. */
  isOnScreen(docId: string): boolean {
    const pane = this.paneIdOf(docId);
    return pane !== null && (!this.collapsed || pane === this.options.tabs.focusedPaneId());
  }

  focusPane(paneId: string): void {
    if (!this.options.tabs.focusPane(paneId)) return;
    const tab = this.options.tabs.activeTabId;
    if (tab) this.options.onFocusTab(tab);
    this.refresh();
    if (this.collapsed) this.options.onRowChange?.();
    this.options.shellCall("paneFocus", { paneId }).catch(logFailure("paneFocus"));
  }

  /** The pane body that contains the element, if any. */
  bodyOf(paneId: string): HTMLElement | null {
    return this.panes.get(paneId)?.body ?? null;
  }

  // ---- drops ----

  /** The drop target at a point, for a dragged tab or for outside files (tabId null). */
  targetAt(x: number, y: number, tabId: string | null): DropTarget | null {
    const tabs = this.options.tabs;
    const focusedId = tabs.focusedPaneId();
    const candidates = [...this.panes.entries()].filter(([id]) => !this.collapsed || id === focusedId);
    for (const [paneId, view] of candidates) {
      if (view.bar.hidden || !view.strip) continue;
      const bar = rectOf(view.bar);
      if (x >= bar.left && x <= bar.left + bar.width && y >= bar.top && y <= bar.top + bar.height) {
        return { kind: "bar", paneId, rect: bar, ...barInsert(view.strip.tabRects(), bar, x) };
      }
    }
    for (const [paneId, view] of candidates) {
      const body = rectOf(view.body);
      const zone = bodyZone(body, x, y);
      if (!zone) continue;
      const own = tabId !== null && findPane(tabs.tree(), paneId)?.tabIds.includes(tabId) === true;
      if (zone.kind === "join") return own ? null : { kind: "join", paneId, rect: body };
      return this.canEdge(tabId, paneId, zone.side) ? { kind: "split", paneId, side: zone.side, rect: zone.rect } : null;
    }
    return null;
  }

  canEdge(tabId: string | null, paneId: string, side: Side): boolean {
    const tabs = this.options.tabs;
    if (!tabs.hasLayout() || this.collapsed) return false;
    if (!canPlace(tabs.tree(), tabId, paneId, side)) return false;
    const view = this.panes.get(paneId);
    if (!view) return false;
    const rect = rectOf(view.element);
    const reserve = this.options.rowReserve?.(paneId) ?? 0;
    return side === "left" || side === "right" ? rect.width >= SIDE_PANE_WIDTH + reserve : rect.height >= SIDE_PANE_HEIGHT;
  }

  startDrag(tabId: string, title: string): void {
    this.dragTab = tabId;
    this.ghost.textContent = title;
    this.root.ownerDocument.body.classList.add("mp-tab-dragging");
  }

  moveDrag(x: number, y: number): void {
    if (this.dragTab === null) return;
    this.ghost.style.transform = `translate(${x + 12}px, ${y + 10}px)`;
    this.ghost.classList.add("is-on");
    this.show(this.targetAt(x, y, this.dragTab));
  }

  /** Ends a drag that the title bar's strip began: only a drop on a pane body is the panes' to place. */
  dropOnPane(): boolean {
    const target = this.target;
    if (this.dragTab === null || target === null || target.kind === "bar") {
      this.cancelDrag();
      return false;
    }
    this.endDrag();
    return true;
  }

  endDrag(): void {
    const tabId = this.dragTab;
    const target = this.target;
    this.cancelDrag();
    if (tabId === null || target === null) return;
    if (target.kind === "split") {
      this.moveTab({ tabId, paneId: target.paneId, side: target.side });
    } else if (!this.options.tabs.hasLayout()) {
      const from = this.options.tabs.order.indexOf(tabId);
      const index = target.kind === "bar" ? target.index : this.options.tabs.order.length;
      this.options.tabs.move(tabId, from >= 0 && from < index ? index - 1 : index);
      this.options.tabs.activate(tabId);
      this.refresh();
      this.options.reportTabOrder();
    } else {
      this.moveTab({ tabId, paneId: target.paneId, side: null, ...(target.kind === "bar" ? { index: target.index } : {}) });
    }
  }

  cancelDrag(): void {
    this.dragTab = null;
    this.ghost.classList.remove("is-on");
    this.root.ownerDocument.body.classList.remove("mp-tab-dragging");
    this.show(null);
  }

  /** The tab menu's split: the tab goes to that side of its own pane. */
  splitTab(tabId: string, side: Side): void {
    const pane = paneOfTab(this.options.tabs.tree(), tabId);
    if (pane) this.moveTab({ tabId, paneId: pane.id, side });
  }

  /** The shell's "fileDrag": show the target for files, hide it, or place the dropped files. */
  onFileDrag(message: JsonObject): void {
    const x = typeof message.x === "number" ? message.x : null;
    const y = typeof message.y === "number" ? message.y : null;
    if (message.phase === "over" && x !== null && y !== null) this.show(this.targetAt(x, y, null));
    else if (message.phase === "leave") this.show(null);
    else if (message.phase === "drop" && typeof message.dropId === "string") {
      const place = this.fileDropPlace(x, y);
      this.options.shellCall("fileDropPlace", { dropId: message.dropId, ...place }).catch(logFailure("fileDropPlace"));
    }
  }

  fileDropPlace(x: number | null, y: number | null): JsonObject {
    const target = x !== null && y !== null ? this.targetAt(x, y, null) : null;
    this.show(null);
    if (!target) return { paneId: null, side: null };
    if (target.kind === "split") return { paneId: target.paneId, side: target.side };
    return { paneId: target.paneId, side: null, ...(target.kind === "bar" ? { index: target.index } : {}) };
  }

  private moveTab(params: JsonObject): void {
    this.options.shellCall("paneMoveTab", params).catch(logFailure("paneMoveTab"));
  }

  private show(target: DropTarget | null): void {
    this.target = target;
    this.mark.classList.toggle("is-on", target?.kind === "bar");
    if (target?.kind === "bar") {
      const base = rectOf(this.root);
      this.mark.style.left = `${target.markX - 1 - base.left}px`;
      this.mark.style.top = `${target.rect.top + 6 - base.top}px`;
      this.mark.style.height = `${target.rect.height - 8}px`;
    }
    const rect = target && target.kind !== "bar" ? target.rect : null;
    if (rect && this.zone && sameRect(this.zone.rect, rect)) return;
    if (this.zone) {
      const old = this.zone.element;
      old.classList.remove("is-on");
      setTimeout(() => old.remove(), ZONE_FADE_MS);
      this.zone = null;
    }
    if (!rect) return;
    const element = this.root.ownerDocument.createElement("div");
    element.className = "mp-drop-zone";
    const base = rectOf(this.root);
    Object.assign(element.style, {
      left: `${rect.left - base.left}px`,
      top: `${rect.top - base.top}px`,
      width: `${rect.width}px`,
      height: `${rect.height}px`,
    });
    this.root.appendChild(element);
    this.zone = { element, rect };
    requestAnimationFrame(() => element.classList.add("is-on"));
  }

  // ---- building ----

  private makePane(id: string): PaneView {
    const doc = this.root.ownerDocument;
    const element = doc.createElement("div");
    element.className = "mp-pane";
    element.dataset.pane = id;
    const bar = doc.createElement("div");
    bar.className = "mp-pane-bar";
    const body = doc.createElement("div");
    body.className = "mp-pane-body";
    const strip = this.options.makeStrip?.(id) ?? null;
    if (strip) bar.appendChild(strip.element);
    bar.addEventListener("keydown", (event) => {
      const target = event.target as HTMLElement | null;
      if (event.key === "Escape" && !target?.closest("input")) this.options.focusEditor?.();
    });
    element.append(bar, body);
    return { element, bar, body, strip };
  }

  private build(node: LayoutNode): HTMLElement {
    if (node.type === "pane") return this.panes.get(node.id)!.element;
    const split = this.root.ownerDocument.createElement("div");
    split.className = `mp-split ${node.dir === "row" ? "is-row" : "is-column"}`;
    split.dataset.split = node.id;
    const children = node.children.map((child) => this.build(child));
    children.forEach((child, index) => {
      if (index > 0) split.appendChild(this.divider(node, index));
      split.appendChild(child);
    });
    this.splitChildren.set(node.id, children);
    return split;
  }

  /** Puts every document host into the body of its pane (else the focused one); the ids that move. */
  private placeHosts(tree: LayoutNode, hosts: ReturnType<PanesViewOptions["hosts"]>, dryRun: boolean): string[] {
    const fallback = this.options.tabs.focusedPaneId() ?? layoutPanes(tree)[0]?.id;
    const moved: string[] = [];
    for (const [id, view] of hosts) {
      const paneId = paneOfTab(tree, id)?.id ?? fallback;
      const body = paneId ? this.panes.get(paneId)?.body : undefined;
      if (!body || view.host.parentElement === body) continue;
      moved.push(id);
      if (!dryRun) body.appendChild(view.host);
    }
    return moved;
  }

  private applySizes(tree: LayoutNode): void {
    const visit = (node: LayoutNode): void => {
      const element = node.type === "pane" ? this.panes.get(node.id)?.element : undefined;
      if (node.type === "pane") {
        if (element) this.setMinima(element, node);
        return;
      }
      const children = this.splitChildren.get(node.id) ?? [];
      node.children.forEach((child, index) => {
        const childElement = children[index];
        if (!childElement) return;
        if (this.resizing?.split.id !== node.id) childElement.style.flex = `${node.sizes[index] ?? 1} 1 0`;
        this.setMinima(childElement, child);
        visit(child);
      });
    };
    visit(tree);
  }

  private setMinima(element: HTMLElement, node: LayoutNode): void {
    const minimum = minimumSize(node, (id) => this.options.rowReserve?.(id) ?? 0);
    element.style.minWidth = `${minimum.width}px`;
    element.style.minHeight = `${minimum.height}px`;
  }

  private updateCollapsed(announce = true): void {
    const tree = this.options.tabs.tree();
    const rect = rectOf(this.root);
    const count = layoutPanes(tree).length;
    const next = shouldCollapse(count, rect.width, rect.height, minimumSize(tree, (id) => this.options.rowReserve?.(id) ?? 0));
    if (next === this.collapsed) return;
    this.collapsed = next;
    this.root.classList.toggle("is-collapsed", next);
    if (announce) this.refresh();
    this.options.onRowChange?.();
    this.options.shellCall("panesCollapsed", { collapsed: next }).catch(() => {});
  }

  private paneIdOf(docId: string): string | null {
    return paneOfTab(this.options.tabs.tree(), docId)?.id ?? null;
  }

  private focusFrom(target: EventTarget | null): void {
    const pane = (target as HTMLElement | null)?.closest?.<HTMLElement>(".mp-pane");
    const id = pane?.dataset.pane;
    if (id && id !== this.options.tabs.focusedPaneId()) this.focusPane(id);
  }

  // ---- resizing ----

  private divider(split: SplitNode, index: number): HTMLElement {
    const element = this.root.ownerDocument.createElement("div");
    element.className = "mp-divider";
    element.setAttribute("aria-hidden", "true");
    element.addEventListener("pointerdown", (event) => this.startResize(event, split.id, index, element));
    element.addEventListener("dblclick", () => this.equalise(split.id));
    return element;
  }

  private currentSplit(splitId: string): SplitNode | null {
    const find = (node: LayoutNode): SplitNode | null => {
      if (node.type === "pane") return null;
      if (node.id === splitId) return node;
      for (const child of node.children) {
        const found = find(child);
        if (found) return found;
      }
      return null;
    };
    return find(this.options.tabs.tree());
  }

  private startResize(event: PointerEvent, splitId: string, index: number, handle: HTMLElement): void {
    if (event.button !== 0) return;
    const split = this.currentSplit(splitId);
    const children = this.splitChildren.get(splitId);
    if (!split || !children) return;
    event.preventDefault();
    const row = split.dir === "row";
    const before = children[index - 1]!;
    const after = children[index]!;
    const pixels = (element: HTMLElement): number => (row ? rectOf(element).width : rectOf(element).height);
    const minimum = (node: LayoutNode): number => {
      const size = minimumSize(node, (id) => this.options.rowReserve?.(id) ?? 0);
      return row ? size.width : size.height;
    };
    const a = split.sizes[index - 1] ?? 1;
    const b = split.sizes[index] ?? 1;
    const scale = (a + b) / Math.max(1, pixels(before) + pixels(after));
    this.resizing = {
      split,
      index,
      start: row ? event.clientX : event.clientY,
      sizes: [a, b],
      scale,
      minima: [minimum(split.children[index - 1]!) * scale, minimum(split.children[index]!) * scale],
      elements: [before, after],
    };
    const body = this.root.ownerDocument.body;
    body.classList.add(row ? "mp-pane-resizing-row" : "mp-pane-resizing-column");
    handle.setPointerCapture?.(event.pointerId);
    const move = (e: PointerEvent): void => this.moveResize(row ? e.clientX : e.clientY);
    const end = (): void => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
      body.classList.remove("mp-pane-resizing-row", "mp-pane-resizing-column");
      this.endResize();
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  }

  private moveResize(position: number): void {
    const r = this.resizing;
    if (!r) return;
    const total = r.sizes[0] + r.sizes[1];
    const low = Math.min(r.minima[0], total / 2);
    const high = Math.max(total - r.minima[1], total / 2);
    const first = Math.min(high, Math.max(low, r.sizes[0] + (position - r.start) * r.scale));
    const next: [number, number] = [first, total - first];
    r.elements[0].style.flex = `${next[0]} 1 0`;
    r.elements[1].style.flex = `${next[1]} 1 0`;
    this.resizingSizes = next;
  }

  private resizingSizes: [number, number] | null = null;

  private endResize(): void {
    const r = this.resizing;
    this.resizing = null;
    const moved = this.resizingSizes;
    this.resizingSizes = null;
    if (!r || !moved) return;
    const sizes = [...r.split.sizes];
    sizes[r.index - 1] = moved[0];
    sizes[r.index] = moved[1];
    this.sendSizes(r.split.id, sizes);
  }

  private equalise(splitId: string): void {
    const split = this.currentSplit(splitId);
    if (split) this.sendSizes(splitId, split.children.map(() => 1));
  }

  private sendSizes(splitId: string, sizes: number[]): void {
    this.options.tabs.setSizes(splitId, sizes);
    this.applySizes(this.options.tabs.tree());
    this.options.shellCall("paneSizes", { splitId, sizes }).catch(logFailure("paneSizes"));
  }
}
