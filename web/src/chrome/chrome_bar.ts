/**
 * The title bar the page draws in place of the system's: the logo, a bar per pane along the top edge (its
 * tab strip, its new-sheet button and a drag area), the settings button and the window buttons in the
 * desktop's order and look. The strips belong to the panes view, which lines the bars up with the panes.
 * The shell does the window work (moving, resizing, maximizing) on the shell calls made here; the press
 * that starts a move is still down when the call arrives, so the window manager takes the drag over from it.
 */
import "./chrome.css";
import { makeElement, makeIcon } from "../kit/dom_kit";
import { PopupMenu, closePopup, takeMenuEvent } from "../kit/popup_menu";
import type { PanesView, PaneChrome } from "./panes_view";
import { tabMenuItems, windowMenuItems } from "./menus";
import type { ListedTab } from "../state/tabs_model";
import { paneOfTab } from "../state/pane_layout";
import type { Platform, UiState, Topic } from "../state/ui_state";
import type { JsonObject } from "../bridge/shell_messages";
import type { ShellCallOptions } from "../bridge/shell_call";
import { chordLabel } from "../editing/keymap";
import { text } from "../state/language";
import { logoVisible } from "../settings/settings_model";

export type WindowAction = "minimize" | "maximize" | "restore" | "close";
type ShellCall = (method: string, params?: JsonObject, options?: ShellCallOptions) => Promise<unknown>;

export interface ChromeDeps {
  root: HTMLElement;
  ui: UiState;
  shellCall: ShellCall;
  /** The chord of a shell or page action, as the keymap has it now. */
  chordOf: (action: string) => string | null;
  /** Gives the keyboard focus back to the active document. */
  focusEditor: () => void;
  /** The agent-change state and commands of a tab's document, when it has one. */
  agent?: (tabId: string) => { canUndo: boolean; canRedo: boolean; run: (action: string) => void } | null;
  copyText?: (text: string) => void;
  /** Opens or closes the settings dialog; null until the page has one. */
  toggleSettings?: (() => void) | null;
  /** The tab's own render-HTML choice as its document shows it, with its switch; null without a document. */
  renderHtml?: (tabId: string) => { on: boolean; toggle: () => void } | null;
  /** The panes, whose strips the title bar carries for the panes along the top edge. */
  panes: PanesView;
}

const LOGO_PATH = "M3 12.5V3.5l5 5 5-5v9";
const GEAR_PATH =
  "M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4";
const BUTTON_PATHS: Record<string, string> = {
  minimize: "M3.5 8h9",
  maximize: "M4 4h8v8H4z",
  restore: "M5.5 5.5h6v6h-6zM7.5 5.5v-2h5v5h-1",
  close: "M4 4l8 8m0-8l-8 8",
};
/** The update states in which the settings button carries its mark: there is a new version to get. */
const UPDATE_MARK_STATES: ReadonlySet<string> = new Set(["available", "downloading", "ready"]);
const EDGES = ["n", "ne", "e", "se", "s", "sw", "w", "nw"] as const;
const DOUBLE_CLICK_GAP_MS = 600;
const DIGIT_CODE = /^(?:Digit|Numpad)([1-9])$/;

export class ChromeBar implements PaneChrome {
  readonly element: HTMLElement;
  private readonly logo: HTMLElement;
  private readonly row: HTMLElement;
  private readonly settingsButton: HTMLButtonElement;
  private readonly buttons: HTMLElement;
  private readonly edges: HTMLElement;
  private readonly dragHandlers: Record<string, (event: never) => void>;
  /** The bar of each pane in the row, kept across renders so that the strips in them keep their state. */
  private readonly bars = new Map<string, HTMLElement>();
  private mounted = false;
  private lastToggle = -Infinity;
  blockTabs = false;

  constructor(private readonly deps: ChromeDeps) {
    const dragHandlers = {
      mousedown: (event: MouseEvent) => this.onDragPress(event),
      pointerdown: (event: PointerEvent) => {
        if (event.pointerType !== "mouse") this.onDragPress(event);
      },
      dblclick: () => this.toggleMaximize(),
      contextmenu: (event: MouseEvent) => this.openWindowMenu(event),
    };
    this.dragHandlers = dragHandlers;
    this.logo = makeElement("div", { class: "mp-logo", "aria-hidden": "true", on: dragHandlers },
      makeIcon(LOGO_PATH, 16));
    this.row = makeElement("div", { class: "mp-titlebar-row mp-bars" });
    this.settingsButton = makeElement("button", {
      class: "mp-settings-button mp-cog",
      type: "button",
      on: { click: () => this.deps.toggleSettings?.() },
    }, makeIcon(GEAR_PATH));
    this.buttons = makeElement("div", { class: "mp-window-buttons" });
    this.edges = makeElement("div", { class: "mp-resize-edges", hidden: true },
      EDGES.map((edge) => makeElement("div", {
        class: `mp-resize-edge mp-resize-${edge}`,
        "data-edge": edge,
        on: { pointerdown: (event: PointerEvent) => this.onEdgePress(event, edge) },
      })));
    // Focusable so that F6 can move the keyboard here; the focus goes on to the active tab.
    this.element = makeElement("header", {
      class: "mp-titlebar",
      tabindex: -1,
      on: {
        keydown: (event: KeyboardEvent) => this.onBarKey(event),
        focus: () => this.focusInBar(),
      },
    }, this.logo, this.row, this.settingsButton, this.buttons);
    deps.ui.subscribe((topic) => this.onTopic(topic));
    deps.panes.connectChrome(this);
  }

  private onTopic(topic: Topic): void {
    if (topic === "command") return;
    if (!this.deps.ui.chromeActive) return;
    this.render();
  }

  /** Builds the bar from the UI state; the first render mounts it at the top of the page. */
  render(): void {
    const { ui, root } = this.deps;
    if (!this.mounted) {
      root.prepend(this.element);
      root.append(this.edges);
      this.mounted = true;
    }
    const focused = document.activeElement;
    const hadFocus = focused instanceof HTMLElement && this.element.contains(focused);
    // A row that stands as it was is left alone: taking the strips' scroll places lays the page out, which
    // right after a tab switch means laying out the document that has just come into view.
    if (!this.deps.panes.rowAttached(this.deps.panes.rowPanes().map((pane) => pane.id))) {
      const restoreScroll = this.deps.panes.keepStripScroll();
      this.renderBars();
      restoreScroll();
    }
    this.renderButtons();
    this.renderSettingsButton();
    const win = ui.window;
    const showLogo = typeof ui.settings?.showLogo === "boolean" ? ui.settings.showLogo : null;
    this.logo.title = text("ui.chrome.mirelpad");
    this.logo.hidden = !logoVisible(showLogo, ui.host?.platform ?? null, win.buttonLayout?.style ?? null,
      win.titleBar);
    this.edges.hidden = !win.edgeResize || win.maximized || win.fullscreen;
    if (hadFocus && document.activeElement !== focused) {
      if (focused.isConnected && this.element.contains(focused)) focused.focus();
      else this.focusInBar();
    }
  }

  /** One bar per pane of the row, in the row's order; the panes view fills and sizes them. */
  private renderBars(): void {
    const panes = this.deps.panes;
    const ids = panes.rowPanes().map((pane) => pane.id);
    for (const id of [...this.bars.keys()]) if (!ids.includes(id)) this.bars.delete(id);
    const bars = new Map<string, HTMLElement>();
    for (const id of ids) {
      const bar = this.bars.get(id) ??
        makeElement("div", { class: "mp-bar", "data-pane": id },
          makeElement("div", { class: "mp-drag mp-drag-area", "data-drag": "true", on: this.dragHandlers }));
      this.bars.set(id, bar);
      bars.set(id, bar);
    }
    const wanted = [...bars.values()];
    const current = [...this.row.children].filter((child) => child.classList.contains("mp-bar"));
    if (current.length !== wanted.length || current.some((child, i) => child !== wanted[i])) {
      for (const child of current) if (!wanted.includes(child as HTMLElement)) child.remove();
      wanted.forEach((bar, i) => {
        const at = [...this.row.children].filter((child) => child.classList.contains("mp-bar"))[i];
        if (at !== bar) this.row.insertBefore(bar, at ?? null);
      });
    }
    panes.attachRow(this.element, this.row, bars);
  }

  /**
   * Where the keyboard lands when it moves to the tabs: the focused pane's active tab, also when that pane's
   * strip sits in its own bar below the top row; else a strip of the title bar, else a button.
   */
  private focusInBar(): void {
    const panes = this.deps.panes;
    const focusedStrip = panes.focusedStrip();
    if (focusedStrip?.element.isConnected && focusedStrip.focusActive()) return;
    for (const id of this.bars.keys()) {
      const strip = panes.strip(id);
      if (strip && this.element.contains(strip.element) && strip.focusActive()) return;
    }
    const button = this.row.querySelector<HTMLElement>(".mp-new") ?? this.settingsButton;
    button.focus();
  }

  /** The widths of the title bar's parts left and right of the bars, which the outer panes must leave room for. */
  rowReserve(): { left: number; right: number } {
    if (!this.mounted || !this.deps.ui.chromeActive) return { left: 0, right: 0 };
    const bar = this.element.getBoundingClientRect();
    const area = this.row.getBoundingClientRect();
    if (bar.width === 0) return { left: 0, right: 0 };
    return { left: Math.max(0, area.left - bar.left), right: Math.max(0, bar.right - area.right) };
  }

  onRowChange(): void {
    if (this.mounted && this.deps.ui.chromeActive) this.render();
  }

  private renderButtons(): void {
    const win = this.deps.ui.window;
    const layout = win.buttonLayout ?? { side: "right", buttons: ["minimize", "maximize", "close"], style: "windows" };
    this.element.dataset.side = layout.side;
    this.element.dataset.style = layout.style;
    const enlarged = win.maximized || win.fullscreen;
    const wanted = layout.buttons.map((name) => (name === "maximize" && enlarged ? "restore" : name)).join(" ");
    if (this.buttons.dataset.buttons === wanted) return;
    this.buttons.dataset.buttons = wanted;
    this.buttons.replaceChildren(
      ...layout.buttons.map((name) => {
        const shown = name === "maximize" && enlarged ? "restore" : name;
        const label = text(`ui.controls.${shown}`);
        return makeElement("button", {
          class: `mp-winbtn mp-winbtn-${name}`,
          type: "button",
          tabindex: -1,
          "aria-label": label,
          title: label,
          "data-button": name,
          on: {
            click: () => this.windowCommand(shown as WindowAction),
            mousedown: (event: MouseEvent) => event.stopPropagation(),
          },
        }, makeIcon(BUTTON_PATHS[shown]!, 16));
      }),
    );
    if (layout.side === "left") this.element.prepend(this.buttons);
    else this.element.append(this.buttons);
  }

  private platform(): Platform | null {
    return this.deps.ui.host?.platform ?? null;
  }

  private renderSettingsButton(): void {
    const available = typeof this.deps.toggleSettings === "function";
    this.settingsButton.disabled = !available || this.blockTabs;
    const hint = chordLabel(this.deps.chordOf("settings"), this.platform());
    const updating = UPDATE_MARK_STATES.has(this.deps.ui.update?.state ?? "");
    const label = text(updating ? "ui.chrome.settings_an_update_is_available" : "ui.chrome.settings");
    // Named at every render: the button is made before the page knows its language.
    this.settingsButton.setAttribute("aria-label", label);
    this.settingsButton.title = hint ? `${label} (${hint})` : label;
    const dot = this.settingsButton.querySelector(".mp-cog-dot");
    if (updating && !dot)
      this.settingsButton.append(makeElement("span", { class: "mp-cog-dot", "aria-hidden": "true" }));
    else if (!updating) dot?.remove();
  }

  // ---- window commands ----

  windowCommand(action: WindowAction | "startDrag"): void {
    this.deps.shellCall("windowCommand", { action }, action === "close" ? { timeoutMs: 0 } : undefined).catch(
      (error: unknown) => {
        if (action !== "startDrag") console.warn("[mirelpad] windowCommand failed", error);
      },
    );
  }

  toggleMaximize(): void {
    const now = performance.now();
    if (now - this.lastToggle < DOUBLE_CLICK_GAP_MS) return;
    this.lastToggle = now;
    const win = this.deps.ui.window;
    this.windowCommand(win.maximized || win.fullscreen ? "restore" : "maximize");
  }

  private onDragPress(event: MouseEvent): void {
    if (event.button !== 0) return;
    event.preventDefault();
    closePopup();
    // The second press of a double-click toggles at once: the window manager's move drag can swallow the
    // release, and with it the browser's own double-click.
    if (event.detail >= 2) {
      this.toggleMaximize();
      return;
    }
    this.windowCommand("startDrag");
  }

  private onEdgePress(event: PointerEvent, edge: string): void {
    if (event.button !== 0) return;
    event.preventDefault();
    this.deps.shellCall("windowCommand", { action: "startResize", edge }).catch((error: unknown) =>
      console.warn("[mirelpad] windowCommand failed", error)
    );
  }

  private openWindowMenu(event: MouseEvent): void {
    takeMenuEvent(event);
    const win = this.deps.ui.window;
    const items = windowMenuItems(
      {
        maximized: win.maximized,
        fullscreen: win.fullscreen,
        hints: { newTab: chordLabel(this.deps.chordOf("newTab"), this.platform()),
          reopenClosedTab: chordLabel(this.deps.chordOf("reopenClosedTab"), this.platform()) },
      },
      {
        newSheet: () => this.newSheetCommand(),
        reopenClosedTab: () => this.reopenClosedTab(),
        windowCommand: (action) => this.windowCommand(action),
      },
    );
    new PopupMenu(items, event.clientX, event.clientY, { label: text("ui.menu.window") });
  }

  newSheetCommand(): void {
    this.deps.shellCall("new").catch((error: unknown) => console.warn("[mirelpad] new failed", error));
  }

  reopenClosedTab(): void {
    this.deps.shellCall("reopenClosedTab").catch((error: unknown) =>
      console.warn("[mirelpad] reopenClosedTab failed", error)
    );
  }

  // ---- keys ----

  private onBarKey(event: KeyboardEvent): void {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    if ((event.target as HTMLElement).classList?.contains("mp-rename")) return;
    event.preventDefault();
    this.deps.focusEditor();
  }

  /** The title bar's own chords, run before the keymap: Ctrl+1..9, next and previous tab, settings. */
  handleKey(event: KeyboardEvent, chord: string | null): boolean {
    if (!this.deps.ui.chromeActive || event.isComposing) return false;
    const digit = DIGIT_CODE.exec(event.code ?? "");
    if (digit && event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey) {
      const order = this.deps.ui.tabs.order;
      const n = Number(digit[1]);
      const target = n === 9 ? order[order.length - 1] : order[n - 1];
      if (target) this.activateTab(target);
      return true;
    }
    if (chord === null) return false;
    if (chord === this.deps.chordOf("nextTab") || chord === this.deps.chordOf("previousTab")) {
      const step = chord === this.deps.chordOf("nextTab") ? 1 : -1;
      const target = this.deps.ui.tabs.neighbor(step);
      if (target) this.activateTab(target);
      return true;
    }
    if (chord === this.deps.chordOf("settings") && this.deps.toggleSettings) {
      this.deps.toggleSettings();
      return true;
    }
    return false;
  }

  /** Whether the element lies in the title bar or in a pane's own bar. */
  contains(element: Node | null): boolean {
    return element !== null && (this.element.contains(element) || this.deps.panes.barContains(element));
  }

  keyboardActive(): boolean {
    return this.deps.panes.keyboardActive();
  }

  focusStrip(): boolean {
    return this.deps.panes.focusedStrip()?.focusActive() ?? false;
  }

  // ---- the strip's host ----

  activateTab(tabId: string): void {
    const { ui } = this.deps;
    ui.tabs.clearChanged(tabId);
    // The shell's answer focuses the editor, which must not take the focus from a rename starting on the
    // tab that already shows.
    if (!ui.tabs.activate(tabId)) return;
    // Sent first: the shell's answer is on its way while the page draws the switch.
    this.deps.shellCall("focusTab", { tabId }).catch((error: unknown) =>
      console.warn("[mirelpad] focusTab failed", error)
    );
    ui.tabsChanged();
  }

  closeTab(tabId: string): void {
    this.deps.shellCall("closeTab", { tabId }).catch((error: unknown) =>
      console.warn("[mirelpad] closeTab failed", error)
    );
  }

  rename(tabId: string, name: string): Promise<void> {
    return this.deps.shellCall("rename", { tabId, name }).then(() => undefined);
  }

  openTabMenu(tab: ListedTab, x: number, y: number, returnFocus: HTMLElement): void {
    const { ui, shellCall } = this.deps;
    const agent = this.deps.agent?.(tab.tabId) ?? null;
    const hint = (action: string): string | null => chordLabel(this.deps.chordOf(action), this.platform());
    const panes = this.deps.panes;
    const paneId = paneOfTab(ui.tabs.tree(), tab.tabId)?.id ?? null;
    const html = this.deps.renderHtml?.(tab.tabId) ?? null;
    const items = tabMenuItems(
      {
        tab,
        tabCount: ui.tabs.size(),
        paneId,
        hasLayout: ui.tabs.hasLayout(),
        renderHtml: html ? html.on : null,
        agent: agent && {
          canUndo: agent.canUndo,
          canRedo: agent.canRedo,
          hints: { undo: hint("undoAgentChange"), redo: hint("redoAgentChange"), history: hint("agentHistory") },
        },
        reopenHint: hint("reopenClosedTab"),
        platform: this.platform(),
        canEdge: (side) => (paneId !== null ? panes.canEdge(tab.tabId, paneId, side) : false),
      },
      {
        rename: () => (paneId !== null ? panes.strip(paneId)?.startRename(tab.tabId) : undefined),
        setViewMode: (mode) =>
          void shellCall("setViewMode", { tabId: tab.tabId, mode }).catch((error: unknown) =>
            console.warn("[mirelpad] setViewMode failed", error)
          ),
        toggleRenderHtml: () => html?.toggle(),
        split: (side) => panes.splitTab(tab.tabId, side),
        reveal: () => void shellCall("revealInFolder", { tabId: tab.tabId }).catch(() => {}),
        copyPath: () => {
          if (tab.path) this.deps.copyText?.(tab.path);
        },
        undoAgentChange: () => agent?.run("undoAgentChange"),
        redoAgentChange: () => agent?.run("redoAgentChange"),
        agentHistory: () => agent?.run("agentHistory"),
        close: () => this.closeTab(tab.tabId),
        closeOthers: () => void shellCall("closeOtherTabs", { tabId: tab.tabId }).catch(() => {}),
        reopenClosedTab: () => this.reopenClosedTab(),
      },
    );
    new PopupMenu(items, x, y, { label: tab.title, returnFocus });
  }

  /** A hover or press on the maximize button that the shell reports (snap layouts on Windows). */
  captionHover(message: JsonObject): void {
    if (message.button !== undefined && message.button !== "maximize") return;
    const button = this.buttons.querySelector(".mp-winbtn-maximize");
    button?.classList.toggle("is-hover", message.hover === true);
    button?.classList.toggle("is-pressed", message.pressed === true);
  }
}
