import { describe, expect, it } from "vitest";
import { countRegions, findAll, mergeThreeWay, minimalChanges, lineDiffLines,
  type TextChange } from "../src/document/merge";

function apply(text: string, changes: TextChange[]): string {
  let out = text;
  for (const change of [...changes].reverse()) out = out.slice(0, change.from) + change.insert + out.slice(change.to);
  return out;
}

const lines = (...items: string[]) => items.map((line) => line + "\n").join("");

describe("mergeThreeWay", () => {
  it.each([
    ["changes on different lines both stay", lines("a", "b", "c"), lines("A", "b", "c"), lines("a", "b", "C"),
      lines("A", "b", "C"), 0],
    ["changes of one line in two ways keep mine", lines("a", "b", "c"), lines("a", "B", "c"), lines("a", "X", "c"),
      lines("a", "B", "c"), 1],
    ["an insertion both made counts once", "ab", "aXb", "aXbY", "aXbY", 0],
    ["theirs grows what mine grew", lines("one two"), lines("one two three"), lines("one two three four"),
      lines("one two three four"), 0],
    ["a line both deleted stays deleted", lines("a", "b", "c", "d"), lines("a", "c", "D"), lines("A", "a", "c", "d"),
      lines("A", "a", "c", "D"), 0],
  ])("%s", (_name, base, mine, theirs, text, conflicts) => {
    expect(mergeThreeWay(base, mine, theirs)).toEqual({ text, conflicts });
  });

  it("takes the shortcuts without diffing", () => {
    const base = lines("a", "b");
    expect(mergeThreeWay(base, base, lines("x"))).toEqual({ text: lines("x"), conflicts: 0 });
    expect(mergeThreeWay(base, lines("m"), lines("m"))).toEqual({ text: lines("m"), conflicts: 0 });
    expect(mergeThreeWay(base, lines("m"), base)).toEqual({ text: lines("m"), conflicts: 0 });
  });

  it("user edits line 1 while another program changes line 20", () => {
    const base = Array.from({ length: 30 }, (_, i) => `line ${i + 1} of the file`);
    const mine = [...base];
    mine[0] = "line 1 of the file, edited by the user";
    const theirs = [...base];
    theirs[19] = "line 20 rewritten elsewhere";
    const expected = [...mine];
    expected[19] = theirs[19]!;
    expect(mergeThreeWay(lines(...base), lines(...mine), lines(...theirs))).toEqual({
      text: lines(...expected),
      conflicts: 0,
    });
  });

  it("never takes a one-sided change silently when it repeats the line beside it", () => {
    const base = lines("intro", "item", "end");
    // Theirs adds a second "item": which copy is new cannot be told, so mine stays there.
    const fromTheirs = mergeThreeWay(base, lines("Intro", "item", "end"), lines("intro", "item", "item", "end"));
    expect(fromTheirs).toEqual({ text: lines("Intro", "item", "end"), conflicts: 1 });
    // Made by mine, mine's text stands, but it counts.
    const fromMine = mergeThreeWay(base, lines("intro", "item", "item", "end"), lines("Intro", "item", "end"));
    expect(fromMine.conflicts).toBe(1);
    expect(fromMine.text).toContain(lines("item", "item", "end"));
  });

  it("counts conflicting places: apart or on neighbouring lines separately, overlapping ones once", () => {
    const base = lines("a", "b", "c", "d", "e", "f", "g");
    const apart = mergeThreeWay(base, lines("a", "B1", "c", "d", "e", "F1", "g"),
      lines("a", "B2", "c", "d", "e", "F2", "g"));
    expect(apart).toEqual({ text: lines("a", "B1", "c", "d", "e", "F1", "g"), conflicts: 2 });
    const neighbours = mergeThreeWay(base, lines("a", "B1", "C1", "d", "e", "f", "g"),
      lines("a", "B2", "C2", "d", "e", "f", "g"));
    expect(neighbours).toEqual({ text: lines("a", "B1", "C1", "d", "e", "f", "g"), conflicts: 2 });
    expect(countRegions([[5, 9], [0, 2], [1, 4], [9, 12], [13, 13]])).toBe(3);
  });

  it("merges by lines when the budget is spent, and gives up with mine, marked, only when that is spent too", () => {
    const base = lines("a", "b", "c");
    expect(mergeThreeWay(base, lines("A", "b", "c"), lines("a", "b", "C"), 0)).toEqual({
      text: lines("A", "b", "C"),
      conflicts: 0,
    });
    expect(mergeThreeWay(base, lines("A", "b", "c"), lines("a", "B", "c"), 0)).toEqual({
      text: lines("A", "b", "c"),
      conflicts: 1,
    });
    expect(mergeThreeWay(base, lines("A", "b", "c"), lines("a", "b", "C"), 0, 0)).toEqual({
      text: lines("A", "b", "c"),
      conflicts: 1,
      timedOut: true,
    });
  });

  it("keeps every line that both sides only added, also at one place, and nothing twice", () => {
    const note = lines("# Notes", "first", "last");
    for (const [name, mine, theirs, text] of [
      ["both appended", note + lines("from the first tab"), note + lines("from the second tab"),
        note + lines("from the second tab", "from the first tab")],
      ["both inserted after one line", lines("# Notes", "first", "mine", "last"),
        lines("# Notes", "first", "theirs", "last"), lines("# Notes", "first", "theirs", "mine", "last")],
      ["at two places", lines("# Notes", "mine", "first", "last"), note + lines("theirs"),
        lines("# Notes", "mine", "first", "last", "theirs")],
      ["the same line at one place", note + lines("same"), note + lines("same"), note + lines("same")],
    ] as const) {
      expect(mergeThreeWay(note, mine, theirs), name).toEqual({ text, conflicts: 0 });
    }
    // A change of a line beside the other's addition is still a conflict: the user's text stays.
    expect(mergeThreeWay(lines("my note"), lines("my note", "line 1"), lines("OUTSIDE 1"))).toEqual({
      text: lines("my note", "line 1"),
      conflicts: 1,
    });
  });

  it("finds edits far apart in a long text even when the budget runs out on a busy machine", () => {
    const base = Array.from({ length: 3000 }, (_, i) => `${i}: a row of words`);
    const mine = [...base.slice(0, 100), "the user's line", ...base.slice(100)];
    const theirs = [...base.slice(0, 1500), "the other program's line", ...base.slice(1500)];
    const expected = [...base.slice(0, 100), "the user's line", ...base.slice(100, 1500), "the other program's line",
      ...base.slice(1500)];
    expect(mergeThreeWay(lines(...base), lines(...mine), lines(...theirs), 0)).toEqual({
      text: lines(...expected),
      conflicts: 0,
    });
  });

  it("merges large texts with scattered edits on both sides, some on the same lines, without false conflicts", () => {
    const base = Array.from({ length: 4000 }, (_, i) => `${i}: row holds some words of text`);
    const mineEdit = (line: string, i: number) => (i % 97 === 0 ? line.replace(":", ": mine edited") : line);
    const theirsEdit = (line: string, i: number) => (i % 89 === 1 ? "theirs " + line : line);
    const mine = base.map(mineEdit);
    const theirs = base.map(theirsEdit);
    const expected = base.map((line, i) => theirsEdit(mineEdit(line, i), i));
    expect(mergeThreeWay(lines(...base), lines(...mine), lines(...theirs), 60_000)).toEqual({
      text: lines(...expected),
      conflicts: 0,
    });
  });
});

describe("minimalChanges", () => {
  it.each([
    ["same", "same", []],
    ["abcdef", "abXef", [{ from: 2, to: 4, insert: "X" }]],
    ["aaa", "aaaa", [{ from: 3, to: 3, insert: "a" }]],
    ["hello world", "hello there world", [{ from: 6, to: 6, insert: "there " }]],
    // U+1F600 and U+1F601 share their high surrogate, which the change must not leave behind.
    ["x\u{1F600}y", "x\u{1F601}y", [{ from: 1, to: 3, insert: "\u{1F601}" }]],
  ])("small change %s -> %s is one change that never cuts a surrogate pair", (before, after, expected) => {
    expect(minimalChanges(before, after)).toEqual(expected);
  });

  it("splits a larger replacement into the places that changed", () => {
    const old = "The first sentence stays. " + "x".repeat(80) + " The last sentence stays too.";
    const next = "The first sentence changed. " + "x".repeat(80) + " The last sentence stays also.";
    const changes = minimalChanges(old, next);
    expect(changes.length).toBeGreaterThan(1);
    expect(apply(old, changes)).toBe(next);
    for (const change of changes) expect(change.to - change.from).toBeLessThan(20);
  });
});

describe("findAll and lineDiffLines", () => {
  it("finds non-overlapping occurrences", () => {
    expect(findAll("aaaa", "aa")).toEqual([0, 2]);
    expect(findAll("abc", "")).toEqual([]);
  });

  it("diffs whole lines", () => {
    expect(lineDiffLines(lines("a", "b", "c"), lines("a", "x", "c"))).toEqual([
      [0, "a\n"],
      [-1, "b\n"],
      [1, "x\n"],
      [0, "c\n"],
    ]);
  });

  it("keeps every chunk whole lines where the texts begin or end alike within a line", () => {
    const long = Array.from({ length: 500 }, (_, i) => `line ${i}`).join("\n");
    const cases: [string, string, Array<[number, string]>][] = [
      ["a\nb\nc", "a\nzb\nc", [[0, "a\n"], [-1, "b\n"], [1, "zb\n"], [0, "c"]]],
      ["a\nbz\nc", "a\nb\nc", [[0, "a\n"], [-1, "bz\n"], [1, "b\n"], [0, "c"]]],
      ["\nx", "\ny", [[0, "\n"], [-1, "x"], [1, "y"]]],
      ["same\n", "same\n", [[0, "same\n"]]],
      ["ab", "abc", [[-1, "ab"], [1, "abc"]]],
    ];
    for (const [before, after, expected] of cases) expect(lineDiffLines(before, after)).toEqual(expected);
    const edited = long.replace("line 250\n", "line 250 edited\n");
    const diffs = lineDiffLines(long, edited);
    expect(diffs.filter(([op]) => op !== 0)).toEqual([[-1, "line 250\n"], [1, "line 250 edited\n"]]);
    expect(diffs.filter(([op]) => op !== 1).map(([, chunk]) => chunk).join("")).toBe(long);
    expect(diffs.filter(([op]) => op !== -1).map(([, chunk]) => chunk).join("")).toBe(edited);
  });
});
