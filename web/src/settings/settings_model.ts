/**
 * The page's settings model: the normaliser that turns the shell's settings snapshot into the values every
 * page part reads, the dialog's sections, the keymap actions and agent permissions the dialog lists, the
 * shortcut checks, the update-mode choices, the title-bar logo rules and the search folding.
 */
import { APP_ACTION_CHORDS, EDITOR_ACTION_CHORDS, chordParts, macChord, normalizePageChord } from "../editing/keymap";
import { isRecord, type JsonObject } from "../bridge/shell_messages";
import type { HostInfo, Platform, UpdateInfo } from "../state/ui_state";
import { text } from "../state/language";

export const COLOR_ELEMENTS = ["links", "headings", "bold", "italic", "highlight", "code", "flash"] as const;
const FLASH_CHOICES = [0, 1, 2, 3, 5];

export interface SectionInfo {
  id: string;
  titleKey: string;
}

export const SETTINGS_SECTIONS: readonly SectionInfo[] = [
  { id: "appearance", titleKey: "settings.model.appearance" },
  { id: "editor", titleKey: "settings.model.editor" },
  { id: "spell", titleKey: "settings.model.spell_check" },
  { id: "files", titleKey: "settings.model.files" },
  { id: "agents", titleKey: "settings.model.agents" },
  { id: "permissions", titleKey: "settings.model.agent_permissions" },
  { id: "keyboard", titleKey: "settings.model.shortcuts" },
  { id: "updates", titleKey: "settings.model.updates" },
  { id: "about", titleKey: "settings.model.about" },
];

export interface KeymapAction {
  action: string;
  chord: string | null;
  labelKey: string;
}

const snake = (name: string): string => name.replace(/([A-Z0-9])/g, "_$1").toLowerCase();

/**
 * The 40 keymap actions in the native table's order with their default chords. Built from the keymap
 * module's two tables, which a test holds equal to the native table, so the dialog has no copy of its own.
 */
export const KEYMAP_ACTIONS: readonly KeymapAction[] = [...APP_ACTION_CHORDS, ...EDITOR_ACTION_CHORDS].map(
  ([action, chord]) => ({ action, chord, labelKey: `settings.model.${snake(action)}` }),
);

/** The default chord of an action on the platform; null for an action without one. */
export function defaultChord(action: string, platform: Platform | null): string | null {
  const chord = KEYMAP_ACTIONS.find((entry) => entry.action === action)?.chord ?? null;
  return chord && platform === "macos" ? macChord(chord) : chord;
}

export interface PermissionInfo {
  id: string;
  command: string;
  group: "Read" | "Edit" | "Navigate" | "Files" | "App";
}

/** The 24 agent permissions in the native table's order (a test holds the two equal). */
export const AGENT_PERMISSIONS: readonly PermissionInfo[] = (
  [
    ["tabs", "tabs", "Read"], ["read", "read", "Read"], ["outline", "outline", "Read"],
    ["selection", "selection", "Read"], ["settings", "settings", "Read"], ["replace", "replace", "Edit"],
    ["insert", "insert", "Edit"], ["setText", "set-text", "Edit"], ["open", "open", "Navigate"],
    ["focus", "focus", "Navigate"], ["scroll", "scroll", "Navigate"], ["select", "select", "Navigate"],
    ["arrange", "open --right", "Navigate"], ["save", "save", "Files"], ["close", "close", "Files"],
    ["rename", "rename", "Files"], ["new", "new", "Files"], ["set", "set", "App"], ["keymap", "set keymap", "App"],
    ["theme", "theme", "App"], ["width", "width", "App"], ["zoom", "zoom", "App"], ["mode", "mode", "App"],
    ["window", "window", "App"],
  ] as const
).map(([id, command, group]) => ({ id, command, group }));

export const PERMISSION_GROUPS = ["Read", "Edit", "Navigate", "Files", "App"] as const;

/** The label keys of the permissions, named after their English labels as the string tables name them. */
const PERMISSION_LABELS: Readonly<Record<string, string>> = {
  tabs: "list_the_open_tabs",
  read: "read_the_text_of_a",
  outline: "read_the_headings",
  selection: "read_the_selection",
  settings: "read_the_settings",
  replace: "replace_text",
  insert: "insert_text",
  setText: "replace_the_whole_text",
  open: "open_files",
  focus: "show_a_tab",
  scroll: "scroll",
  select: "move_the_cursor_or_select",
  arrange: "arrange_panes",
  save: "save_a_tab",
  close: "close_a_tab",
  rename: "rename_a_file",
  new: "make_a_new_sheet",
  set: "change_settings",
  keymap: "change_keyboard_shortcuts",
  theme: "change_the_theme",
  width: "change_the_text_column_width",
  zoom: "change_the_zoom",
  mode: "change_the_view_mode_of",
  window: "show_minimize_or_maximize_the",
};

export const permissionLabelKey = (id: string): string => `settings.model.${PERMISSION_LABELS[id] ?? snake(id)}`;

export interface FileTypeGroup {
  labelKey: string;
  extensions: readonly string[];
  opensAs: "markdown" | "plain" | "table";
}

export const FILE_TYPE_GROUPS: readonly FileTypeGroup[] = [
  { labelKey: "settings.model.markdown", extensions: ["md", "markdown", "mdown", "mkd", "mkdn", "mdx"],
    opensAs: "markdown" },
  { labelKey: "settings.model.text_and_logs", extensions: ["txt", "text", "log"], opensAs: "plain" },
  { labelKey: "settings.model.data_and_config", extensions: ["json", "jsonc", "yaml", "yml", "toml", "ini", "xml"],
    opensAs: "plain" },
  { labelKey: "settings.model.tables", extensions: ["csv", "tsv"], opensAs: "table" },
];

const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const finiteOrNull = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;
const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
function oneOf<T extends string>(value: unknown, choices: readonly T[], fallback: T): T {
  return choices.includes(value as T) ? (value as T) : fallback;
}

/**
 * The settings every page part reads. Members of the second group are present only when the snapshot has
 * the key: a shell without the feature leaves it out, and the dialog hides or greys the row.
 */
export function normalizeSettings(snapshot: unknown, host: HostInfo | null = null): JsonObject {
  const raw: JsonObject = isRecord(snapshot) ? snapshot : {};
  const platform = host?.platform ?? null;
  const given = isRecord(raw.colors) ? raw.colors : {};
  const colors: JsonObject = {};
  for (const element of COLOR_ELEMENTS) colors[element] = textOrNull(given[element]);
  const spell = isRecord(raw.spellcheck) ? raw.spellcheck : {};
  const keymapGiven = isRecord(raw.keymap) ? raw.keymap : {};
  const keymap: JsonObject = {};
  for (const { action } of KEYMAP_ACTIONS) {
    keymap[action] = action in keymapGiven ? textOrNull(keymapGiven[action]) : defaultChord(action, platform);
  }
  const sheet = isRecord(raw.newSheet) ? raw.newSheet : {};
  const out: JsonObject = {
    mode: oneOf(raw.mode, ["light", "dark", "system"] as const, "system"),
    name: textOrNull(raw.name) ?? "blatt",
    colors,
    zoom: finiteOrNull(raw.zoom) ?? 1,
    spellcheck: { enabled: spell.enabled !== false, languages: texts(spell.languages), words: texts(spell.words) },
    contentWidth: finiteOrNull(raw.contentWidth),
    keymap,
    newSheet: {
      location: oneOf(sheet.location, ["ask", "fixedFolder", "currentFolder"] as const, "ask"),
      folder: textOrNull(sheet.folder),
    },
    showLogo: typeof raw.showLogo === "boolean" ? raw.showLogo : null,
  };
  if (typeof raw.systemTitleBar === "boolean") out.systemTitleBar = raw.systemTitleBar;
  if ("updateMode" in raw)
    out.updateMode = ["manual", "notify", "automatic"].includes(raw.updateMode as string) ? raw.updateMode : null;
  if (isRecord(raw.agentPermissions)) {
    const perms = raw.agentPermissions;
    const all: JsonObject = {};
    for (const { id } of AGENT_PERMISSIONS) all[id] = typeof perms[id] === "boolean" ? perms[id] : id !== "keymap";
    out.agentPermissions = all;
  }
  if ("flashSeconds" in raw)
    out.flashSeconds = FLASH_CHOICES.includes(raw.flashSeconds as number) ? raw.flashSeconds : 5;
  for (const key of ["formatToolbar", "renderHtml", "whatsNew"]) if (key in raw) out[key] = raw[key] !== false;
  for (const key of ["lineNumbers", "wordCount"]) if (key in raw) out[key] = raw[key] === true;
  if ("language" in raw) out.language = oneOf(raw.language, ["system", "en", "de"] as const, "system");
  // Members the table does not name (the version, the update summary) pass through for the parts that read them.
  for (const key of ["version", "update"]) if (key in raw) out[key] = raw[key]!;
  return out;
}

export interface UpdateChoice {
  mode: "automatic" | "notify" | "manual";
  labelKey: string;
  helpKey: string;
}

export function updateModeChoices(update: UpdateInfo | null): UpdateChoice[] {
  const canInstall = update?.canInstall !== false;
  const choices: UpdateChoice[] = [
    { mode: "automatic", labelKey: "settings.model.automatically_check_for_updates_online",
      helpKey: "settings.sections.mirelpad_checks_at_start_and" },
    {
      mode: "notify",
      labelKey: "settings.model.notify_me_when_there_is",
      helpKey: canInstall ? "settings.sections.mirelpad_checks_at_start_and_2"
        : "settings.sections.mirelpad_checks_at_start_and_2_noinstall",
    },
    { mode: "manual", labelKey: "settings.model.manually_check_for_updates_online",
      helpKey: "settings.sections.mirelpad_goes_online_only_when" },
  ];
  return canInstall ? choices : choices.slice(1);
}

/** Whether the user has not chosen how to look for updates yet: the settings hold the mode, unset. */
export function asksUpdateMode(settings: JsonObject | null): boolean {
  return settings !== null && "updateMode" in settings && settings.updateMode === null;
}

export function effectiveUpdateMode(mode: unknown, update: UpdateInfo | null): string | null {
  if (typeof mode !== "string") return null;
  return mode === "automatic" && update?.canInstall === false ? "notify" : mode;
}

export type CaptionStyle = "windows" | "yaru" | "breeze" | "neutral" | null;

export function logoRowShown(platform: Platform | null, titleBar: "custom" | "system"): boolean {
  return !(platform === "macos" || (platform === "linux" && titleBar === "system"));
}

export function logoDefault(platform: Platform | null, style: CaptionStyle): boolean {
  if (platform === "windows") return true;
  if (platform === "macos") return false;
  return style !== "yaru";
}

export function logoVisible(
  showLogo: boolean | null,
  platform: Platform | null,
  style: CaptionStyle,
  titleBar: "custom" | "system",
): boolean {
  return logoRowShown(platform, titleBar) ? (showLogo ?? logoDefault(platform, style)) : false;
}

export function zoomPercent(zoom: number): number {
  return Math.min(200, Math.max(50, Math.round((zoom * 100) / 10) * 10));
}

export function widthText(width: number | null): string {
  return width === null ? text("settings.model.full_width") : `${Math.round(width)} px`;
}

export type ChordCheck =
  | { kind: "fixed" }
  | { kind: "same" }
  | { kind: "conflict"; other: string; otherLabel: string }
  | { kind: "ok" };

/** Whether a chord may go to an action: the tab digits stay fixed, and another action's chord conflicts. */
export function chordCheck(keymap: JsonObject, action: string, chord: string,
  platform: Platform | null = null): ChordCheck {
  const normal = normalizePageChord(chord) ?? chord;
  const primary = platform === "macos" ? "cmd" : "ctrl";
  if (new RegExp(`^${primary}\\+[1-9]$`).test(normal)) return { kind: "fixed" };
  const bound = (name: string): string | null => {
    const value = keymap[name];
    return typeof value === "string" ? normalizePageChord(value) : null;
  };
  if (bound(action) === normal) return { kind: "same" };
  const other = KEYMAP_ACTIONS.find((entry) => entry.action !== action && bound(entry.action) === normal);
  return other ? { kind: "conflict", other: other.action, otherLabel: text(other.labelKey) } : { kind: "ok" };
}

/** The actions whose chord differs from their default. */
export function changedActions(keymap: JsonObject, platform: Platform | null = null): string[] {
  return KEYMAP_ACTIONS.filter(({ action }) => {
    const value = keymap[action];
    const current = typeof value === "string" ? normalizePageChord(value) : null;
    return current !== defaultChord(action, platform);
  }).map(({ action }) => action);
}

/** The two search foldings: umlauts written out (ä as ae), and diacritics dropped; ß is ss in both. */
export function searchFoldings(value: string): [string, string] {
  const lower = value.toLowerCase().replace(/[ßẞ]/g, "ss");
  const written = lower.replace(/ä/g, "ae").replace(/ö/g, "oe").replace(/ü/g, "ue");
  const plain = lower.normalize("NFD").replace(/\p{M}/gu, "");
  return [written, plain];
}

/** Every word of the query occurs in the text in one of the two foldings. */
export function textMatches(value: string, query: string): boolean {
  const words = query.trim().split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return false;
  const [written, plain] = searchFoldings(value);
  return words.every((word) => {
    const [w1, w2] = searchFoldings(word);
    return written.includes(w1) || plain.includes(w2);
  });
}

/** A shortcut row matches by its label or its keys. */
export function shortcutMatches(label: string, chord: string | null, query: string,
  platform: Platform | null = null): boolean {
  if (!query.trim()) return true;
  const keys = chord ? [chord, chordParts(chord, platform).join("+"), chordParts(chord, platform).join(" ")].join(" ")
    : "";
  return textMatches(`${label} ${keys}`, query);
}
