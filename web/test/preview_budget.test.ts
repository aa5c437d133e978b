import { describe, expect, it } from "vitest";
import { EditorState, Text } from "@codemirror/state";
import { ensureSyntaxTree } from "@codemirror/language";
import { chunkedDocumentLanguage } from "../src/markdown/markdown_extensions";
import { markdownParser } from "../src/markdown/markdown_extensions";
import { inlineOverBudget, lineOverBudget, MAX_CELLS, MAX_INDENT, MAX_LINE, MAX_LINE_MARKS, MAX_MARKS, MAX_NESTING,
  MAX_ROW, nestingOf, overBudgetIn, rowOverBudget, scanLines, tableBudget,
  withinBudget } from "../src/markdown/preview_budget";

describe("the lines the live preview takes on", () => {
  it.each([
    ["quotes with blanks", "> ".repeat(MAX_NESTING) + "x", "> ".repeat(MAX_NESTING + 1) + "x"],
    ["quotes without", ">".repeat(MAX_NESTING) + "x", ">".repeat(MAX_NESTING + 1) + "x"],
    ["bullets", "- ".repeat(MAX_NESTING) + "x", "* ".repeat(MAX_NESTING + 1) + "x"],
    ["numbered items", "1. ".repeat(MAX_NESTING) + "x", "12) ".repeat(MAX_NESTING + 1) + "x"],
    ["quotes and items", "> - ".repeat(MAX_NESTING / 2) + "x", "> 1. ".repeat(MAX_NESTING / 2) + "> x"],
    ["markers after an indent", "   " + "- ".repeat(MAX_NESTING), "\t" + "+\t".repeat(MAX_NESTING + 1)],
    ["an indent", " ".repeat(MAX_INDENT) + "- x", "\t".repeat(MAX_INDENT / 4) + " - x"],
    ["brackets", "[".repeat(MAX_MARKS), "[a](b) ".repeat(MAX_MARKS / 2 + 1)],
    ["emphasis", "*a* ".repeat(MAX_MARKS / 2), "**".repeat(MAX_MARKS / 2 + 1)],
    ["plain words", "a".repeat(MAX_LINE), "a".repeat(MAX_LINE + 1)],
    ["table cells", "| a ".repeat(MAX_CELLS), "|a".repeat(MAX_CELLS + 1)],
    ["a table row", "| " + "a".repeat(MAX_ROW - 2), "| " + "a".repeat(MAX_ROW - 1)],
  ])("%s: within the bounds, and one past them", (_name, within, past) => {
    expect(lineOverBudget(within)).toBe(false);
    expect(lineOverBudget(past)).toBe(true);
  });

  it.each([
    ["many cells", "a,".repeat(MAX_CELLS - 1) + "a", "a,".repeat(MAX_CELLS) + "a"],
    ["a long cell", "a," + "b".repeat(MAX_ROW - 2), "a," + "b".repeat(MAX_ROW - 1)],
  ])("a CSV row of %s: within the bounds, and one past them", (_name, within, past) => {
    const check = rowOverBudget(",");
    expect(check(within)).toBe(false);
    expect(check(past)).toBe(true);
  });

  it.each([
    ["a quoted field of many lines", "\t", 'a\tb\n"' + 'x\t""\n'.repeat(MAX_ROW / 4) + '"\tc\n', true],
    ["as many lines unquoted", "\t", "a\tb\n" + 'x\t""\n'.repeat(MAX_ROW / 4) + "c\n", false],
    ["quotes inside a field open none", ",", "a,b\n" + 'x"y,z"\n'.repeat(MAX_ROW / 4), false],
    ["a closed quoted field, then long rows", ",", '"a\nb",c\n' + "d,e\n".repeat(MAX_ROW / 2), false],
    ["a field that stays open", ",", 'a,"b\n' + "d,e\n".repeat(MAX_ROW / 4), true],
    ["cells over several lines of one row", ",", 'a,"\n' + '",b,"\n'.repeat(MAX_CELLS) + '"\n', true],
  ])("a CSV or TSV file with %s, read row by row", (_name, separator, text, over) => {
    const doc = Text.of(text.split("\n"));
    expect(scanLines(doc, 0, doc.length, tableBudget(separator).make()).over).toBe(over);
  });

  it.each([
    ["- x", 1],
    ["> > - 1. x", 4],
    // Not markers: no blank after them, too many digits, a marker in the text.
    ["-x", 0],
    ["1234567890. x", 0],
    ["> a > b", 1],
    ["**bold**", 0],
    ["> -", 2],
  ])("%j opens %i", (line, depth) => {
    expect(nestingOf(line)).toBe(depth);
  });

  it("finds a line past the bounds only in the lines it is asked about", () => {
    const deep = "> ".repeat(MAX_NESTING + 1) + "x";
    const doc = Text.of(["a", "b", deep, "c"]);
    expect(overBudgetIn(doc)).toBe(true);
    expect(overBudgetIn(doc, 0, 3)).toBe(false);
    expect(overBudgetIn(doc, doc.line(3).to, doc.line(3).to)).toBe(true);
    expect(overBudgetIn(doc, doc.line(4).from)).toBe(false);
  });

  it.each([
    ["short lines", Array.from({ length: 30_000 }, (_, i) => `line ${i}`)],
    ["empty lines", Array.from({ length: 100_000 }, () => "")],
    ["long lines", Array.from({ length: 40 }, (_, i) => String(i).padEnd(70_000, "a"))],
  ])("looked at in slices, %s are each looked at once, in order, wherever a slice stops", (_name, lines) => {
    const doc = Text.of(lines);
    const seen: string[] = [];
    let clock = 0;
    let slices = 0;
    for (let from: number | null = 0; from !== null; slices++) {
      const found = scanLines(doc, from, doc.length, (line) => (seen.push(line), false), clock + 1, () => clock++);
      expect(found.over).toBe(false);
      from = found.over ? null : found.next;
    }
    expect(seen).toEqual(lines);
    expect(slices).toBeGreaterThan(1);
    // Asked for a stretch, a slice stops within it, and finds what is past the bounds.
    const deep = "> ".repeat(MAX_NESTING + 1) + "x";
    expect(scanLines(Text.of([...lines, deep]), 0, doc.length, lineOverBudget)).toEqual({ over: false, next: null });
    expect(scanLines(Text.of([...lines, deep]), doc.length, doc.length + 1, lineOverBudget)).toEqual({ over: true });
  });

  it("blanks just the lines past the bounds, keeping every position", () => {
    const deep = "> ".repeat(MAX_NESTING + 1) + "x";
    const text = `# Title\n${deep}\n\n- item\n${deep}`;
    const masked = withinBudget(text);
    expect(masked).toBe(`# Title\n${" ".repeat(deep.length)}\n\n- item\n${" ".repeat(deep.length)}`);
    const fine = "> > quote\n\n- - item\n";
    expect(withinBudget(fine)).toBe(fine);
  });
});

describe("the blocks whose inline text the parser takes on", () => {
  const emphasis = (text: string): number => {
    let count = 0;
    markdownParser.parse(text).iterate({ enter: (node) => void (node.name.endsWith("Emphasis") && count++) });
    return count;
  };

  it.each([
    ["emphasis marks over many lines", Array.from({ length: 20 }, () => "_*".repeat(4999)).join("\n")],
    ["a few marks in a long text", "*a* " + "word ".repeat(MAX_LINE / 5)],
    ["marks that read on to the end", "<!a ".repeat(3000) + "x".repeat(200_000)],
    ["link addresses that are never closed", ("[a](" + "x".repeat(300)).repeat(3000)],
    ["a short paragraph of emphasis marks", "_*".repeat(1375) + "\n" + "*_".repeat(2478)],
    ["a line of many links", "[a](b) ".repeat(MAX_LINE_MARKS / 2 + 1)],
  ])("reads %s as plain text", (_name, block) => {
    expect(inlineOverBudget(block)).toBe(true);
    expect(emphasis(`# Top *a*\n\n${block}\n\n*after*\n`)).toBe(2);
  });

  it("parses a long paragraph of prose as usual, and a line of as many marks as one line may hold", () => {
    const line = "Some *words* and **more** of them, with [a link](x) and `code`. ".repeat(10);
    const prose = Array.from({ length: 90 }, () => line).join("\n");
    expect(inlineOverBudget(prose)).toBe(false);
    expect(emphasis(prose)).toBe(1800);
    const full = "[a](b) ".repeat(MAX_LINE_MARKS / 2);
    expect(inlineOverBudget(full + "\n" + full)).toBe(false);
  });
});

describe("a note nested past the bounds, parsed", () => {
  const parsed = (text: string) => {
    const state = EditorState.create({ doc: text, extensions: chunkedDocumentLanguage() });
    const tree = ensureSyntaxTree(state, state.doc.length, 1e9);
    if (!tree) throw new Error("no complete tree");
    const names: string[] = [];
    tree.iterate({ enter: (node) => void names.push(`${node.name} ${node.from}`) });
    return names;
  };

  it.each([
    ["quotes on one line", "> ".repeat(1_000_000) + "x"],
    ["bullets on one line", "- ".repeat(100_000) + "x"],
    ["numbered items on one line", "1. ".repeat(100_000) + "x"],
  ])("reads a million-level line of %s as blank, and the text around it as before", (_name, line) => {
    const names = parsed(`# Top\n\n${line}\n\n> quote after\n`);
    const after = 9 + line.length;
    expect(names).toEqual(["Document 0", "ATXHeading1 0", "HeaderMark 0", `Blockquote ${after}`, `QuoteMark ${after}`,
      `Paragraph ${after + 2}`]);
  });

  it.each([
    ["quotes", (level: number) => "> ".repeat(level + 1) + "x", "Blockquote", MAX_NESTING],
    ["lists by their indent", (level: number) => "  ".repeat(level) + "- x", "ListItem", MAX_INDENT / 2 + 1],
  ])("reads the lines of %s nested across lines as usual up to the bound and as blank past it", (_name, line, node,
    levels) => {
    const names = parsed(Array.from({ length: 1000 }, (_, level) => line(level)).join("\n") + "\n");
    // Each line opens one level more, inside the last, until the line that goes past the bound.
    expect(names.filter((name) => name.startsWith(node)).length).toBe(levels);
  });
});
