/**
 * The page's mirror of what the shell reports about the host, the window, the tabs, the settings and the
 * updater. Each state message is checked member by member; every change is announced to listeners by topic.
 */
import { isRecord, type JsonObject } from "./json_values";
import { TabsModel, checkTabState } from "./tabs_model";

export type Platform = "windows" | "macos" | "linux";

export interface HostInfo {
  platform: Platform;
  version: string | null;
  fileUrlBase: string | null;
  instance: string | null;
  locale: string | null;
  settingsSections: string[] | null;
  editorMenu: boolean;
  updatedFrom: string | null;
  writeAcks: boolean;
  privacyNoticeSeen?: string;
  /**
   * The shell's own addition: which families of the page's font lists this machine has (true, false, or
   * the name the engine finds the family by when that is not its own).
   */
  fontFamilies: Readonly<Record<string, boolean | string>> | null;
}

export interface ButtonLayout {
  side: "left" | "right";
  buttons: ("minimize" | "maximize" | "close")[];
  style: "windows" | "yaru" | "breeze" | "neutral";
}

export interface WindowInfo {
  maximized: boolean;
  fullscreen: boolean;
  focused: boolean;
  tiled: boolean;
  titleBar: "custom" | "system";
  insetLeft: number;
  buttonLayout: ButtonLayout | null;
  doubleClick: "maximize" | "minimize" | "menu" | "none";
  accentColor: string | null;
  edgeResize: boolean;
}

export type UpdateStateName = "idle" | "checking" | "upToDate" | "available" | "downloading" | "ready" | "error";

export interface UpdateInfo {
  mode: "manual" | "notify" | "automatic" | null;
  state: UpdateStateName;
  current: string | null;
  version: string | null;
  notes: string | null;
  notesDe: string | null;
  progress: number | null;
  error: string | null;
  errorCode: "unreachable" | "noUpdate" | "badSignature" | "failed" | null;
  lastCheck: string | null;
  canInstall: boolean;
  downloadUrl: string | null;
}

export type Topic = "host" | "window" | "tabs" | "settings" | "update" | "command";
export type Listener = (topic: Topic, argument?: unknown) => void;
export type SettingsNormalizer = (raw: JsonObject, host: HostInfo | null) => JsonObject;

/** What the UI state asks of the link to the shell: it marks it usable once the shell has reported the host. */
export interface ShellCalls {
  available: boolean;
  call(method: string, params?: JsonObject): Promise<unknown>;
}

export const DEFAULT_WINDOW: Readonly<WindowInfo> = {
  maximized: false,
  fullscreen: false,
  focused: true,
  tiled: false,
  titleBar: "custom",
  insetLeft: 0,
  buttonLayout: null,
  doubleClick: "maximize",
  accentColor: null,
  edgeResize: false,
};

const MAX_INSET_LEFT = 400;
const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
const UPDATE_STATES = new Set(["idle", "checking", "upToDate", "available", "downloading", "ready", "error"]);

/** More families than the page's font lists name are not read. */
const MAX_FONT_FAMILIES = 64;
const MAX_FONT_NAME = 200;

const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const nonEmptyOrNull = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
function oneOf<T extends string>(value: unknown, choices: readonly T[]): T | null {
  return choices.includes(value as T) ? (value as T) : null;
}

/** A scheme, "://", an authority without "/" and a final "/": the base the local-file URLs are built on. */
export function isFileUrlBase(value: unknown): value is string {
  return typeof value === "string" && /^[a-zA-Z][a-zA-Z0-9+.-]*:\/\/[^/]+\/$/.test(value);
}

export function checkHost(message: JsonObject): HostInfo | null {
  const platform = oneOf(message.platform, ["windows", "macos", "linux"] as const);
  if (!platform) return null;
  const sections = Array.isArray(message.settingsSections)
    ? message.settingsSections.filter((s): s is string => typeof s === "string")
    : null;
  const host: HostInfo = {
    platform,
    version: textOrNull(message.version),
    fileUrlBase: isFileUrlBase(message.fileUrlBase) ? message.fileUrlBase : null,
    instance: nonEmptyOrNull(message.instance),
    locale: nonEmptyOrNull(message.locale),
    settingsSections: sections,
    editorMenu: message.editorMenu === true,
    updatedFrom: nonEmptyOrNull(message.updatedFrom),
    writeAcks: message.writeAcks === true,
    fontFamilies: checkFontFamilies(message.fontFamilies),
  };
  const seen = nonEmptyOrNull(message.privacyNoticeSeen);
  if (seen) host.privacyNoticeSeen = seen;
  return host;
}

/** {family: verdict}: members that are not true, false or a name are left out; none at all is no answer. */
function checkFontFamilies(value: unknown): Record<string, boolean | string> | null {
  if (!isRecord(value)) return null;
  const families: Record<string, boolean | string> = {};
  let count = 0;
  for (const [family, verdict] of Object.entries(value)) {
    const name = typeof verdict === "string" && verdict !== "" && verdict.length <= MAX_FONT_NAME;
    if ((typeof verdict !== "boolean" && !name) || family === "") continue;
    if (++count > MAX_FONT_FAMILIES) break;
    families[family] = verdict as boolean | string;
  }
  return count > 0 ? families : null;
}

function checkButtonLayout(value: unknown): ButtonLayout | null | undefined {
  if (value === null) return null;
  if (!isRecord(value) || !Array.isArray(value.buttons)) return undefined;
  const side = oneOf(value.side, ["left", "right"] as const);
  const style = oneOf(value.style, ["windows", "yaru", "breeze", "neutral"] as const);
  if (!side || !style) return undefined;
  const buttons: ButtonLayout["buttons"] = [];
  for (const button of value.buttons) {
    const name = oneOf(button, ["minimize", "maximize", "close"] as const);
    if (name && !buttons.includes(name)) buttons.push(name);
  }
  return { side, buttons, style };
}

/** Merges a "windowState" onto the current window: a member of the wrong type keeps its current value. */
export function mergeWindowState(current: WindowInfo, message: JsonObject): WindowInfo {
  const next = { ...current };
  for (const key of ["maximized", "fullscreen", "focused", "tiled", "edgeResize"] as const) {
    if (typeof message[key] === "boolean") next[key] = message[key];
  }
  next.titleBar = oneOf(message.titleBar, ["custom", "system"] as const) ?? next.titleBar;
  next.doubleClick = oneOf(message.doubleClick, ["maximize", "minimize", "menu", "none"] as const) ?? next.doubleClick;
  const inset = message.insetLeft;
  if (typeof inset === "number" && Number.isFinite(inset) && inset >= 0)
    next.insetLeft = Math.min(inset, MAX_INSET_LEFT);
  if ("buttonLayout" in message) {
    const layout = checkButtonLayout(message.buttonLayout);
    if (layout !== undefined) next.buttonLayout = layout;
  }
  const accent = message.accentColor;
  if (accent === null || (typeof accent === "string" && HEX_COLOUR.test(accent))) next.accentColor = accent;
  return next;
}

export function checkUpdateState(message: JsonObject): UpdateInfo | null {
  if (typeof message.state !== "string" || !UPDATE_STATES.has(message.state)) return null;
  const progress = message.progress;
  return {
    mode: oneOf(message.mode, ["manual", "notify", "automatic"] as const),
    state: message.state as UpdateStateName,
    current: textOrNull(message.current),
    version: textOrNull(message.version),
    notes: textOrNull(message.notes),
    notesDe: textOrNull(message.notesDe),
    progress: typeof progress === "number" && Number.isFinite(progress) ? Math.min(1, Math.max(0, progress)) : null,
    error: textOrNull(message.error),
    errorCode: oneOf(message.errorCode, ["unreachable", "noUpdate", "badSignature", "failed"] as const),
    lastCheck: textOrNull(message.lastCheck),
    canInstall: message.canInstall !== false,
    downloadUrl: textOrNull(message.downloadUrl),
  };
}

export class UiState {
  host: HostInfo | null = null;
  window: WindowInfo = { ...DEFAULT_WINDOW };
  chromeActive = false;
  readonly tabs = new TabsModel();
  settings: JsonObject | null = null;
  rawSettings: JsonObject | null = null;
  update: UpdateInfo | null = null;
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly root: HTMLElement,
    private readonly shell: ShellCalls,
    private readonly normalizeSettings: SettingsNormalizer,
  ) {}

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(topic: Topic, argument?: unknown): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(topic, argument);
      } catch (error) {
        console.error("[mirelpad] window UI listener failed", error);
      }
    }
  }

  applyHost(message: JsonObject): void {
    const host = checkHost(message);
    if (!host) return;
    this.host = host;
    this.shell.available = true;
    this.root.dataset.platform = host.platform;
    if (this.rawSettings) this.settings = this.normalizeSettings(this.rawSettings, host);
    this.emit("host");
  }

  /** "windows" paths split at "\" and "/"; the others are POSIX paths. */
  pathStyle(): "windows" | "posix" {
    return this.host?.platform === "windows" ? "windows" : "posix";
  }

  applyWindowState(message: JsonObject): void {
    this.window = mergeWindowState(this.window, message);
    this.chromeActive = true;
    const root = this.root;
    root.dataset.titleBar = this.window.titleBar;
    root.toggleAttribute("data-maximized", this.window.maximized);
    root.toggleAttribute("data-fullscreen", this.window.fullscreen);
    root.toggleAttribute("data-tiled", this.window.tiled);
    root.toggleAttribute("data-unfocused", !this.window.focused);
    if (this.window.accentColor) root.style.setProperty("--mp-accent", this.window.accentColor);
    else root.style.removeProperty("--mp-accent");
    this.emit("window");
  }

  applyTabState(message: JsonObject): void {
    // The shell answers every tab change the page made itself (a click on a tab) with the state the page
    // already shows; drawing it again would lay the page out once more before the switch's next frame.
    const before = this.tabs.shownState();
    this.tabs.apply(checkTabState(message));
    if (this.tabs.shownState() !== before) this.emit("tabs");
  }

  /** The tabs model changed on the page (a changed mark, a move): the tab strip renders again. */
  tabsChanged(): void {
    this.emit("tabs");
  }

  applySettingsChanged(message: JsonObject): void {
    const { type: _type, ...raw } = message;
    this.storeSettings(raw);
  }

  /** Keeps a settings snapshot (from "settingsChanged" or the answer of a settings call) and its normal form. */
  storeSettings(snapshot: unknown): void {
    if (!isRecord(snapshot)) return;
    this.rawSettings = snapshot;
    this.settings = this.normalizeSettings(snapshot, this.host);
    this.emit("settings");
  }

  applyUpdateState(message: JsonObject): void {
    const update = checkUpdateState(message);
    if (!update) return;
    this.update = update;
    this.emit("update");
  }

  applyCommand(message: JsonObject): void {
    if (typeof message.action === "string" && message.action !== "") this.emit("command", message.action);
  }

  /** Tells the shell the page's tab order; until it answers, later tab states keep that order. */
  reportTabOrder(): Promise<void> {
    const params = this.tabs.orderSent();
    return this.shell
      .call("tabOrder", { order: params.order, activeTabId: params.activeTabId })
      .then(
        () => undefined,
        (error: unknown) => console.warn("[mirelpad] tabOrder failed", error),
      )
      .finally(() => this.tabs.orderAnswered());
  }
}
