import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { EMOJI_FACE, presentFontList, splitFontList } from "../src/chrome/font_stacks";

const source = (path: string): string => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");

// As the shell finds them on a machine without the desktops' own faces but with metric twins of Times
// (found by that name) and Courier New.
const VERDICTS = {
  "Segoe UI Variable Text": false,
  "Segoe UI Variable": false,
  "Segoe UI": false,
  "-apple-system": false,
  BlinkMacSystemFont: false,
  Cantarell: false,
  Ubuntu: false,
  "Noto Sans": true,
  "system-ui": false,
  Georgia: false,
  Cambria: false,
  "Times New Roman": "Times",
  "Cascadia Code": false,
  "Cascadia Mono": false,
  Consolas: false,
  "Courier New": true,
};

describe("the font lists the page draws with", () => {
  it("leave out the families the shell found missing and keep the rest in their places", () => {
    const cases: [list: string, used: string][] = [
      [
        '"Segoe UI Variable Text", "Segoe UI Variable", "Segoe UI", -apple-system, BlinkMacSystemFont, Cantarell, Ubuntu, "Noto Sans", system-ui, sans-serif',
        '"Noto Sans", sans-serif',
      ],
      // A family the engine finds by another name is drawn by that name.
      [' Georgia, Cambria, "Times New Roman", serif', '"Times", serif'],
      ['"Cascadia Code", "Cascadia Mono", Consolas, "Courier New", monospace', '"Courier New", monospace'],
      // Names the shell did not check stay; case and an unquoted name's spaces do not matter.
      ["'segoe ui', Segoe   UI, Fira Sans, serif", "Fira Sans, serif"],
      // A comma or a quote inside a quoted name is part of it.
      ['"Segoe UI, Bold", "It\\"s", "Segoe UI"', '"Segoe UI, Bold", "It\\"s"'],
      ["'Quoted \"One\"', Two", '"A \\"B\\"", Two'],
      // A list that would be left empty stays whole.
      ['Consolas, "Segoe UI"', 'Consolas, "Segoe UI"'],
    ];
    const verdicts = { ...VERDICTS, 'Quoted "One"': 'A "B"' };
    for (const [list, used] of cases) expect(presentFontList(list, verdicts), list).toBe(used);
  });

  it("split a list into its entries as written", () => {
    expect(splitFontList(" \"A, B\" , c  d,'e',, serif ")).toEqual(['"A, B"', "c  d", "'e'", "serif"]);
  });

  it("are checked by the shell for every family the style sheet names", () => {
    const sheet = source("../src/style.css");
    const declared = [...sheet.matchAll(/--font-(?:ui|text|mono):([^;]+);/g)].flatMap(([, list]) =>
      splitFontList(list!)
    );
    const GENERIC = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "math", "emoji", "fangsong"]);
    const named = new Set(
      declared.map((entry) => entry.replace(/^"(.*)"$/, "$1")).filter((name) => !GENERIC.has(name)),
    );
    const header = source("../../native/app/shell/page_fonts.hpp");
    const table = header.match(/PAGE_FONT_FAMILIES = \{([^}]*)\}/)?.[1] ?? "";
    const native = [...table.matchAll(/"([^"]*)"/g)].map(([, name]) => name);
    expect(native.length).toBeGreaterThan(0);
    expect(new Set(native)).toEqual(named);
    expect(Object.keys(VERDICTS).sort()).toEqual([...named].sort());
  });

  it("draw the emoji with the colour face, and digits, signs and symbols that may show as emoji with the text font", () => {
    const sheet = source("../src/style.css");
    const face = /@font-face\s*\{([^}]*font-family:\s*"mp-color-emoji"[^}]*)\}/.exec(sheet)?.[1] ?? "";
    expect(`"${/font-family:\s*"([^"]+)"/.exec(face)?.[1]}"`).toBe(EMOJI_FACE);
    const ranges = (/unicode-range:([^;]+);/.exec(face)?.[1] ?? "").split(",").map((range) => {
      const [from, to] = range.trim().replace(/^U\+/i, "").split("-").map((hex) => parseInt(hex, 16));
      return [from!, to ?? from!] as const;
    });
    const covered = (text: string): boolean =>
      [...text].every((c) => ranges.some(([from, to]) => c.codePointAt(0)! >= from && c.codePointAt(0)! <= to));
    for (const emoji of ["\u{1F600}", "\u{1F44D}\u{1F3FD}", "\u{1F469}\u{1F4BB}", "\u{1F1E9}\u{1F1EA}", "\u2705",
      "\u231A"])
      expect(covered(emoji), emoji).toBe(true);
    for (const text of ["0", "#", "*", "\u2764", "\u2192", "\u00A9", "\u263A", "a"])
      expect(covered(text), text).toBe(false);
    // The stacks the rules draw with before the shell has named the fonts start with it too.
    for (const kind of ["ui", "text", "mono"])
      expect(sheet).toContain(`--mp-used-font-${kind}: ${EMOJI_FACE}, var(--font-${kind});`);
  });
});
