/**
 * The page's model of tabs and panes. It keeps the page's own tab order stable across "tabState" messages,
 * so that a tab the user just dragged stays where it was dropped until the shell has taken the new order.
 */
import { text } from "./language";
import {
  allTabIds,
  layoutPanes,
  paneOfTab,
  removeTab,
  validateLayout,
  findPane,
  type LayoutNode,
  type PaneNode,
} from "./pane_layout";

export type ViewModeName = "markdown" | "plain" | "table";

export interface TabInfo {
  tabId: string;
  path: string | null;
  title: string;
  dirty: boolean;
  active: boolean;
  deletedOnDisk: boolean;
  tooLarge: boolean;
  mode: ViewModeName;
}

export interface TabState {
  tabs: TabInfo[];
  activeTabId: string | null;
  layout: LayoutNode | null;
}

export interface TabOrder {
  order: string[];
  activeTabId: string | null;
}

export interface ListedTab extends TabInfo {
  changed: boolean;
  /** The error of the document's last failed automatic save, while its edits do not reach the file. */
  writeError?: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function lastPathSegment(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? "";
}

/** Checks a "tabState" message member by member; what does not pass is left out. */
export function checkTabState(message: unknown): TabState {
  if (!isRecord(message) || !Array.isArray(message.tabs)) return { tabs: [], activeTabId: null, layout: null };
  const tabs: TabInfo[] = [];
  const seen = new Set<string>();
  for (const entry of message.tabs) {
    if (!isRecord(entry) || typeof entry.tabId !== "string" || entry.tabId === "" || seen.has(entry.tabId)) continue;
    seen.add(entry.tabId);
    const path = typeof entry.path === "string" ? entry.path : null;
    const segment = path ? lastPathSegment(path) : "";
    const title = typeof entry.title === "string" && entry.title !== "" ? entry.title
      : segment || text("ui.state.untitled");
    const mode = entry.mode === "plain" || entry.mode === "table" ? entry.mode : "markdown";
    tabs.push({
      tabId: entry.tabId,
      path,
      title,
      dirty: entry.dirty === true,
      active: entry.active === true,
      deletedOnDisk: entry.deletedOnDisk === true,
      tooLarge: entry.tooLarge === true,
      mode,
    });
  }
  const named = typeof message.activeTabId === "string" && seen.has(message.activeTabId) ? message.activeTabId : null;
  const activeTabId = named ?? tabs.find((tab) => tab.active)?.tabId ?? null;
  return { tabs, activeTabId, layout: validateLayout(message.layout) };
}

/** Puts the ids the report lists into the report's relative order, in the places such ids hold now. */
function keepReportedOrder(ids: string[], reported: string[]): string[] {
  const listed = new Set(reported);
  const queue = reported.filter((id) => ids.includes(id));
  return ids.map((id) => (listed.has(id) ? queue.shift()! : id));
}

export class TabsModel {
  order: string[] = [];
  info = new Map<string, TabInfo>();
  layout: LayoutNode | null = null;
  changed = new Set<string>();
  writeErrors = new Map<string, string>();
  reported: TabOrder | null = null;
  openReports = 0;
  activeTabId: string | null = null;

  apply(state: TabState): void {
    const present = new Set(state.tabs.map((tab) => tab.tabId));
    const order = this.order.filter((id) => present.has(id));
    const messageOrder = state.tabs.map((tab) => tab.tabId);
    messageOrder.forEach((id, i) => {
      if (order.includes(id)) return;
      let at = 0;
      for (let j = i - 1; j >= 0; j--) {
        const earlier = order.indexOf(messageOrder[j]!);
        if (earlier >= 0) {
          at = earlier + 1;
          break;
        }
      }
      order.splice(at, 0, id);
    });
    this.order = order;
    this.info = new Map(state.tabs.map((tab) => [tab.tabId, tab]));
    for (const id of [...this.changed]) if (!present.has(id)) this.changed.delete(id);
    for (const id of [...this.writeErrors.keys()]) if (!present.has(id)) this.writeErrors.delete(id);

    this.layout = this.fitLayout(state.layout, present);
    if (this.layout) this.order = allTabIds(this.layout);

    if (state.activeTabId !== null && this.info.has(state.activeTabId)) this.activeTabId = state.activeTabId;
    else if (this.activeTabId === null || !this.info.has(this.activeTabId)) this.activeTabId = this.order[0] ?? null;

    if (this.openReports > 0 && this.reported) this.keepReported(this.reported);
  }

  private fitLayout(given: LayoutNode | null, present: Set<string>): LayoutNode | null {
    let layout = given;
    if (layout) {
      for (const id of allTabIds(layout)) if (!present.has(id) && layout) layout = removeTab(layout, id);
    }
    if (!layout) return null;
    const listed = new Set(allTabIds(layout));
    const missing = this.order.filter((id) => !listed.has(id));
    if (missing.length > 0) {
      const panes = layoutPanes(layout);
      panes[panes.length - 1]!.tabIds.push(...missing);
    }
    return layout;
  }

  private keepReported(report: TabOrder): void {
    if (this.layout) {
      for (const pane of layoutPanes(this.layout)) pane.tabIds = keepReportedOrder(pane.tabIds, report.order);
      this.order = allTabIds(this.layout);
    } else {
      this.order = keepReportedOrder(this.order, report.order);
    }
    if (report.activeTabId !== null && this.info.has(report.activeTabId)) this.activate(report.activeTabId);
  }

  list(): ListedTab[] {
    return this.order
      .map((id) => this.info.get(id))
      .filter((tab): tab is TabInfo => tab !== undefined)
      .map((tab) => this.listed(tab, tab.tabId === this.activeTabId));
  }

  /** Changes whenever anything the page shows of the tabs and panes changes. */
  shownState(): string {
    return JSON.stringify([this.list(), this.layout]);
  }

  tree(): LayoutNode {
    if (this.layout) return this.layout;
    return { type: "pane", id: "main", tabIds: [...this.order], showing: this.activeTabId ?? this.order[0] ?? null };
  }

  hasLayout(): boolean {
    return this.layout !== null;
  }

  focusedPaneId(): string | null {
    const tree = this.tree();
    const pane = this.activeTabId ? paneOfTab(tree, this.activeTabId) : null;
    return (pane ?? layoutPanes(tree)[0])?.id ?? null;
  }

  tabsOfPane(paneId: string): ListedTab[] {
    const pane = findPane(this.tree(), paneId);
    if (!pane) return [];
    return pane.tabIds
      .map((id) => this.info.get(id))
      .filter((tab): tab is TabInfo => tab !== undefined)
      .map((tab) => this.listed(tab, tab.tabId === pane.showing));
  }

  focusPane(paneId: string): boolean {
    const pane = findPane(this.tree(), paneId);
    if (!pane || pane.showing === null) return false;
    if (this.activeTabId !== null && pane.tabIds.includes(this.activeTabId)) return false;
    this.activeTabId = pane.showing;
    return true;
  }

  setSizes(splitId: string, sizes: number[]): void {
    const visit = (node: LayoutNode): void => {
      if (node.type === "pane") return;
      if (node.id === splitId) node.sizes = [...sizes];
      node.children.forEach(visit);
    };
    if (this.layout) visit(this.layout);
  }

  private listed(tab: TabInfo, active: boolean): ListedTab {
    const listed: ListedTab = { ...tab, active, changed: this.changed.has(tab.tabId) };
    const error = this.writeErrors.get(tab.tabId);
    if (error !== undefined) listed.writeError = error;
    return listed;
  }

  /** Notes or clears (null) a tab's write error; true when that changed what the tab shows. */
  setWriteError(id: string, error: string | null): boolean {
    if (!this.info.has(id) || this.writeErrors.get(id) === (error ?? undefined)) return false;
    if (error === null) this.writeErrors.delete(id);
    else this.writeErrors.set(id, error);
    return true;
  }

  markChanged(id: string): boolean {
    if (!this.info.has(id) || this.changed.has(id)) return false;
    this.changed.add(id);
    return true;
  }

  clearChanged(id: string): void {
    this.changed.delete(id);
  }

  get(id: string): TabInfo | undefined {
    return this.info.get(id);
  }

  size(): number {
    return this.order.length;
  }

  move(id: string, index: number): boolean {
    const from = this.order.indexOf(id);
    if (from < 0) return false;
    const rest = this.order.filter((other) => other !== id);
    const to = Math.max(0, Math.min(Math.trunc(index), rest.length));
    if (to === from) return false;
    rest.splice(to, 0, id);
    this.order = rest;
    if (this.layout) {
      const rank = new Map(rest.map((tab, i) => [tab, i]));
      for (const pane of layoutPanes(this.layout)) pane.tabIds.sort((a, b) => rank.get(a)! - rank.get(b)!);
      this.order = allTabIds(this.layout);
    }
    return true;
  }

  activate(id: string): boolean {
    if (!this.info.has(id) || this.activeTabId === id) return false;
    this.activeTabId = id;
    const pane: PaneNode | null = this.layout ? paneOfTab(this.layout, id) : null;
    if (pane) pane.showing = id;
    return true;
  }

  neighbor(step: number): string | null {
    const n = this.order.length;
    if (n === 0) return null;
    const at = this.activeTabId === null ? -1 : this.order.indexOf(this.activeTabId);
    const from = Math.max(at, 0) + step;
    return this.order[((from % n) + n) % n] ?? null;
  }

  orderParams(): TabOrder {
    return { order: [...this.order], activeTabId: this.activeTabId };
  }

  orderSent(): TabOrder {
    this.reported = this.orderParams();
    this.openReports += 1;
    return this.reported;
  }

  orderAnswered(): void {
    this.openReports = Math.max(0, this.openReports - 1);
    if (this.openReports === 0) this.reported = null;
  }
}
