import { describe, expect, it } from "vitest";
import { markupRanges, replaceTags } from "../src/markdown/html_markup";
import { wordPatternRanges } from "../src/spell/word_patterns";
import { seededTexts } from "./seeded_texts";

// The expressions the scans stand for: they give the same ranges, in time that grows with the line.
const WORD_PATTERNS = [
  /\b[a-z][a-z0-9+.-]*:\/\/\S+/gi,
  /\bwww\.\S+/gi,
  /[^\s@<>()]+@[^\s@<>()]+\.[^\s@<>()]+/g,
  /\S*[\\/]\S*/g,
];
const MARKUP = /<[^>]*>|&[#\w]+;/g;

function matches(patterns: RegExp[], line: string): string[] {
  return patterns.flatMap((p) => [...line.matchAll(p)].map((m) => `${m.index}-${m.index + m[0].length}`)).sort();
}

function ranges(list: [number, number][]): string[] {
  return list.map(([a, b]) => `${a}-${b}`).sort();
}

describe("word pattern scan", () => {
  it.each([
    ["see https://example.org/a?b=1 now", ["4-29", "4-29"]],
    ["mail me@host.de or x@y", ["5-15"]],
    ["www.example.org and wwwx.org", ["0-15"]],
    ["a/b c\\d e", ["0-3", "4-7"]],
    ["_http://x 1a://b", ["0-9", "10-16"]],
    ["a@b@c.d", ["2-7"]],
  ])("finds what the expressions find in %j", (line, expected) => {
    expect(ranges(wordPatternRanges(line))).toEqual(expected.sort());
    expect(matches(WORD_PATTERNS, line)).toEqual(expected.sort());
  });

  it("agrees with the expressions on generated lines", () => {
    for (const line of seededTexts([..."aW w.:/\\@<()_1-+é\u00a0"], 20_000)) {
      expect(ranges(wordPatternRanges(line)), line).toEqual(matches(WORD_PATTERNS, line));
    }
  });

  it("takes a run of one letter and a line of base64 whole, without a match", () => {
    expect(wordPatternRanges("a".repeat(300_000))).toEqual([]);
    const base64 = "QUJD+/9w".repeat(40_000);
    expect(wordPatternRanges(base64)).toEqual([[0, base64.length]]);
  });
});

describe("markup scan", () => {
  it("agrees with the expression on generated HTML", () => {
    for (const line of seededTexts([..."<>&#;a1_ /"], 20_000)) {
      expect(ranges(markupRanges(line)), line).toEqual(matches([MARKUP], line));
      expect(replaceTags(line, " "), line).toBe(line.replace(/<[^>]*>/g, " "));
    }
  });
});
