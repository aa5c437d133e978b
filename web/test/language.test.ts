import { afterEach, describe, expect, it, vi } from "vitest";
import {
  buildCatalog,
  chooseLanguage,
  fillPlaceholders,
  pluralText,
  setHostLocale,
  setLanguage,
  text,
  textOr,
  timeFormatting,
} from "../src/state/language";

afterEach(() => {
  setLanguage("en");
  setHostLocale(null);
  vi.restoreAllMocks();
});

describe("chooseLanguage", () => {
  it.each([
    ["system", "de-AT", "de"],
    ["system", "fr-FR", "en"],
    ["system", "de_DE.UTF-8", "de"],
    ["de", "en-US", "de"],
    ["en", "de-DE", "en"],
    ["anything", "DE", "de"],
  ])("setting %s with locale %s gives %s", (setting, locale, expected) => {
    expect(chooseLanguage(setting, locale)).toBe(expected);
  });
});

describe("text lookup", () => {
  it("falls back to English, then to the key with one warning", () => {
    setLanguage("de");
    expect(text("ui.state.untitled")).toBe("Unbenannt");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(text("no.such.key_for_test")).toBe("no.such.key_for_test");
    expect(text("no.such.key_for_test")).toBe("no.such.key_for_test");
    expect(warn).toHaveBeenCalledTimes(1);
    expect(textOr("no.such.key_either", "Hi {name}", { name: "Ada" })).toBe("Hi Ada");
  });

  it("fills named placeholders and leaves unknown ones", () => {
    expect(fillPlaceholders("Hello {name}, {other}", { name: "Ada" })).toBe("Hello Ada, {other}");
    expect(fillPlaceholders("Hello {name}")).toBe("Hello {name}");
    expect(text("ui.closecheck.title", { name: "a.md" })).toBe("a.md was edited");
  });

  it("keeps only text members whose key does not start with an at sign", () => {
    const catalog = buildCatalog({ "@note": "x", a: "A", b: 3 });
    expect([...catalog.keys()]).toEqual(["a"]);
  });
});

describe("pluralText", () => {
  it.each(["en", "de"] as const)("selects .one for 1 and .other for 0 in %s", (language) => {
    setLanguage(language);
    const one = pluralText("editor.doc.x_changes_from_disk_could_not", 1);
    const zero = pluralText("editor.doc.x_changes_from_disk_could_not", 0);
    expect(one.startsWith("1 ")).toBe(true);
    expect(zero.startsWith("0 ")).toBe(true);
    expect(one).not.toBe(zero.replace("0", "1"));
  });
});

describe("time formatting", () => {
  it.each([
    ["en", "en-GB", "en-GB", "h12"],
    ["en", "de-DE", "en", "h23"],
    ["de", "de_AT.UTF-8", "de-AT", "h23"],
    ["en", null, "en", "h12"],
    ["en", "not a locale!", "en", "h12"],
  ] as const)("language %s with host locale %s uses %s and %s", (language, locale, expected, cycle) => {
    setLanguage(language);
    setHostLocale(locale);
    expect(timeFormatting()).toEqual({ locale: expected, hourCycle: cycle });
  });
});
