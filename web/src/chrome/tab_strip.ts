/**
 * One pane's strip of tabs: scroll arrows when the tabs do not fit, a press that becomes a drag after 4 px,
 * keyboard moves between tabs, renaming a tab's file in place, and the tab menu. The strip keeps one element
 * per tab across renders, so a drag in progress and the focus survive the tab state that the drag causes.
 */
import { makeElement, makeIcon } from "../kit/dom_kit";
import { takeMenuEvent } from "../kit/popup_menu";
import type { ListedTab } from "../state/tabs_model";
import { text } from "../state/language";

export type PaneSide = "left" | "right" | "top" | "bottom";

/** What the strip asks of the panes view (or of the title bar's single strip). */
export interface StripHost {
  activateTab(tabId: string): void;
  startDrag(tabId: string, cancel: () => void): void;
  moveDrag(x: number, y: number): void;
  endDrag(): void;
  cancelDrag(): void;
  canEdge(tabId: string, paneId: string, side: PaneSide): boolean;
  splitTab(tabId: string, side: PaneSide): void;
  closeTab(tabId: string): void;
  rename(tabId: string, name: string): Promise<void>;
  openTabMenu(tab: ListedTab, x: number, y: number, returnFocus: HTMLElement): void;
}

const DRAG_THRESHOLD_PX = 4;
const RENAME_ERROR_MS = 4000;
const CLOSE_PATH = "M4.5 4.5l7 7m0-7l-7 7";
const LEFT_PATH = "M10 3.5 5.5 8l4.5 4.5";
const RIGHT_PATH = "M6 3.5 10.5 8 6 12.5";

/** The part of a file name that a rename selects: before the last ".", all of it without one. */
export function renameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [0, dot] : [0, name.length];
}

/** The tab's tooltip: its path (or title), its view, and what is wrong with it. */
export function tabTooltip(tab: ListedTab): string {
  const view = tab.mode === "plain" ? "ui.chromemodel.plain_text_view"
    : tab.mode === "table" ? "ui.chromemodel.table_view" : "ui.chromemodel.markdown_view";
  const lines = [tab.path ?? tab.title, text(view)];
  if (tab.tooLarge) lines.push(text("ui.chromemodel.too_large_for_the_table"));
  if (tab.deletedOnDisk) lines.push(text("ui.chromemodel.deleted_on_disk"));
  if (tab.writeError !== undefined) {
    lines.push(
      tab.writeError ? text("editor.doc.edits_do_not_reach_the_file", { error: tab.writeError })
        : text("editor.doc.edits_do_not_reach_the_file_plain"),
    );
  }
  return lines.join("\n");
}

/** The scroll position that shows [left, right) within a list scrolled to `scroll` and `width` wide. */
export function revealScroll(scroll: number, width: number, left: number, right: number): number {
  if (left < scroll) return left;
  if (right > scroll + width) return right - width;
  return scroll;
}

interface TabParts {
  element: HTMLDivElement;
  title: HTMLSpanElement;
  deleted: HTMLSpanElement;
  changed: HTMLSpanElement;
  close: HTMLButtonElement;
}

interface Press {
  tabId: string;
  pointerId: number;
  x: number;
  y: number;
  dragging: boolean;
}

export class TabStrip {
  readonly element: HTMLDivElement;
  private readonly list: HTMLDivElement;
  private readonly left: HTMLButtonElement;
  private readonly right: HTMLButtonElement;
  private readonly error: HTMLSpanElement;
  private readonly parts = new Map<string, TabParts>();
  private tabs: ListedTab[] = [];
  private press: Press | null = null;
  private renaming: { tabId: string; input: HTMLInputElement } | null = null;
  private errorTimer: ReturnType<typeof setTimeout> | null = null;
  private errorTab: string | null = null;
  private lastActive: string | null = null;
  private place = 0;
  private measurePending = false;
  private byKeyboard = false;
  private readonly observer: ResizeObserver | null;
  // A quick press and pull can leave the list before the first move arrives, and a mouse is not captured
  // by the element it pressed: the window follows a pending press.
  private readonly pressListeners = {
    pointermove: (event: PointerEvent) => this.onPointerMove(event),
    pointerup: (event: PointerEvent) => this.onPointerUp(event),
    pointercancel: () => this.cancelPress(),
  };

  constructor(
    private readonly host: StripHost,
    readonly paneId: string,
  ) {
    this.left = makeElement("button", {
      class: "mp-arrow mp-arrow-left",
      type: "button",
      tabindex: -1,
      "aria-label": text("ui.tabstrip.scroll_tabs_left"),
      on: { click: () => this.scrollStep(-1) },
    }, makeIcon(LEFT_PATH));
    this.right = makeElement("button", {
      class: "mp-arrow mp-arrow-right",
      type: "button",
      tabindex: -1,
      "aria-label": text("ui.tabstrip.scroll_tabs_right"),
      on: { click: () => this.scrollStep(1) },
    }, makeIcon(RIGHT_PATH));
    this.list = makeElement("div", {
      class: "mp-tabs",
      role: "tablist",
      "aria-label": text("ui.tabstrip.open_files"),
      on: {
        wheel: (event: WheelEvent) => this.onWheel(event),
        scroll: () => {
          this.place = this.list.scrollLeft;
          this.updateArrows();
          this.placeError();
        },
        pointerdown: (event: PointerEvent) => this.onPointerDown(event),
        auxclick: (event: MouseEvent) => this.onAuxClick(event),
        dblclick: (event: MouseEvent) => this.onDoubleClick(event),
        contextmenu: (event: MouseEvent) => this.onContextMenu(event),
        keydown: (event: KeyboardEvent) => this.onKey(event),
      },
    });
    this.error = makeElement("span", { class: "mp-rename-error", role: "alert", hidden: true });
    this.element = makeElement("div", { class: "mp-strip", "data-pane": paneId }, this.left, this.list, this.right,
      this.error);
    this.observer = typeof ResizeObserver === "function"
      ? new ResizeObserver(() => {
        this.updateOverflow();
        this.reveal(this.tabs.find((tab) => tab.active)?.tabId ?? null);
      })
      : null;
    this.observer?.observe(this.list);
  }

  render(tabs: ListedTab[]): void {
    this.tabs = tabs;
    const seen = new Set<string>();
    tabs.forEach((tab, index) => {
      seen.add(tab.tabId);
      const parts = this.parts.get(tab.tabId) ?? this.makeTab(tab.tabId);
      this.updateTab(parts, tab);
      if (this.list.children[index] !== parts.element)
        this.list.insertBefore(parts.element, this.list.children[index] ?? null);
    });
    for (const [id, parts] of this.parts) {
      if (seen.has(id)) continue;
      parts.element.remove();
      this.parts.delete(id);
      if (this.renaming?.tabId === id) this.renaming = null;
    }
    this.measureLater();
  }

  // Measuring lays the page out: it waits for the next frame, which lays the page out anyway, so the messages
  // that change the page before that frame (at the start a dozen of them) do not each lay it out again.
  private measureLater(): void {
    if (this.measurePending) return;
    this.measurePending = true;
    requestAnimationFrame(() => {
      this.measurePending = false;
      this.updateOverflow();
      const active = this.tabs.find((tab) => tab.active)?.tabId ?? null;
      if (active !== this.lastActive) {
        this.lastActive = active;
        this.reveal(active);
      }
    });
  }

  private makeTab(tabId: string): TabParts {
    const title = makeElement("span", { class: "mp-tab-title", id: `mp-tab-title-${tabId}` });
    const deleted = makeElement("span", { class: "mp-deleted", id: `mp-tab-deleted-${tabId}`, hidden: true },
      text("ui.tabstrip.deleted"));
    const changed = makeElement("span", { class: "mp-changed", title: text("ui.tabstrip.changed_by_an_agent"),
      hidden: true });
    const close = makeElement("button", {
      class: "mp-close",
      type: "button",
      tabindex: -1,
      title: text("ui.tabstrip.close"),
      on: {
        click: (event: MouseEvent) => {
          event.stopPropagation();
          this.host.closeTab(tabId);
        },
        pointerdown: (event: PointerEvent) => event.stopPropagation(),
      },
    }, makeIcon(CLOSE_PATH, 12));
    const element = makeElement("div", { class: "mp-tab", role: "tab", "data-tab": tabId },
      title, deleted, changed,
      makeElement("span", { class: "mp-slot" }, makeElement("span", { class: "mp-dirty" }), close));
    const parts = { element, title, deleted, changed, close };
    this.parts.set(tabId, parts);
    return parts;
  }

  private updateTab(parts: TabParts, tab: ListedTab): void {
    const { element } = parts;
    element.classList.toggle("is-active", tab.active);
    element.classList.toggle("is-dirty", tab.dirty);
    element.classList.toggle("is-deleted", tab.deletedOnDisk);
    element.classList.toggle("has-write-error", tab.writeError !== undefined);
    element.setAttribute("aria-selected", String(tab.active));
    element.tabIndex = tab.active ? 0 : -1;
    element.title = tabTooltip(tab);
    element.setAttribute("aria-labelledby",
      tab.deletedOnDisk ? `${parts.title.id} ${parts.deleted.id}` : parts.title.id);
    // Setting the same text replaces the text node, which the next measure lays out again.
    if (this.renaming?.tabId !== tab.tabId && parts.title.textContent !== tab.title)
      parts.title.textContent = tab.title;
    parts.deleted.hidden = !tab.deletedOnDisk;
    parts.changed.hidden = !tab.changed;
    parts.close.setAttribute("aria-label", text("ui.tabstrip.close_x", { title: tab.title }));
  }

  private tabOf(target: EventTarget | null): ListedTab | null {
    const element = (target as HTMLElement | null)?.closest?.(".mp-tab") as HTMLElement | null;
    const id = element?.dataset.tab;
    return id ? (this.tabs.find((tab) => tab.tabId === id) ?? null) : null;
  }

  // ---- scrolling ----

  private overflowing(): boolean {
    return this.list.scrollWidth > this.list.clientWidth + 1;
  }

  private updateOverflow(): void {
    this.element.classList.toggle("is-overflowing", this.overflowing());
    const width = this.list.clientWidth;
    this.element.style.setProperty("--mp-tab-min", `${Math.max(40, Math.min(96, width - 16))}px`);
    this.updateArrows();
  }

  private updateArrows(): void {
    const { scrollLeft, clientWidth, scrollWidth } = this.list;
    this.left.disabled = scrollLeft <= 0;
    this.right.disabled = scrollLeft + clientWidth >= scrollWidth - 1;
  }

  private onWheel(event: WheelEvent): void {
    if (!this.overflowing() || event.ctrlKey) return;
    event.preventDefault();
    const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    this.list.scrollLeft += delta;
  }

  private scrollStep(direction: 1 | -1): void {
    const start = this.list.scrollLeft;
    const end = start + this.list.clientWidth;
    const offsets = [...this.parts.values()].map((parts) => ({
      left: parts.element.offsetLeft,
      right: parts.element.offsetLeft + parts.element.offsetWidth,
    }));
    offsets.sort((a, b) => a.left - b.left);
    const target = direction > 0
      ? offsets.find((box) => box.right > end + 0.5)
      : [...offsets].reverse().find((box) => box.left < start - 0.5);
    if (!target) return;
    const left = revealScroll(start, this.list.clientWidth, target.left, target.right);
    this.list.scrollTo({ left, behavior: "smooth" });
  }

  /** Scrolls the list so that the tab is fully in view. */
  reveal(tabId: string | null): void {
    const element = tabId ? this.parts.get(tabId)?.element : undefined;
    if (!element) return;
    const left = revealScroll(this.list.scrollLeft, this.list.clientWidth, element.offsetLeft,
      element.offsetLeft + element.offsetWidth);
    if (left !== this.list.scrollLeft) this.list.scrollLeft = left;
    this.place = left;
    this.updateArrows();
  }

  /** The list's scroll place, as this strip last saw it: reading the list's own lays the page out. */
  get scrollPlace(): number {
    return this.place;
  }

  /** Puts the list back where it was; a list that was at its start is there still (a move starts it there). */
  set scrollPlace(value: number) {
    this.place = value;
    if (value === 0) return;
    this.list.scrollLeft = value;
    this.updateArrows();
  }

  tabRects(): { tabId: string; rect: DOMRect }[] {
    return this.tabs.flatMap((tab) => {
      const element = this.parts.get(tab.tabId)?.element;
      return element ? [{ tabId: tab.tabId, rect: element.getBoundingClientRect() }] : [];
    });
  }

  // ---- pointer ----

  private onPointerDown(event: PointerEvent): void {
    if (event.button !== 0) return;
    const tab = this.tabOf(event.target);
    if (!tab || this.renaming?.tabId === tab.tabId) return;
    // A press on a tab is never the start of a text selection: left to the browser, dragging the tab over
    // a document would select the text under the pointer and leave it selected.
    event.preventDefault();
    this.byKeyboard = false;
    this.endPress();
    this.press = { tabId: tab.tabId, pointerId: event.pointerId, x: event.clientX, y: event.clientY, dragging: false };
    const view = this.element.ownerDocument.defaultView;
    for (const [name, listener] of Object.entries(this.pressListeners))
      view?.addEventListener(name, listener as EventListener, true);
  }

  /** Forgets the pending press and stops following it. */
  private endPress(): Press | null {
    const press = this.press;
    this.press = null;
    const view = this.element.ownerDocument.defaultView;
    for (const [name, listener] of Object.entries(this.pressListeners))
      view?.removeEventListener(name, listener as EventListener, true);
    this.element.classList.remove("is-dragging");
    return press;
  }

  private onPointerMove(event: PointerEvent): void {
    const press = this.press;
    if (!press || press.pointerId !== event.pointerId) return;
    if (!press.dragging) {
      if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_THRESHOLD_PX) return;
      press.dragging = true;
      try {
        this.list.setPointerCapture(event.pointerId);
      } catch {
        // A pointer that is already gone cannot be captured; the drag ends with its release anyway.
      }
      this.element.classList.add("is-dragging");
      this.host.startDrag(press.tabId, () => this.cancelPress());
    }
    this.host.moveDrag(event.clientX, event.clientY);
  }

  private onPointerUp(event: PointerEvent): void {
    if (!this.press || this.press.pointerId !== event.pointerId) return;
    const press = this.endPress()!;
    if (press.dragging) this.host.endDrag();
    else this.host.activateTab(press.tabId);
  }

  private cancelPress(): void {
    const press = this.endPress();
    if (press?.dragging) this.host.cancelDrag();
  }

  private onAuxClick(event: MouseEvent): void {
    if (event.button !== 1) return;
    const tab = this.tabOf(event.target);
    if (!tab) return;
    event.preventDefault();
    this.host.closeTab(tab.tabId);
  }

  private onDoubleClick(event: MouseEvent): void {
    const title = (event.target as HTMLElement).closest?.(".mp-tab-title");
    const tab = this.tabOf(event.target);
    if (title && tab) this.startRename(tab.tabId);
  }

  private onContextMenu(event: MouseEvent): void {
    const tab = this.tabOf(event.target);
    if (!tab) return;
    takeMenuEvent(event);
    this.host.openTabMenu(tab, event.clientX, event.clientY, this.parts.get(tab.tabId)!.element);
  }

  // ---- keys ----

  private onKey(event: KeyboardEvent): void {
    if (this.renaming || event.isComposing) return;
    const tab = this.tabOf(event.target);
    if (!tab) return;
    const at = this.tabs.indexOf(tab);
    let next: number | null = null;
    if (event.key === "ArrowRight") next = Math.min(at + 1, this.tabs.length - 1);
    else if (event.key === "ArrowLeft") next = Math.max(at - 1, 0);
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = this.tabs.length - 1;
    if (next !== null && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      const target = this.tabs[next]!;
      this.byKeyboard = true;
      this.host.activateTab(target.tabId);
      this.parts.get(target.tabId)?.element.focus();
      return;
    }
    if (event.key === "F2") {
      event.preventDefault();
      this.startRename(tab.tabId);
    } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      const element = this.parts.get(tab.tabId)!.element;
      const box = element.getBoundingClientRect();
      this.host.openTabMenu(tab, box.left + 8, box.bottom, element);
    }
  }

  /** The last move was by keyboard and the focus is in the list. */
  keyboardActive(): boolean {
    return this.byKeyboard && this.list.contains(document.activeElement);
  }

  focusActive(): boolean {
    const active = this.tabs.find((tab) => tab.active) ?? this.tabs[0];
    const element = active ? this.parts.get(active.tabId)?.element : undefined;
    element?.focus();
    return element !== undefined;
  }

  // ---- renaming ----

  startRename(tabId: string): void {
    const tab = this.tabs.find((entry) => entry.tabId === tabId);
    const parts = this.parts.get(tabId);
    if (!tab || !tab.path || !parts || this.renaming) return;
    const input = makeElement("input", {
      class: "mp-rename",
      type: "text",
      spellcheck: "false",
      value: tab.title,
      "aria-label": text("ui.tabstrip.new_name_for_x", { title: tab.title }),
    });
    let done = false;
    const finish = (commit: boolean): void => {
      if (done) return;
      done = true;
      this.renaming = null;
      const name = input.value.trim();
      input.remove();
      parts.title.textContent = tab.title;
      parts.title.hidden = false;
      if (!commit) {
        parts.element.focus();
        return;
      }
      if (name === "" || name === tab.title) return;
      this.host.rename(tabId, name).then(
        () => this.hideError(),
        (error: unknown) => this.showError(tabId, error instanceof Error ? error.message : String(error)),
      );
    };
    input.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter") {
        event.preventDefault();
        finish(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        finish(false);
      }
    });
    input.addEventListener("blur", () => finish(true));
    input.addEventListener("pointerdown", (event) => event.stopPropagation());
    input.addEventListener("dblclick", (event) => event.stopPropagation());
    parts.title.hidden = true;
    parts.title.after(input);
    this.renaming = { tabId, input };
    input.focus();
    input.setSelectionRange(...renameSelection(tab.title));
  }

  private showError(tabId: string, message: string): void {
    const element = this.parts.get(tabId)?.element;
    if (!element) return;
    if (this.errorTimer) clearTimeout(this.errorTimer);
    this.errorTab = tabId;
    this.error.textContent = message;
    this.placeError();
    this.errorTimer = setTimeout(() => this.hideError(), RENAME_ERROR_MS);
  }

  /** The error sits under its tab's left edge, and hides while the tab is scrolled out of sight. */
  private placeError(): void {
    const element = this.errorTab ? this.parts.get(this.errorTab)?.element : undefined;
    if (!element) return;
    const left = element.offsetLeft - this.list.scrollLeft;
    const visible = left + element.offsetWidth > 0 && left < this.list.clientWidth;
    this.error.style.left = `${left + this.list.offsetLeft}px`;
    this.error.hidden = !visible && this.list.clientWidth > 0;
  }

  private hideError(): void {
    if (this.errorTimer) clearTimeout(this.errorTimer);
    this.errorTimer = null;
    this.errorTab = null;
    this.error.hidden = true;
    this.error.textContent = "";
  }

  /** The tab whose rename error shows, for tests and the title bar. */
  get renameErrorTab(): string | null {
    return this.errorTab;
  }

  dispose(): void {
    this.observer?.disconnect();
    this.cancelPress();
    this.hideError();
    this.element.remove();
  }
}
