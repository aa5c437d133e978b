/**
 * The panes of the editor: the tabs model's layout tree as nested splits with dividers, each document view
 * in the body of its pane. Every pane has its own tab strip: the panes along the top edge lend theirs to
 * the title bar, the others carry it in a bar of their own. The user resizes splits with the dividers (and
 * their twins in the title bar), drops tabs and outside files on a pane's strip, its middle or one of its
 * sides; every change goes to the shell, which owns the layout and answers with a new tab state. Below a
 * usable size the view collapses to the focused pane.
 */
import "./panes_view.css";
import type { EditorView } from "@codemirror/view";
import type { JsonObject } from "../bridge/shell_messages";
import {
  canPlace,
  findPane,
  layoutPanes,
  layoutShape,
  paneOfTab,
  topRowHandles,
  topRowPanes,
  type LayoutNode,
  type PaneNode,
  type Side,
  type SplitNode,
} from "../state/pane_layout";
import type { TabsModel } from "../state/tabs_model";
import { TabStrip, type StripHost } from "./tab_strip";
import { makeElement, makeIcon } from "../kit/dom_kit";
import { text } from "../state/language";

export const PANE_MIN_WIDTH = 170;
export const PANE_MIN_HEIGHT = 110;
export const SIDE_PANE_WIDTH = 340;
export const SIDE_PANE_HEIGHT = 220;
export const COLLAPSE_WIDTH = 720;
const EDGE_FRACTION = 0.25;
const ZONE_FADE_MS = 200;
const PLUS_PATH = "M8 3v10M3 8h10";
/** How far right of the divider below a title-bar divider sits. */
const ROW_DIVIDER_SHIFT = 3;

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
export function minimumSize(tree: LayoutNode,
  reserve: (paneId: string) => number = () => 0): { width: number; height: number } {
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
export function shouldCollapse(paneCount: number, width: number, height: number,
  minimum: { width: number; height: number }): boolean {
  if (paneCount <= 1 || width <= 0) return false;
  return width < COLLAPSE_WIDTH || width < minimum.width + paneCount - 1 || height < minimum.height + paneCount - 1;
}

/**
 * Where a point in a pane's body drops: its middle joins the pane, a quarter near an edge splits it on
 * that side (ties go left, right, top, bottom). Null for a point outside the body.
 */
export function bodyZone(body: Rect, x: number, y: number): { kind: "join" } | { kind: "split"; side: Side; rect: Rect }
  | null {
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
  const rect: Rect = side === "left" ? { ...body, width: halfW }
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

/**
 * What the title bar lends the panes' strips: the tab commands, its own rebuild when the panes along the
 * top edge change, and the widths of its parts left and right of the strips.
 */
export interface PaneChrome extends Pick<StripHost, "activateTab" | "closeTab" | "rename" | "openTabMenu"> {
  onRowChange(): void;
  rowReserve(): { left: number; right: number };
}

/** The title bar's row as the panes view sizes it: the row, the area the bars share, a bar per pane. */
interface AttachedRow {
  row: HTMLElement;
  area: HTMLElement;
  bars: Map<string, HTMLElement>;
  dividers: { element: HTMLElement; splitId: string; index: number }[];
  /** What the row was built for: the collapsed state and the splits along the top edge. */
  collapsed: boolean;
  handles: string;
}

const handlesKey = (tree: LayoutNode): string =>
  topRowHandles(tree).map(({ split, index }) => `${split.id}:${index}`).join(" ");

/** A document as the panes place it; `view` is its editor, when it has one. */
export interface PaneHost {
  host: HTMLElement;
  show(): void;
  hide(): void;
  keepScroll(): () => void;
  view?: EditorView;
}

/** The flex of a split's child: its share of the split. */
function flexOf(split: SplitNode, index: number): string {
  return `${split.sizes[index] ?? 1} 1 0`;
}

/**
 * Gives the focus back to what had it before the panes moved it. Moving an editor's text took the page's
 * selection out of it, and the editor has not seen that yet: it still takes its selection for shown there,
 * and focusing puts the caret at the text's start, which the editor would then read as the user's own
 * move. So the editor's selection is put back into the page as well.
 */
function refocus(element: HTMLElement, hosts: Map<string, PaneHost>): void {
  const editor = [...hosts.values()].find((view) => view.view?.contentDOM === element)?.view;
  if (!editor) return element.focus();
  editor.focus();
  const { anchor, head } = editor.state.selection.main;
  const from = editor.domAtPos(anchor);
  const to = editor.domAtPos(head);
  element.ownerDocument.getSelection()?.setBaseAndExtent(from.node, from.offset, to.node, to.offset);
}

export interface PanesViewOptions {
  parent: HTMLElement;
  tabs: TabsModel;
  /** The document views' host elements by document id. */
  hosts: () => Map<string, PaneHost>;
  activeDoc: () => string | null;
  shellCall: (method: string, params: JsonObject) => Promise<unknown>;
  onFocusTab: (tabId: string) => void;
  reportTabOrder: () => void;
  focusEditor?: () => void;
}

interface PaneView {
  element: HTMLElement;
  bar: HTMLElement;
  body: HTMLElement;
  strip: TabStrip | null;
  newButton: HTMLButtonElement | null;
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
  private soleMinimaWaiting = false;
  private dragTab: string | null = null;
  private target: DropTarget | null = null;
  private readonly mark: HTMLElement;
  private readonly ghost: HTMLElement;
  private zone: { element: HTMLElement; rect: Rect } | null = null;
  private dragCancel: (() => void) | null = null;
  private chrome: PaneChrome | null = null;
  private attached: AttachedRow | null = null;
  private readonly dividers = new Map<string, HTMLElement[]>();
  private readonly escapeDuringDrag = (event: KeyboardEvent): void => {
    if (event.key !== "Escape" || this.dragTab === null) return;
    event.preventDefault();
    event.stopPropagation();
    const cancel = this.dragCancel;
    if (cancel) cancel();
    else this.cancelDrag();
  };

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
    if (view && "ResizeObserver" in view) {
      new ResizeObserver(() => {
        this.updateCollapsed();
        this.sizeRow();
      }).observe(this.root);
    }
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
        this.dividers.clear();
        for (const pane of this.panes.values()) pane.element.style.flex = "";
        this.root.replaceChildren(this.build(tree), this.mark, this.ghost);
      }
      this.placeHosts(tree, hosts, false);
      for (const restore of restores) restore();
      if (focused instanceof HTMLElement && focused !== this.root.ownerDocument.activeElement) refocus(focused, hosts);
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
    const rowIds = this.rowPanes().map((pane) => pane.id).join("\n");
    if (this.attached && rowIds !== [...this.attached.bars.keys()].join("\n")) this.chrome?.onRowChange();
  }

  /** Gives every pane a strip and a new-sheet button; until then the panes have no bars. */
  connectChrome(chrome: PaneChrome): void {
    this.chrome = chrome;
    for (const [id, view] of this.panes) if (!view.strip) this.addStrip(id, view);
    this.render();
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
      if (view.strip) {
        view.strip.element.classList.toggle("is-focused", focused);
        const inRow = this.inRow(id);
        if (!inRow && view.strip.element.parentElement !== view.bar)
          view.bar.append(view.strip.element, view.newButton!);
        view.bar.hidden = inRow;
        view.strip.render(tabs.tabsOfPane(id));
      } else {
        view.bar.hidden = true;
      }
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
    this.sizeRow();
  }

  /** The panes whose strips the title bar carries: the focused one when collapsed, else the top row. */
  rowPanes(): PaneNode[] {
    const tree = this.options.tabs.tree();
    if (!this.collapsed) return topRowPanes(tree);
    const focused = this.options.tabs.focusedPaneId();
    const pane = focused ? findPane(tree, focused) : null;
    return pane ? [pane] : [];
  }

  strip(paneId: string): TabStrip | null {
    return this.panes.get(paneId)?.strip ?? null;
  }

  /** The strip of the focused pane. */
  focusedStrip(): TabStrip | null {
    const id = this.options.tabs.focusedPaneId();
    return id ? this.strip(id) : null;
  }

  newSheetButton(paneId: string): HTMLButtonElement | null {
    return this.panes.get(paneId)?.newButton ?? null;
  }

  /** Remembers where every strip is scrolled; the returned function puts them back after a rebuild. */
  keepStripScroll(): () => void {
    const places = [...this.panes.values()].flatMap((
      view,
    ) => (view.strip ? [[view.strip, view.strip.scrollPlace] as const] : []));
    return () => {
      for (const [strip, place] of places) strip.scrollPlace = place;
    };
  }

  /** The last move in some strip was by keyboard and the focus is still in it. */
  keyboardActive(): boolean {
    return [...this.panes.values()].some((view) => view.strip?.keyboardActive() === true);
  }

  /** Whether the element lies in a pane's own bar. */
  barContains(element: Node | null): boolean {
    return element !== null && [...this.panes.values()].some((view) => !view.bar.hidden && view.bar.contains(element));
  }

  /**
   * Takes the title bar's row: the strips and new-sheet buttons of the row's panes go into their bars, and
   * each divider between panes of the top row gets a twin in the row that resizes the same split.
   */
  attachRow(row: HTMLElement, area: HTMLElement, bars: Map<string, HTMLElement>): void {
    for (const old of this.attached?.dividers ?? []) old.element.remove();
    const dividers: AttachedRow["dividers"] = [];
    if (bars.size > 1 && !this.collapsed) {
      for (const { split, index } of topRowHandles(this.options.tabs.tree())) {
        const element = makeElement("div", { class: "mp-row-divider", "aria-hidden": "true" });
        element.addEventListener("pointerdown", (event) => this.startResize(event, split.id, index, element));
        element.addEventListener("dblclick", () => this.equalise(split.id));
        area.appendChild(element);
        dividers.push({ element, splitId: split.id, index });
      }
    }
    this.attached = { row, area, bars, dividers, collapsed: this.collapsed,
      handles: handlesKey(this.options.tabs.tree()) };
    for (const [id, bar] of bars) {
      const view = this.panes.get(id);
      if (!view?.strip || view.strip.element.parentElement === bar) continue;
      bar.prepend(view.strip.element, view.newButton!);
    }
    area.classList.toggle("is-tiled", bars.size > 1);
    this.refresh();
  }

  /** Whether the title bar's row holds the strips of these panes, in this order, as it was built for them. */
  rowAttached(ids: string[]): boolean {
    const row = this.attached;
    if (!row || row.collapsed !== this.collapsed || row.handles !== handlesKey(this.options.tabs.tree())) return false;
    if ([...row.bars.keys()].join("\n") !== ids.join("\n")) return false;
    return ids.every((id) => {
      const strip = this.panes.get(id)?.strip;
      return strip !== null && strip !== undefined && strip.element.parentElement === row.bars.get(id);
    });
  }

  /** The width a pane needs beyond its own minimum: the title bar's parts beside the first and last strip. */
  rowReserve(paneId: string): number {
    return this.rowReserves()(paneId);
  }

  /**
   * `rowReserve` of every pane from one measure of the title bar: a measure between two changes of the
   * panes' minima lays the whole page out again.
   */
  private rowReserves(): (paneId: string) => number {
    const reserve = this.chrome?.rowReserve();
    if (!reserve) return () => 0;
    const top = topRowPanes(this.options.tabs.tree());
    return (paneId) =>
      (top[0]?.id === paneId ? reserve.left : 0) + (top[top.length - 1]?.id === paneId ? reserve.right : 0);
  }

  private inRow(paneId: string): boolean {
    return this.attached?.bars.has(paneId) === true && this.rowPanes().some((pane) => pane.id === paneId);
  }

  /**
   * Lines the title bar's bars up with the panes below: each spans from its pane's left edge (not left of
   * the bar area) to the next one's; a row divider stands just inside the divider below it.
   */
  private sizeRow(): void {
    const row = this.attached;
    if (!row) return;
    const ids = this.rowPanes().map((pane) => pane.id).filter((id) => row.bars.has(id));
    if (ids.length <= 1) {
      // One bar spans the row: nothing to line up, so nothing to measure (a measure here would lay out the
      // document a tab switch has just shown, before its frame).
      for (const id of ids) row.bars.get(id)!.style.left = row.bars.get(id)!.style.width = "";
      if (row.dividers.length > 0) this.placeRowDividers(row, rectOf(row.area));
      return;
    }
    const area = rectOf(row.area);
    const edges = ids.map((id) => {
      const element = this.panes.get(id)?.element;
      return element ? Math.max(area.left, rectOf(element).left) : area.left;
    });
    ids.forEach((id, i) => {
      const bar = row.bars.get(id)!;
      const left = i === 0 ? area.left : edges[i]!;
      const right = i + 1 < ids.length ? edges[i + 1]! : area.left + area.width;
      bar.style.left = `${left - area.left}px`;
      bar.style.width = `${Math.max(0, right - left)}px`;
    });
    this.placeRowDividers(row, area);
  }

  private placeRowDividers(row: AttachedRow, area: Rect): void {
    for (const { element, splitId, index } of row.dividers) {
      const below = this.dividers.get(splitId)?.[index - 1];
      const box = below ? rectOf(below) : null;
      element.hidden = !box || box.width === 0;
      if (box) element.style.left = `${box.left + ROW_DIVIDER_SHIFT - area.left}px`;
    }
  }

  /** Whether the document shows on screen: in no collapsed view, or in the focused pane. */
  isOnScreen(docId: string): boolean {
    const pane = this.paneIdOf(docId);
    return pane !== null && (!this.collapsed || pane === this.options.tabs.focusedPaneId());
  }

  /** Focuses a pane; the promise of the shell's answer, or null when the pane already had the focus. */
  focusPane(paneId: string): Promise<unknown> | null {
    if (!this.options.tabs.focusPane(paneId)) return null;
    const tab = this.options.tabs.activeTabId;
    if (tab) this.options.onFocusTab(tab);
    this.refresh();
    if (this.collapsed) this.chrome?.onRowChange();
    return this.options.shellCall("paneFocus", { paneId }).catch(logFailure("paneFocus"));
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
      const bar = this.barRect(paneId, view);
      if (!bar || !view.strip) continue;
      if (x >= bar.left && x <= bar.left + bar.width && y >= bar.top && y <= bar.top + bar.height) {
        return { kind: "bar", paneId, rect: bar,
          ...barInsert(view.strip.tabRects().map((entry) => entry.rect), bar, x) };
      }
    }
    for (const [paneId, view] of candidates) {
      const body = rectOf(view.body);
      const zone = bodyZone(body, x, y);
      if (!zone) continue;
      const own = tabId !== null && findPane(tabs.tree(), paneId)?.tabIds.includes(tabId) === true;
      if (zone.kind === "join") return own ? null : { kind: "join", paneId, rect: body };
      return this.canEdge(tabId, paneId, zone.side) ? { kind: "split", paneId, side: zone.side, rect: zone.rect }
        : null;
    }
    return null;
  }

  /** Where a pane's strip takes drops: its own bar, its bar in the title bar, or the whole row when alone there. */
  private barRect(paneId: string, view: PaneView): Rect | null {
    const row = this.attached;
    const titleBar = row && this.inRow(paneId) ? row.bars.get(paneId) : undefined;
    if (titleBar && row) return rectOf(row.bars.size > 1 ? titleBar : row.row);
    return view.bar.hidden ? null : rectOf(view.bar);
  }

  canEdge(tabId: string | null, paneId: string, side: Side): boolean {
    const tabs = this.options.tabs;
    if (!tabs.hasLayout() || this.collapsed) return false;
    if (!canPlace(tabs.tree(), tabId, paneId, side)) return false;
    const view = this.panes.get(paneId);
    if (!view) return false;
    const rect = rectOf(view.element);
    const reserve = this.rowReserve(paneId);
    return side === "left" || side === "right" ? rect.width >= SIDE_PANE_WIDTH + reserve
      : rect.height >= SIDE_PANE_HEIGHT;
  }

  /** A strip's tab drag begins; `cancel` stops the strip's side of it (Escape calls it). */
  startDrag(tabId: string, cancel: (() => void) | null = null): void {
    this.dragTab = tabId;
    this.dragCancel = cancel;
    this.ghost.textContent = this.options.tabs.get(tabId)?.title ?? "";
    const doc = this.root.ownerDocument;
    doc.body.classList.add("mp-tab-dragging");
    doc.defaultView?.addEventListener("keydown", this.escapeDuringDrag, true);
  }

  moveDrag(x: number, y: number): void {
    if (this.dragTab === null) return;
    this.ghost.style.transform = `translate(${x + 12}px, ${y + 10}px)`;
    this.ghost.classList.add("is-on");
    this.show(this.targetAt(x, y, this.dragTab));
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
      this.moveTab({ tabId, paneId: target.paneId, side: null,
        ...(target.kind === "bar" ? { index: target.index } : {}) });
    }
  }

  cancelDrag(): void {
    this.dragTab = null;
    this.dragCancel = null;
    this.ghost.classList.remove("is-on");
    const doc = this.root.ownerDocument;
    doc.body.classList.remove("mp-tab-dragging");
    doc.defaultView?.removeEventListener("keydown", this.escapeDuringDrag, true);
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
      // Fixed to the window: the mark also stands in the title bar, above the panes.
      this.mark.style.left = `${target.markX - 1}px`;
      this.mark.style.top = `${target.rect.top + 6}px`;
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
    bar.addEventListener("keydown", (event) => {
      const target = event.target as HTMLElement | null;
      if (event.key === "Escape" && !event.defaultPrevented && !target?.closest("input")) this.options.focusEditor?.();
    });
    element.append(bar, body);
    const view: PaneView = { element, bar, body, strip: null, newButton: null };
    if (this.chrome) this.addStrip(id, view);
    return view;
  }

  private addStrip(paneId: string, view: PaneView): void {
    const chrome = this.chrome!;
    const host: StripHost = {
      activateTab: (tabId) => chrome.activateTab(tabId),
      startDrag: (tabId, cancel) => this.startDrag(tabId, cancel),
      moveDrag: (x, y) => this.moveDrag(x, y),
      endDrag: () => this.endDrag(),
      cancelDrag: () => this.cancelDrag(),
      canEdge: (tabId, pane, side) => this.canEdge(tabId, pane, side),
      splitTab: (tabId, side) => this.splitTab(tabId, side),
      closeTab: (tabId) => chrome.closeTab(tabId),
      rename: (tabId, name) => chrome.rename(tabId, name),
      openTabMenu: (tab, x, y, returnFocus) => chrome.openTabMenu(tab, x, y, returnFocus),
    };
    view.strip = new TabStrip(host, paneId);
    view.newButton = makeElement("button", {
      class: "mp-icon-button mp-new",
      type: "button",
      "aria-label": text("ui.chrome.new_sheet"),
      title: text("ui.chrome.new_sheet"),
      "data-pane": paneId,
      on: { click: () => this.newSheet(paneId) },
    }, makeIcon(PLUS_PATH));
    view.bar.append(view.strip.element, view.newButton);
  }

  /** The new-sheet button of a pane: the sheet goes into that pane, so the pane is focused first. */
  newSheet(paneId: string): void {
    const focusing = this.focusPane(paneId);
    const make = (): void => void this.options.shellCall("new", {}).catch(logFailure("new"));
    // The shell places a new sheet in the pane it has as focused; its answer to paneFocus comes first.
    if (focusing) void focusing.finally(make);
    else make();
  }

  private build(node: LayoutNode): HTMLElement {
    if (node.type === "pane") return this.panes.get(node.id)!.element;
    const split = this.root.ownerDocument.createElement("div");
    split.className = `mp-split ${node.dir === "row" ? "is-row" : "is-column"}`;
    split.dataset.split = node.id;
    const children = node.children.map((child) => this.build(child));
    const dividers: HTMLElement[] = [];
    children.forEach((child, index) => {
      // Sized as it is built: the focus and scroll put back before the sizes apply lay the page out, and a
      // pane without its size takes the width of its content's narrowest part, where a long line breaks
      // into a row a character (seconds of the engine's layout).
      child.style.flex = flexOf(node, index);
      if (index > 0) {
        const divider = this.divider(node, index);
        dividers.push(divider);
        split.appendChild(divider);
      }
      split.appendChild(child);
    });
    this.splitChildren.set(node.id, children);
    this.dividers.set(node.id, dividers);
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
    if (tree.type === "pane") return this.soleMinimaLater();
    const reserves = this.rowReserves();
    const visit = (node: LayoutNode): void => {
      const element = node.type === "pane" ? this.panes.get(node.id)?.element : undefined;
      if (node.type === "pane") {
        if (element) this.setMinima(element, node, reserves);
        return;
      }
      const children = this.splitChildren.get(node.id) ?? [];
      node.children.forEach((child, index) => {
        const childElement = children[index];
        if (!childElement) return;
        if (this.resizing?.split.id !== node.id) childElement.style.flex = flexOf(node, index);
        this.setMinima(childElement, child, reserves);
        visit(child);
      });
    };
    visit(tree);
  }

  /**
   * A sole pane's minimum holds the title bar's parts, which must be measured: once the frame has been
   * painted, so that the page is not laid out for it before its first frame (the window's own minimum
   * keeps a sole pane wide enough until then).
   */
  private soleMinimaLater(): void {
    if (this.soleMinimaWaiting) return;
    this.soleMinimaWaiting = true;
    requestAnimationFrame(() =>
      setTimeout(() => {
        this.soleMinimaWaiting = false;
        const tree = this.options.tabs.tree();
        const element = tree.type === "pane" ? this.panes.get(tree.id)?.element : undefined;
        if (element) this.setMinima(element, tree, this.rowReserves());
      }, 0)
    );
  }

  private setMinima(element: HTMLElement, node: LayoutNode, reserves: (paneId: string) => number): void {
    const minimum = minimumSize(node, reserves);
    element.style.minWidth = `${minimum.width}px`;
    element.style.minHeight = `${minimum.height}px`;
  }

  private updateCollapsed(announce = true): void {
    const tree = this.options.tabs.tree();
    const count = layoutPanes(tree).length;
    // One pane never collapses: measuring it would lay the page out before its first frame.
    const rect = count > 1 ? rectOf(this.root) : { width: 0, height: 0 };
    const next = count > 1 &&
      shouldCollapse(count, rect.width, rect.height, minimumSize(tree, this.rowReserves()));
    if (next === this.collapsed) return;
    this.collapsed = next;
    this.root.classList.toggle("is-collapsed", next);
    if (announce) this.refresh();
    this.chrome?.onRowChange();
    this.options.shellCall("panesCollapsed", { collapsed: next }).catch(() => {});
  }

  private paneIdOf(docId: string): string | null {
    return paneOfTab(this.options.tabs.tree(), docId)?.id ?? null;
  }

  private focusFrom(target: EventTarget | null): void {
    const pane = (target as HTMLElement | null)?.closest?.<HTMLElement>(".mp-pane");
    const id = pane?.dataset.pane;
    if (id && id !== this.options.tabs.focusedPaneId()) void this.focusPane(id);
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
    const reserves = this.rowReserves();
    const minimum = (node: LayoutNode): number => {
      const size = minimumSize(node, reserves);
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
    this.sizeRow();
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
