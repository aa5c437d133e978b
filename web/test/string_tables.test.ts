// The English and German string tables against the list of keys they must hold: the keys the page looks up
// by name, every native text in both languages, the size of each area and the placeholders in use.
import { describe, expect, it } from "vitest";
import en from "../src/i18n/en.json";
import de from "../src/i18n/de.json";
import list from "./fixtures/string_tables.json";

const tables: Record<"en" | "de", Record<string, string>> = { en, de };
const nativeTexts = list.nativeTexts as Record<string, string[]>;

/** Keys this editor holds beyond the list, and why. */
const OWN_KEYS: Record<string, string> = {
  "native.dialogs.edits_not_kept": "a recovery copy that cannot be stored on exit is reported before the program ends",
  "native.dialogs.x_could_not_be_kept": "the same report, with the file and the error",
  "native.shell.device_path": "paths under /proc, /sys and /dev are refused with their own text",
  "native.start.running_app_does_not_answer": "a second start whose hand-over gets no answer ends with this text",
  "native.start.name_not_utf8": "a file named on the command line whose name is not UTF-8 is refused with this text",
  "native.start.more_kept_texts": "a start that leaves older kept texts in the store says so in the window",
  "native.start.x_more_kept_texts_wait": "that notice's text, with how many wait and how many opened",
  "editor.doc.edits_do_not_reach_the_file": "a document whose automatic save fails says so, with the write's error",
  "editor.doc.edits_do_not_reach_the_file_plain": "the same, for a failure without an error text",
  "editor.doc.save_as": "that bar's button, which saves the text elsewhere",
  "editor.doc.this_note_shows_as_source":
    "a note the live preview cannot render in time shows as source, with this notice",
  "editor.doc.this_table_shows_as_text":
    "a table file whose rows the grid cannot lay out in time shows as text, with this notice",
  "editor.recovery.conflict":
    "another program's version that the user's text replaced over a conflict is offered again with this cause",
  "ui.recovery.other_version_of": "the difference dialog of that offer, which shows the other program's text",
  "ui.recovery.other_diff_key": "that dialog's key to the two sides",
  "ui.recovery.discard_the_other_version": "the question before that version is discarded",
  "native.links.x_does_not_exist": "a link that cannot be followed says why on the note: its file is missing",
  "native.links.no_program_opens_x_links": "no program on the desktop opens the address's scheme",
  "native.links.x_did_not_open": "the program for the address failed, with its error",
  "native.links.only_web_and_file_links": "the link's scheme is neither a web address nor a file",
  "native.links.save_the_note_first": "a relative link or a wiki link in a note that has no folder yet",
  "native.links.the_link_has_no_address": "a link without a target",
  "native.links.x_cannot_be_followed": "a link of a kind the shell does not know",
  "native.links.x_could_not_be_made": "a new note for a wiki link could not be made, with the error",
  "native.links.x_is_a_heading": "a link to a heading of the same note that reached the shell",
  "native.links.x_is_not_a_file": "a link to a device path",
  "native.links.x_is_not_a_file_type": "a link to a file of a type the editor does not open",
  "native.links.x_is_not_a_name": "a wiki name no note can have",
  "native.links.x_is_not_a_path": "a link that is no path the editor can open",
  "native.links.x_is_on_a_network_share": "a link into a network share that no open tab lies on",
  "native.links.x_is_outside_the_folder": "a missing wiki note that would lie outside the note's folder",
  "native.links.x_must_be_in_the_folder": "a wiki name that is rooted or holds a colon",
};

/** Native texts that say what holds on this platform instead of the listed one. */
const OWN_NATIVE_TEXTS = new Set(["native.start.could_not_start_webview2"]);

/**
 * Areas whose size differs from the list's for another reason than OWN_KEYS: the list gives their size but
 * names no further key, and the page shows no text that lacks one, so none is made up.
 */
const AREA_DIFFERENCES: Record<string, number> = {
  "settings.search": 1, // one key for every entry of the search-word map, which has 40
  "editor.main": -1,
  "settings.model": -6,
  "settings.sections": -5,
  "ui.dialogmodel": -1,
  "ui.editmenu": -1,
};

const areaOf = (key: string): string => (key.startsWith("keys.") ? "keys" : key.split(".").slice(0, 2).join("."));
const placeholders = (value: string): string[] =>
  [...new Set([...value.matchAll(/\{([A-Za-z0-9_]*)\}/g)].map((m) => m[1]!))].sort();

describe("the string tables", () => {
  it("hold the same keys in both languages, in ascending byte order, with the same placeholders", () => {
    const bytes = (key: string) => Buffer.from(key, "utf8");
    for (const table of Object.values(tables)) {
      const keys = Object.keys(table);
      for (let i = 1; i < keys.length; i++)
        expect(Buffer.compare(bytes(keys[i - 1]!), bytes(keys[i]!)), keys[i]).toBe(-1);
    }
    expect(Object.keys(de)).toEqual(Object.keys(en));
    for (const key of Object.keys(en))
      expect(placeholders(tables.de[key]!), key).toEqual(placeholders(tables.en[key]!));
    const names = new Set(Object.values(en).flatMap(placeholders));
    expect([...names].filter((name) => !list.placeholderNames.includes(name))).toEqual([]);
  });

  it("name every key as a dotted path of lower snake case parts, plurals as .one and .other pairs", () => {
    for (const key of Object.keys(en)) {
      expect(key, key).toMatch(
        key.startsWith("keys.") ? /^keys\.[a-z0-9_]+$/ : /^[a-z]+\.[a-z0-9_]+\.[a-z0-9_]+(\.(one|other))?$/,
      );
      if (/\.(one|other)$/.test(key))
        expect(en, key).toHaveProperty([key.replace(/\.(one|other)$/, key.endsWith(".one") ? ".other" : ".one")]);
    }
    for (const base of list.pluralBases) {
      expect([base in en, `${base}.one` in en, `${base}.other` in en], base).toEqual([false, true, true]);
    }
  });

  it("hold every key the page looks up by name, in both languages", () => {
    for (const language of ["en", "de"] as const) {
      expect(list.pageKeys.filter((key) => typeof tables[language][key] !== "string"), language).toEqual([]);
    }
    expect(["alt", "cmd", "ctrl", "shift", "up"].map((cap) => tables.en[`keys.${cap}`])).toEqual(list.keyCaps.en);
    expect(["alt", "cmd", "ctrl", "shift", "up"].map((cap) => tables.de[`keys.${cap}`])).toEqual(list.keyCaps.de);
  });

  it("hold every native text word for word in both languages", () => {
    const differing = Object.entries(nativeTexts)
      .filter(([key, [english, german]]) => tables.en[key] !== english || tables.de[key] !== german)
      .map(([key]) => key);
    expect(differing).toEqual([...OWN_NATIVE_TEXTS]);
    for (const key of OWN_NATIVE_TEXTS)
      expect(placeholders(tables.en[key]!)).toEqual(placeholders(nativeTexts[key]![0]!));
  });

  it("give each area the list's size, besides the keys of this editor's own", () => {
    expect(Object.values(list.areas).reduce((sum, size) => sum + size, 0)).toBe(list.total);
    const sizes: Record<string, number> = {};
    for (const key of Object.keys(en)) if (!(key in OWN_KEYS)) sizes[areaOf(key)] = (sizes[areaOf(key)] ?? 0) + 1;
    const expected = Object.fromEntries(
      Object.entries(list.areas).map(([area, size]) => [area, size + (AREA_DIFFERENCES[area] ?? 0)]),
    );
    expect(sizes).toEqual(expected);
    for (const key of Object.keys(OWN_KEYS)) expect(en, key).toHaveProperty([key]);
  });
});
