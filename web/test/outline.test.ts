import { describe, expect, it } from "vitest";
import { syntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { headingNamed } from "../src/document/outline";
import { chunkedDocumentLanguage } from "../src/markdown/markdown_extensions";

// A long note whose tree, with no time to parse, ends long before its end: a fence and a math block that
// run across blank lines, and headings that only look like headings inside them.
const blocks = Array.from({ length: 4000 },
  (_, n) =>
    n === 3000 ? "```\n# Inside a fence 3000\n\n```\n\n"
      : n === 3001 ? "$$\n# Inside math 3001\n\n$$\n\n" : `## Section ${n}\n\nText of *section* ${n}.\n\n`);
const text = "# Top\n\n" + blocks.join("") + "Setext Part\n===\n\n> # Quoted heading\n";
const lineOf = (needle: string) => text.slice(0, text.indexOf(needle)).split("\n").length;
const state = EditorState.create({ doc: text, extensions: chunkedDocumentLanguage() });

describe("a heading named past the parsed part of a long note", () => {
  it("is found where the whole parse finds it, with the matching rules of the outline", () => {
    expect(syntaxTree(state).length).toBeLessThan(text.length / 10);
    const cases: [string, number | null][] = [
      ["Top", 1],
      ["Section 12", lineOf("## Section 12\n")],
      ["section 3999", lineOf("## Section 3999\n")],
      ["## Section 2500", lineOf("## Section 2500\n")],
      ["Setext Part", lineOf("Setext Part")],
      ["quoted HEADING", lineOf("> # Quoted heading")],
      // Inside a fence or math a line of "#" is no heading.
      ["Inside a fence 3000", null],
      ["Inside math 3001", null],
      ["No such heading", null],
    ];
    for (const [wanted, line] of cases) expect(headingNamed(state, wanted, 0)?.line ?? null, wanted).toBe(line);
  });
});
