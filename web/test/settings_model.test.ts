import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  AGENT_PERMISSIONS,
  KEYMAP_ACTIONS,
  chordCheck,
  changedActions,
  effectiveUpdateMode,
  logoVisible,
  normalizeSettings,
  permissionLabelKey,
  textMatches,
  updateModeChoices,
  zoomPercent,
} from "../src/settings/settings_model";
import { chordParts } from "../src/editing/keymap";
import { SEARCH_KEYWORDS } from "../src/settings/settings_rows";
import { checkUpdateState } from "../src/state/ui_state";
import en from "../src/i18n/en.json";
import de from "../src/i18n/de.json";

const native = (file: string): string =>
  readFileSync(fileURLToPath(new URL(`../../native/core/${file}`, import.meta.url)), "utf8");
const tables = { en: en as Record<string, string>, de: de as Record<string, string> };

describe("normalizeSettings", () => {
  it("fills the always-present members and leaves out the keys a shell does not send", () => {
    const normal = normalizeSettings("not an object");
    expect(normal).toMatchObject({ mode: "system", name: "blatt", zoom: 1, contentWidth: null, showLogo: null });
    expect(normal.spellcheck).toEqual({ enabled: true, languages: [], words: [] });
    expect(normal.newSheet).toEqual({ location: "ask", folder: null });
    expect((normal.keymap as Record<string, unknown>).closeTab).toBe("ctrl+w");
    for (const key of ["updateMode", "agentPermissions", "flashSeconds", "lineNumbers", "language", "systemTitleBar",
      "whatsNew"]) {
      expect(normal).not.toHaveProperty(key);
    }
  });

  it("reads each optional member by its own rule", () => {
    const normal = normalizeSettings({
      mode: "sepia",
      zoom: Number.NaN,
      spellcheck: { enabled: 0, languages: ["de-DE", 3], words: "x" },
      keymap: { find: "ctrl+w", closeTab: null, save: 7 },
      updateMode: "sometimes",
      flashSeconds: 4,
      lineNumbers: "yes",
      wordCount: true,
      formatToolbar: null,
      whatsNew: false,
      language: "fr",
      agentPermissions: { tabs: false, keymap: "on" },
      systemTitleBar: "no",
      newSheet: { location: "fixedFolder", folder: "/n" },
    });
    expect(normal).toMatchObject({
      mode: "system",
      zoom: 1,
      updateMode: null,
      flashSeconds: 5,
      lineNumbers: false,
      wordCount: true,
      formatToolbar: true,
      whatsNew: false,
      language: "system",
      newSheet: { location: "fixedFolder", folder: "/n" },
    });
    expect(normal.spellcheck).toEqual({ enabled: true, languages: ["de-DE"], words: [] });
    expect(normal.keymap).toMatchObject({ find: "ctrl+w", closeTab: null, save: null, newTab: "ctrl+n" });
    const perms = normal.agentPermissions as Record<string, boolean>;
    expect(Object.keys(perms)).toHaveLength(24);
    expect(perms).toMatchObject({ tabs: false, keymap: false, read: true });
    expect(normal).not.toHaveProperty("systemTitleBar");
  });

  it("gives macOS its own default chords", () => {
    const keymap = normalizeSettings({}, { platform: "macos" } as never).keymap as Record<string, string>;
    expect(keymap.save).toBe("cmd+s");
    expect(keymap.nextTab).toBe("ctrl+tab");
  });
});

describe("the tables shared with the native side", () => {
  it("lists the 24 agent permissions as the native table does, with its English labels", () => {
    const rows = [...native("agent_permissions.hpp").matchAll(/\{"(\w+)", "([^"]+)", "(\w+)", "([^"]+)"\}/g)];
    expect(rows).toHaveLength(24);
    expect(AGENT_PERMISSIONS.map((p) => [p.id, p.command, p.group, tables.en[permissionLabelKey(p.id)]]))
      .toEqual(rows.map(([, id, command, group, label]) => [id, command, group, label]));
  });

  it("labels the 40 keymap actions with the native table's English labels", () => {
    const rows = [
      ...native("keymap.hpp").matchAll(/\{"(\w+)", "([^"]*)", (?:"[^"]+"|std::nullopt), KeymapScope::\w+\}/g),
    ];
    expect(KEYMAP_ACTIONS.map((a) => [a.action, tables.en[a.labelKey]])).toEqual(
      rows.map(([, action, label]) => [action, label]),
    );
  });

  it("has every label and search word in English and German", () => {
    const keys = [
      ...KEYMAP_ACTIONS.map((a) => a.labelKey), ...AGENT_PERMISSIONS.map((p) => permissionLabelKey(p.id)),
      ...Object.values(SEARCH_KEYWORDS),
    ];
    expect(Object.keys(SEARCH_KEYWORDS)).toHaveLength(40);
    for (const key of keys) {
      expect(tables.en[key], key).toBeTruthy();
      expect(tables.de[key], key).toBeTruthy();
    }
    expect(Object.keys(tables.de).sort()).toEqual(Object.keys(tables.en).sort());
  });
});

describe("shortcut checks", () => {
  const keymap = normalizeSettings({}).keymap as Record<string, string | null>;

  it.each([
    ["find", "ctrl+2", { kind: "fixed" }],
    ["find", "ctrl+f", { kind: "same" }],
    ["find", "ctrl+w", { kind: "conflict", other: "closeTab", otherLabel: "Close tab" }],
    ["find", "ctrl+alt+shift+q", { kind: "ok" }],
  ])("%s with %s", (action, chord, expected) => {
    expect(chordCheck(keymap, action, chord)).toEqual(expected);
  });

  it("counts the actions that left their default", () => {
    expect(changedActions(keymap)).toEqual([]);
    expect(changedActions({ ...keymap, find: "ctrl+w", closeTab: null })).toEqual(["closeTab", "find"]);
  });

  it("names the keys as the keyboard shows them", () => {
    expect(chordParts("ctrl+shift+arrowup")).toEqual(["Ctrl", "Shift", "Up"]);
    expect(chordParts("ctrl++")).toEqual(["Ctrl", "+"]);
    expect(chordParts("alt+f5")).toEqual(["Alt", "F5"]);
    expect(chordParts("cmd+alt+comma", "macos")).toEqual(["Cmd", "Option", ","]);
  });
});

describe("textMatches", () => {
  it.each([
    ["Zeilennummern", "zeilen", true],
    ["Farben der Elemente", "farbe elem", true],
    ["Schließen", "schliessen", true],
    ["Überschriften", "ueberschriften", true],
    ["Überschriften", "uberschriften", true],
    ["Größe", "groesse", true],
    ["Line numbers", "line color", false],
    ["Line numbers", "   ", false],
  ])("%s for %s", (text, query, expected) => {
    expect(textMatches(text, query)).toBe(expected);
  });
});

describe("update modes and the small rules", () => {
  it("leaves out automatic for a copy that cannot install, where automatic shows as notify", () => {
    const cannot = checkUpdateState({ state: "idle", canInstall: false });
    expect(updateModeChoices(cannot).map((c) => c.mode)).toEqual(["notify", "manual"]);
    expect(updateModeChoices(null).map((c) => c.mode)).toEqual(["automatic", "notify", "manual"]);
    expect(effectiveUpdateMode("automatic", cannot)).toBe("notify");
    expect(updateModeChoices(cannot)[0]!.helpKey).toMatch(/noinstall$/);
  });

  it("rounds the zoom to tens within 50 to 200 and follows the logo rules", () => {
    expect([zoomPercent(1.26), zoomPercent(0.2), zoomPercent(3)]).toEqual([130, 50, 200]);
    expect(logoVisible(null, "linux", "yaru", "custom")).toBe(false);
    expect(logoVisible(null, "linux", "breeze", "custom")).toBe(true);
    expect(logoVisible(true, "linux", "breeze", "system")).toBe(false);
    expect(logoVisible(true, "macos", null, "custom")).toBe(false);
  });
});
