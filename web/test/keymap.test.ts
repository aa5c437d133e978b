import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  APP_ACTION_CHORDS,
  EDITOR_ACTION_CHORDS,
  bindsChordWithoutModifier,
  chordLabel,
  chordOfEvent,
  normalizePageChord,
  pageKeymap,
  resolveChord,
} from "../src/editing/keymap";
import { setLanguage } from "../src/state/language";

type Keys = Partial<Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">>;
const press = (keys: Keys): KeyboardEvent =>
  ({ key: "", code: "", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...keys }) as KeyboardEvent;

describe("chordOfEvent", () => {
  it.each<[Keys, string | null]>([
    [{ key: "/", code: "Digit7", ctrlKey: true, shiftKey: true }, "ctrl+shift+7"],
    [{ key: "=", code: "Equal", ctrlKey: true }, "ctrl+plus"],
    [{ key: "+", code: "Equal", ctrlKey: true, shiftKey: true }, "ctrl+plus"],
    [{ key: "+", code: "NumpadAdd", ctrlKey: true, shiftKey: true }, "ctrl+plus"],
    [{ key: "Tab", code: "Tab", ctrlKey: true, shiftKey: true }, "ctrl+shift+tab"],
    [{ key: "Unidentified", code: "Tab", ctrlKey: true, shiftKey: true }, "ctrl+shift+tab"],
    [{ key: "T", code: "KeyT", ctrlKey: true, shiftKey: true }, "ctrl+shift+t"],
    [{ key: ">", code: "Period", ctrlKey: true, shiftKey: true }, "ctrl+shift+period"],
    [{ key: " ", code: "Space", ctrlKey: true, shiftKey: true }, "ctrl+shift+space"],
    [{ key: "ArrowLeft", code: "ArrowLeft", ctrlKey: true, altKey: true }, "ctrl+alt+arrowleft"],
    [{ key: "Control", code: "ControlLeft", ctrlKey: true }, null],
    [{ key: "w", code: "KeyW", metaKey: true }, null],
  ])("%j gives %s", (keys, chord) => {
    expect(chordOfEvent(press(keys))).toBe(chord);
  });

  it("reads macOS chords from the physical key while Alt changes the character", () => {
    expect(chordOfEvent(press({ key: "ƒ", code: "KeyF", metaKey: true, altKey: true }), "macos")).toBe("cmd+alt+f");
  });
});

describe("normalizePageChord", () => {
  it.each([
    ["Control + Shift + T", "ctrl+shift+t"],
    ["shift+ctrl+=", "ctrl+shift+plus"],
    ["Ctrl++", "ctrl+plus"],
    ["option+command+w", "cmd+alt+w"],
    ["ctrl+", null],
  ])("%s", (raw, chord) => {
    expect(normalizePageChord(raw)).toBe(chord);
  });
});

describe("pageKeymap and resolveChord", () => {
  it("lets the later action win a shared chord, and forwards the tab chords whatever the editor map says", () => {
    const keymap = pageKeymap({ forward: ["ctrl+w"], editor: { italic: "ctrl+b", find: "ctrl+3" } });
    expect(resolveChord(press({ key: "b", code: "KeyB", ctrlKey: true }), keymap)).toEqual({ kind: "editor",
      action: "italic" });
    expect(resolveChord(press({ key: "3", code: "Digit3", ctrlKey: true }), keymap)).toEqual({ kind: "forward",
      chord: "ctrl+3" });
    expect(resolveChord(press({ key: "w", code: "KeyW", ctrlKey: true }), keymap)).toEqual({ kind: "forward",
      chord: "ctrl+w" });
    expect(resolveChord(press({ key: "n", code: "KeyN", ctrlKey: true }), keymap)).toBeNull();
  });

  it("uses the defaults without a message, a null binding removes the chord, and macOS gets its own", () => {
    const defaults = pageKeymap(null);
    expect(defaults.forward.has("ctrl+shift+t")).toBe(true);
    expect(defaults.editor.get("ctrl+alt+z")).toBe("undoAgentChange");
    expect(pageKeymap({ editor: { bold: null } }).editor.has("ctrl+b")).toBe(false);
    const mac = pageKeymap(null, "macos");
    expect(mac.editor.get("cmd+alt+f")).toBe("findReplace");
    expect(mac.editor.get("cmd+alt+1")).toBe("heading1");
    expect(mac.forward.has("ctrl+tab") && mac.forward.has("cmd+w")).toBe(true);
  });

  it("shows chords as menus write them, with the key names of the interface's language", () => {
    expect(chordLabel("ctrl+shift+t")).toBe("Ctrl+Shift+T");
    expect(chordLabel("ctrl+alt+arrowleft")).toBe("Ctrl+Alt+Left");
    expect(chordLabel("cmd+alt+comma", "macos")).toBe("Cmd+Option+,");
    setLanguage("de");
    try {
      expect(chordLabel("ctrl+shift+t")).toBe("Strg+Umschalt+T");
      expect(chordLabel("ctrl+comma")).toBe("Strg+,");
      expect(chordLabel("ctrl+alt+arrowup")).toBe("Strg+Alt+Oben");
    } finally {
      setLanguage("en");
    }
  });
});

describe("bindsChordWithoutModifier", () => {
  it.each<[string, unknown, unknown, boolean]>([
    ["the defaults", null, undefined, false],
    ["a message of chords with Ctrl, Alt or Cmd", { forward: ["ctrl+s", "cmd+w"], editor: { bold: "alt+b" } }, null,
      false],
    ["a forwarded letter", { forward: ["ctrl+s", "q"] }, null, true],
    ["a page action on Shift and a letter", { editor: { bold: "Shift+B" } }, null, true],
    ["a page action on the space bar", { editor: { find: "space" } }, null, true],
    ["a forwarded function key", { forward: ["F5"] }, null, true],
    ["the settings' keymap binding a letter", null, { nextTab: "n", save: "ctrl+s" }, true],
    ["the settings' keymap unbinding an action", null, { nextTab: null, save: "ctrl+s" }, false],
  ])("%s", (_name, message, settingsKeymap, expected) => {
    expect(bindsChordWithoutModifier(message, settingsKeymap)).toBe(expected);
  });
});

describe("the default chords", () => {
  it("are the native keymap table's, action for action", () => {
    const header = readFileSync(fileURLToPath(new URL("../../native/core/keymap.hpp", import.meta.url)), "utf8");
    const rows = [...header.matchAll(/\{"(\w+)", "[^"]*", (?:"([^"]+)"|std::nullopt), KeymapScope::(App|Editor)\}/g)];
    const native = rows.map(([, action, chord, scope]) => [scope, action, chord ?? null]);
    const page = [
      ...APP_ACTION_CHORDS.map(([action, chord]) => ["App", action, chord]),
      ...EDITOR_ACTION_CHORDS.map(([action, chord]) => ["Editor", action, chord]),
    ];
    expect(native).toHaveLength(40);
    expect(page).toEqual(native);
  });
});
