/**
 * The title bar's menus: the window menu of the drag area and the tab menu. Each is a list of popup menu
 * items built from plain values, so what a menu offers can be checked without opening it.
 */
import type { MenuItem } from "../kit/popup_menu";
import type { ListedTab } from "../state/tabs_model";
import type { PaneSide } from "./tab_strip";
import { text } from "../state/language";
import type { Platform } from "../state/ui_state";

export interface WindowMenuState {
  maximized: boolean;
  fullscreen: boolean;
  hints: { newTab: string | null; reopenClosedTab: string | null };
}

export interface WindowMenuActions {
  newSheet(): void;
  reopenClosedTab(): void;
  windowCommand(action: "minimize" | "maximize" | "restore" | "close"): void;
}

export function windowMenuItems(state: WindowMenuState, actions: WindowMenuActions): MenuItem[] {
  const enlarged = state.maximized || state.fullscreen;
  return [
    { label: text("ui.chrome.new_sheet"), hint: state.hints.newTab, action: () => actions.newSheet() },
    { label: text("ui.editmenu.reopen_closed_tab"), hint: state.hints.reopenClosedTab,
      action: () => actions.reopenClosedTab() },
    "separator",
    { label: text("ui.chrome.minimize"), disabled: state.fullscreen, action: () => actions.windowCommand("minimize") },
    enlarged
      ? { label: text("ui.chrome.restore"), action: () => actions.windowCommand("restore") }
      : { label: text("ui.chrome.maximize"), action: () => actions.windowCommand("maximize") },
    { label: text("ui.chrome.close_window"), hint: "Alt+F4", action: () => actions.windowCommand("close") },
  ];
}

/** A table file (.csv or .tsv) may be shown as a table. */
export function isTablePath(path: string | null): boolean {
  return path !== null && /\.(csv|tsv)$/i.test(path);
}

export interface TabMenuContext {
  tab: ListedTab;
  tabCount: number;
  paneId: string | null;
  hasLayout: boolean;
  renderHtml: boolean | null;
  agent: { canUndo: boolean; canRedo: boolean;
    hints: { undo: string | null; redo: string | null; history: string | null } } | null;
  reopenHint: string | null;
  /** The desktop the editor runs on, whose own words name its file manager. */
  platform?: Platform | null;
  canEdge(side: PaneSide): boolean;
}

/** The tab menu's item that shows the file in the desktop's file manager, named as that desktop names it. */
export function revealLabel(platform: Platform | null | undefined): string {
  if (platform === "windows") return text("ui.chromemodel.reveal_in_explorer");
  if (platform === "macos") return text("ui.chromemodel.reveal_in_finder");
  return text("ui.chromemodel.show_in_file_manager");
}

export interface TabMenuActions {
  rename(): void;
  setViewMode(mode: "markdown" | "plain" | "table"): void;
  toggleRenderHtml(): void;
  split(side: PaneSide): void;
  reveal(): void;
  copyPath(): void;
  undoAgentChange(): void;
  redoAgentChange(): void;
  agentHistory(): void;
  close(): void;
  closeOthers(): void;
  reopenClosedTab(): void;
}

export function agentChangeItems(
  agent: NonNullable<TabMenuContext["agent"]>,
  actions: Pick<TabMenuActions, "undoAgentChange" | "redoAgentChange" | "agentHistory">,
): MenuItem[] {
  return [
    { label: text("ui.editmenu.undo_agent_change"), hint: agent.hints.undo, disabled: !agent.canUndo,
      action: () => actions.undoAgentChange() },
    { label: text("ui.editmenu.redo_agent_change"), hint: agent.hints.redo, disabled: !agent.canRedo,
      action: () => actions.redoAgentChange() },
    { label: text("ui.editmenu.agent_history"), hint: agent.hints.history, action: () => actions.agentHistory() },
  ];
}

export function tabMenuItems(context: TabMenuContext, actions: TabMenuActions): MenuItem[] {
  const { tab } = context;
  const noPath = tab.path === null;
  const tableAllowed = isTablePath(tab.path) && !tab.tooLarge;
  const items: MenuItem[] = [
    { label: text("ui.tabstrip.rename"), disabled: noPath, action: () => actions.rename() },
    "separator",
    { header: text("ui.tabstrip.view_as") },
    { label: text("ui.tabstrip.markdown"), radio: true, checked: tab.mode === "markdown",
      action: () => actions.setViewMode("markdown") },
    { label: text("ui.tabstrip.plain_text"), radio: true, checked: tab.mode === "plain",
      action: () => actions.setViewMode("plain") },
    {
      label: text(tab.tooLarge ? "ui.chromemodel.table_file_too_large" : "ui.chromemodel.table"),
      radio: true,
      checked: tab.mode === "table",
      disabled: !tableAllowed,
      action: () => actions.setViewMode("table"),
    },
  ];
  if (context.renderHtml !== null) {
    items.push({
      label: text("ui.tabstrip.render_html"),
      checked: tab.mode === "markdown" && context.renderHtml,
      disabled: tab.mode !== "markdown",
      action: () => actions.toggleRenderHtml(),
    });
  }
  items.push("separator");
  if (context.hasLayout && context.paneId !== null) {
    const sides: [PaneSide, string][] = [
      ["right", "ui.tabstrip.split_right"], ["left", "ui.tabstrip.split_left"],
      ["top", "ui.tabstrip.split_up"], ["bottom", "ui.tabstrip.split_down"],
    ];
    for (const [side, key] of sides) {
      items.push({ label: text(key), disabled: !context.canEdge(side), action: () => actions.split(side) });
    }
    items.push("separator");
  }
  items.push(
    { label: revealLabel(context.platform), disabled: noPath, action: () => actions.reveal() },
    { label: text("ui.tabstrip.copy_path"), disabled: noPath, action: () => actions.copyPath() },
  );
  if (context.agent) items.push("separator", ...agentChangeItems(context.agent, actions));
  items.push(
    "separator",
    { label: text("ui.tabstrip.close"), action: () => actions.close() },
    { label: text("ui.tabstrip.close_other_tabs"), disabled: context.tabCount < 2,
      action: () => actions.closeOthers() },
    { label: text("ui.editmenu.reopen_closed_tab"), hint: context.reopenHint, action: () => actions.reopenClosedTab() },
  );
  return items;
}

/**
 * Puts text (and HTML when given) on the clipboard: through a one-time copy event first, which every
 * browser allows inside a user action, then the asynchronous clipboard, then the plain text alone.
 */
export async function copyToClipboard(plain: string, html?: string): Promise<void> {
  let done = false;
  const onCopy = (event: ClipboardEvent): void => {
    if (!event.clipboardData) return;
    event.clipboardData.setData("text/plain", plain);
    if (html !== undefined) event.clipboardData.setData("text/html", html);
    event.preventDefault();
    done = true;
  };
  document.addEventListener("copy", onCopy, { capture: true, once: true });
  try {
    document.execCommand("copy");
  } catch {
    // Browsers without the command go on with the clipboard interface below.
  }
  document.removeEventListener("copy", onCopy, { capture: true });
  if (done) return;
  try {
    const items: Record<string, Blob> = { "text/plain": new Blob([plain], { type: "text/plain" }) };
    if (html !== undefined) items["text/html"] = new Blob([html], { type: "text/html" });
    await navigator.clipboard.write([new ClipboardItem(items)]);
  } catch {
    await navigator.clipboard.writeText(plain);
  }
}
