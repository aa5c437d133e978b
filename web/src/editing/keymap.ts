/**
 * The page side of the keyboard shortcuts: the default chords, turning a key event into chord text, and
 * deciding whether a chord runs a page action or goes to the shell. The shell owns the keymap; the page
 * follows its "keymap" message and falls back to the defaults below until one arrives.
 */
import { text } from "../state/language";
import type { Platform } from "../state/ui_state";

export interface PageKeymap {
  forward: Set<string>;
  editor: Map<string, string>;
}

export type ResolvedChord = { kind: "editor"; action: string } | { kind: "forward"; chord: string } | null;

/** The shell's actions with their default chords, in the keymap table's order. */
export const APP_ACTION_CHORDS: readonly (readonly [string, string])[] = [
  ["newTab", "ctrl+n"], ["openFiles", "ctrl+o"], ["save", "ctrl+s"], ["saveAs", "ctrl+shift+s"],
  ["closeTab", "ctrl+w"], ["reopenClosedTab", "ctrl+shift+t"], ["nextTab", "ctrl+tab"],
  ["previousTab", "ctrl+shift+tab"], ["settings", "ctrl+comma"], ["zoomIn", "ctrl+plus"],
  ["zoomOut", "ctrl+minus"], ["zoomReset", "ctrl+0"],
];

/** The page's actions with their default chords (null: none), in the keymap table's order. */
export const EDITOR_ACTION_CHORDS: readonly (readonly [string, string | null])[] = [
  ["find", "ctrl+f"], ["findReplace", "ctrl+h"], ["widthNarrower", "ctrl+alt+arrowleft"],
  ["widthWider", "ctrl+alt+arrowright"], ["widthFull", "ctrl+alt+f"], ["undoAgentChange", "ctrl+alt+z"],
  ["redoAgentChange", "ctrl+alt+shift+z"], ["agentHistory", null], ["bold", "ctrl+b"], ["italic", "ctrl+i"],
  ["strikethrough", "ctrl+shift+x"], ["highlight", "ctrl+shift+h"], ["inlineCode", "ctrl+e"], ["link", "ctrl+k"],
  ["heading1", "ctrl+shift+1"], ["heading2", "ctrl+shift+2"], ["heading3", "ctrl+shift+3"],
  ["heading4", "ctrl+shift+4"], ["heading5", "ctrl+shift+5"], ["heading6", "ctrl+shift+6"],
  ["normalText", "ctrl+shift+0"], ["bulletList", "ctrl+shift+8"], ["numberedList", "ctrl+shift+7"],
  ["taskList", "ctrl+shift+9"], ["quote", "ctrl+shift+period"], ["pastePlainText", "ctrl+shift+v"],
  ["toggleLineNumbers", null], ["toggleWordCount", null],
];

const MODIFIER_ORDER = ["ctrl", "cmd", "alt", "shift"] as const;
const MODIFIER_KEYS = new Set([
  "Control", "Alt", "AltGraph", "Shift", "Meta", "OS", "CapsLock", "NumLock", "ScrollLock", "Fn", "Dead",
  "Unidentified",
  "Process",
]);
const KEY_NAMES: Record<string, string> = { "+": "plus", "=": "plus", "-": "minus", ",": "comma", ".": "period",
  " ": "space" };
const ALIASES: Record<string, string> = { control: "ctrl", meta: "cmd", command: "cmd", option: "alt" };

/** The keyboard's platform: macOS chords use Cmd where the others use Ctrl. */
export type KeyPlatform = "macos" | "other";

function joinChord(modifiers: Set<string>, key: string): string {
  return [...MODIFIER_ORDER.filter((m) => modifiers.has(m)), key].join("+");
}

function withKey(event: KeyboardEvent, key: string): KeyboardEvent {
  return { key, code: event.code, ctrlKey: event.ctrlKey, metaKey: event.metaKey, altKey: event.altKey,
    shiftKey: event.shiftKey } as KeyboardEvent;
}

/** The chord text of a key press, or null for a press that makes no chord. */
export function chordOfEvent(event: KeyboardEvent, platform: KeyPlatform = "other"): string | null {
  const mac = platform === "macos";
  if (!mac && event.metaKey) return null;
  // WebKitGTK names Shift+Tab (the keyboard's "left tab") by nothing but its physical key.
  if (event.key === "Unidentified" && event.code === "Tab") return chordOfEvent(withKey(event, "Tab"), platform);
  if (MODIFIER_KEYS.has(event.key)) return null;
  const primary = mac ? event.metaKey : event.ctrlKey;
  let shiftCounts = false;
  let key: string | null = null;
  const code = event.code ?? "";
  if (mac && event.altKey) {
    const letter = /^Key([A-Z])$/.exec(code) ?? /^Digit([0-9])$/.exec(code);
    if (letter) {
      key = letter[1]!.toLowerCase();
      shiftCounts = true;
    }
  }
  if (key === null && event.shiftKey && primary && !event.altKey) {
    const digit = /^Digit([0-9])$/.exec(code);
    if (digit) key = digit[1]!;
    else if (code === "Period") key = "period";
    if (key !== null) shiftCounts = true;
  }
  if (key === null && (code === "NumpadAdd" || code === "NumpadSubtract"))
    key = code === "NumpadAdd" ? "plus" : "minus";
  if (key === null) {
    const name = event.key;
    if (name in KEY_NAMES) {
      key = KEY_NAMES[name]!;
      shiftCounts = name === " ";
    } else if ([...name].length === 1) {
      key = name.toLowerCase();
      shiftCounts = /^[\p{L}\p{N}]$/u.test(name);
    } else {
      key = name.toLowerCase();
      shiftCounts = true;
    }
  }
  const modifiers = new Set<string>();
  if (event.ctrlKey) modifiers.add("ctrl");
  if (mac && event.metaKey) modifiers.add("cmd");
  if (event.altKey) modifiers.add("alt");
  if (event.shiftKey && shiftCounts) modifiers.add("shift");
  return joinChord(modifiers, key);
}

/** Ctrl (Cmd on macOS) and a digit 1-9 alone: the tab chords, always the shell's. */
export function tabChordOfEvent(event: KeyboardEvent, platform: KeyPlatform = "other"): string | null {
  const mac = platform === "macos";
  const primary = mac ? event.metaKey : event.ctrlKey;
  const other = mac ? event.ctrlKey : event.metaKey;
  if (!primary || other || event.altKey || event.shiftKey) return null;
  const digit = /^(?:Digit|Numpad)([1-9])$/.exec(event.code ?? "");
  return digit ? `${mac ? "cmd" : "ctrl"}+${digit[1]}` : null;
}

/** A chord as the user or the shell writes it, in the page's one spelling; null when it names no key. */
export function normalizePageChord(raw: string): string | null {
  const compact = raw.toLowerCase().replace(/\s+/g, "");
  const parts = compact.split("+");
  if (parts.length >= 2 && parts[parts.length - 1] === "" && parts[parts.length - 2] === "") {
    parts.splice(parts.length - 2, 2, "plus");
  }
  const key = parts.pop();
  if (!key) return null;
  const modifiers = new Set(parts.map((part) => ALIASES[part] ?? part));
  return joinChord(modifiers, KEY_NAMES[key] ?? key);
}

/** The macOS form of a default chord. */
export function macChord(chord: string): string {
  if (chord === "ctrl+tab" || chord === "ctrl+shift+tab") return chord;
  if (chord === "ctrl+h") return "cmd+alt+f";
  if (chord === "ctrl+alt+f") return "cmd+alt+w";
  const heading = /^ctrl\+shift\+([0-6])$/.exec(chord);
  if (heading) return `cmd+alt+${heading[1]}`;
  return chord.startsWith("ctrl+") ? `cmd+${chord.slice(5)}` : chord;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The page's keymap from the shell's "keymap" message, or the defaults without one. */
export function pageKeymap(message: unknown, platform: KeyPlatform = "other"): PageKeymap {
  const adjust = (chord: string): string => (platform === "macos" ? macChord(chord) : chord);
  const given = isRecord(message) ? message : null;
  const forwardList = Array.isArray(given?.forward)
    ? given.forward.filter((entry): entry is string => typeof entry === "string")
    : APP_ACTION_CHORDS.map(([, chord]) => adjust(chord));
  const forward = new Set<string>();
  for (const chord of forwardList) {
    const normal = normalizePageChord(chord);
    if (normal) forward.add(normal);
  }
  const overrides = isRecord(given?.editor) ? given.editor : {};
  const editor = new Map<string, string>();
  for (const [action, fallback] of EDITOR_ACTION_CHORDS) {
    const override = overrides[action];
    const chosen = action in overrides ? (typeof override === "string" ? override : null)
      : fallback && adjust(fallback);
    const normal = chosen ? normalizePageChord(chosen) : null;
    if (normal) editor.set(normal, action);
  }
  return { forward, editor };
}

/** What a key press does: a page action, a chord for the shell, or nothing. */
export function resolveChord(event: KeyboardEvent, keymap: PageKeymap,
  platform: KeyPlatform = "other"): ResolvedChord {
  const tab = tabChordOfEvent(event, platform);
  if (tab) return { kind: "forward", chord: tab };
  const chord = chordOfEvent(event, platform);
  if (!chord) return null;
  const action = keymap.editor.get(chord);
  if (action) return { kind: "editor", action };
  return keymap.forward.has(chord) ? { kind: "forward", chord } : null;
}

/** Whether a chord is pressed without Ctrl, Alt or Cmd: bound to an action, it takes a key that types or moves. */
export function chordWithoutModifier(chord: string): boolean {
  const normal = normalizePageChord(chord);
  if (!normal) return false;
  const modifiers = normal.split("+").slice(0, -1);
  return !modifiers.some((part) => part === "ctrl" || part === "alt" || part === "cmd");
}

const keymapsWithPlainChords = new WeakMap<object, boolean>();

/**
 * Whether the shell's keymap message or the settings' keymap binds a chord without Ctrl, Alt or Cmd. Each
 * is asked once: both are replaced, never changed, when the user binds another chord.
 */
export function bindsChordWithoutModifier(message: unknown, settingsKeymap: unknown): boolean {
  const binds = (given: unknown, chords: (value: object) => Iterable<string>): boolean => {
    if (given === null || typeof given !== "object") return false;
    let known = keymapsWithPlainChords.get(given);
    if (known === undefined) {
      known = [...chords(given)].some(chordWithoutModifier);
      keymapsWithPlainChords.set(given, known);
    }
    return known;
  };
  const pageChords = (value: object): Iterable<string> => {
    const keymap = pageKeymap(value);
    return [...keymap.forward, ...keymap.editor.keys()];
  };
  const settingsChords = (value: object): Iterable<string> =>
    Object.values(value).filter((chord): chord is string => typeof chord === "string");
  // Without a message the page keeps to the defaults, which all have a modifier.
  return binds(message, pageChords) || binds(settingsKeymap, settingsChords);
}

const PART_KEYS: Record<string, string> = {
  space: "settings.model.space",
  tab: "settings.model.tab",
  enter: "settings.model.enter",
  escape: "settings.model.esc",
  backspace: "settings.model.backspace",
  delete: "settings.model.delete",
  arrowleft: "settings.model.left",
  arrowright: "settings.model.right",
  arrowup: "keys.up",
  arrowdown: "settings.model.down",
  pageup: "settings.model.page_up",
  pagedown: "settings.model.page_down",
  home: "settings.model.home",
  end: "settings.model.end",
  insert: "settings.model.insert",
};
const PART_SIGNS: Record<string, string> = { plus: "+", minus: "-", comma: ",", period: "." };

/** The key names of a chord, as the keyboard shows them, in the interface's language. */
export function chordParts(chord: string, platform: Platform | KeyPlatform | null = null): string[] {
  const parts = chord.split("+");
  if (parts.length > 1 && parts[parts.length - 1] === "") parts.splice(parts.length - 2, 2, "+");
  const mac = platform === "macos";
  return parts.map((part) => {
    if (mac && part === "alt") return "Option";
    if (mac && part === "ctrl") return "Ctrl";
    if (mac && part === "cmd") return "Cmd";
    if (["ctrl", "alt", "shift", "cmd"].includes(part)) return text(`keys.${part}`);
    if (part in PART_SIGNS) return PART_SIGNS[part]!;
    if (part in PART_KEYS) return text(PART_KEYS[part]!);
    if (/^f([1-9]|1[0-2])$/.test(part)) return part.toUpperCase();
    return [...part].length === 1 ? part.toUpperCase() : part;
  });
}

/** A chord as a menu shows it: "ctrl+shift+t" becomes "Ctrl+Shift+T" ("Strg+Umschalt+T" in German). */
export function chordLabel(chord: string | null | undefined, platform: Platform | KeyPlatform | null = null): string
  | null {
  return chord ? chordParts(chord, platform).join("+") : null;
}
