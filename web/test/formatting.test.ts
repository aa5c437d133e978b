import { describe, expect, it } from "vitest";
import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import {
  blockTypeActive,
  clearFormatting,
  findLink,
  headingLevel,
  inlineStyleActive,
  linkMarkdown,
  removeLink,
  setBlockType,
  toggleInlineStyle,
  type BlockType,
  type InlineStyle,
} from "../src/editing/formatting";

// "‸" marks a cursor, "⟨" and "⟩" the start and end of a selection.
function stateOf(marked: string): EditorState {
  const cursor = marked.indexOf("‸");
  let doc = marked.replace("‸", "");
  let selection: EditorSelection;
  if (cursor >= 0) selection = EditorSelection.single(cursor);
  else {
    const from = doc.indexOf("⟨");
    doc = doc.replace("⟨", "");
    const to = doc.indexOf("⟩");
    doc = doc.replace("⟩", "");
    selection = EditorSelection.single(from, to);
  }
  return EditorState.create({ doc, selection, extensions: [markdownLanguage()] });
}

function shown(state: EditorState): string {
  const { from, to, empty } = state.selection.main;
  const doc = state.doc.toString();
  if (empty) return doc.slice(0, from) + "‸" + doc.slice(from);
  return doc.slice(0, from) + "⟨" + doc.slice(from, to) + "⟩" + doc.slice(to);
}

function apply(state: EditorState, spec: TransactionSpec | null): string | null {
  return spec ? shown(state.update(spec).state) : null;
}

describe("toggleInlineStyle", () => {
  it.each<[InlineStyle, string, string | null]>([
    ["bold", "a wo‸rd b", "a **wo‸rd** b"],
    ["bold", "a **wo‸rd** b", "a wo‸rd b"],
    ["bold", "a ‸ b", "a **‸** b"],
    ["italic", "⟨one⟩", "*⟨one⟩*"],
    ["bold", "⟨  one\n two \nthree⟩", "  **⟨one**\n **two** \n**three⟩**"],
    ["bold", "⟨one **two** three⟩", "**⟨one two three⟩**"],
    ["bold", "**⟨one two⟩**", "⟨one two⟩"],
    ["strikethrough", "x ⟨gone⟩ y", "x ~~⟨gone⟩~~ y"],
    ["highlight", "==mar‸ked==", "mar‸ked"],
    ["inlineCode", "call fo‸o now", "call `fo‸o` now"],
    ["bold", "⟨   ⟩", null],
  ])("%s on %j gives %j", (style, before, after) => {
    const state = stateOf(before);
    expect(apply(state, toggleInlineStyle(state, style))).toBe(after);
  });

  it("is active inside a node or over a fully covered selection, not beside one", () => {
    expect(inlineStyleActive(stateOf("**bo‸ld**"), "bold")).toBe(true);
    expect(inlineStyleActive(stateOf("⟨**a**\n**b**⟩"), "bold")).toBe(true);
    expect(inlineStyleActive(stateOf("⟨**a** c⟩"), "bold")).toBe(false);
    expect(inlineStyleActive(stateOf("**a** ‸b"), "bold")).toBe(false);
  });
});

describe("clearFormatting", () => {
  it("removes every inline style over the selection and keeps the selection's text selected", () => {
    const state = stateOf("⟨**a** *b* ~~c~~ ==d== `e`⟩ **f**");
    expect(apply(state, clearFormatting(state))).toBe("⟨a b c d e⟩ **f**");
  });

  it("works on the word at the cursor and does nothing over plain text", () => {
    const state = stateOf("x **wo‸rd** y");
    expect(apply(state, clearFormatting(state))).toBe("x wo‸rd y");
    expect(clearFormatting(stateOf("plain wo‸rd"))).toBeNull();
  });
});

describe("setBlockType", () => {
  it.each<[BlockType, string, string | null]>([
    ["heading2", "Ti‸tle", "## Ti‸tle"],
    ["heading2", "## Ti‸tle", "Ti‸tle"],
    ["heading3", "- ## no‸pe", "### ## no‸pe"],
    ["heading1", "> ## Ti‸tle", "> # Ti‸tle"],
    ["numberedList", "⟨a\nb\nc⟩", "1. ⟨a\n2. b\n3. c⟩"],
    ["numberedList", "⟨1. a\n2. b\n3. c⟩", "⟨a\nb\nc⟩"],
    ["bulletList", "⟨a\n\nb⟩", "- ⟨a\n\n- b⟩"],
    ["taskList", "- [x] do‸ne", "do‸ne"],
    ["taskList", "- it‸em", "- [ ] it‸em"],
    ["quote", "> # He‸ad", "# He‸ad"],
    ["quote", "⟨> # Head\nplain⟩", "⟨> > # Head\n> plain⟩"],
    ["quote", "> > de‸ep", "> de‸ep"],
    ["quote", "1. [x] ta‸sk", "> 1. [x] ta‸sk"],
    ["normalText", "> - ## x‸", "## x‸"],
    ["normalText", "> 3. it‸em", "it‸em"],
    ["normalText", "pla‸in", null],
    ["heading1", "⟨a\n⟩b", "# ⟨a\n⟩b"],
  ])("%s on %j gives %j", (type, before, after) => {
    const state = stateOf(before);
    expect(apply(state, setBlockType(state, type))).toBe(after);
  });

  it("reports the shared heading level and whether every line is of a type", () => {
    expect(headingLevel(stateOf("⟨## a\n## b⟩"))).toBe(2);
    expect(headingLevel(stateOf("⟨## a\nb⟩"))).toBeNull();
    expect(headingLevel(stateOf("pla‸in"))).toBe(0);
    expect(blockTypeActive(stateOf("⟨- a\n- b⟩"), "bulletList")).toBe(true);
    expect(blockTypeActive(stateOf("⟨- a\nb⟩"), "bulletList")).toBe(false);
  });
});

describe("links", () => {
  it("finds the link holding the selection and writes a new one over a selection", () => {
    const state = stateOf("see [the ‸docs](https://x.org/a) now");
    expect(findLink(state)).toEqual({ from: 4, to: 31, text: "the docs", url: "https://x.org/a" });
    expect(findLink(stateOf("no li‸nk"))).toBeNull();
    const plain = stateOf("read ⟨this⟩ first");
    expect(apply(plain, linkMarkdown(plain, "this", " https://a.b/c ", null))).toBe(
      "read [this](https://a.b/c)‸ first",
    );
  });

  it("wraps an address with blanks or parentheses in angle brackets and escapes brackets in the text", () => {
    const state = stateOf("‸");
    expect(apply(state, linkMarkdown(state, "a [b] \\[c\\]", "my file (1).md", null))).toBe(
      "[a \\[b\\] \\[c\\]](<my file (1).md>)‸",
    );
    expect(apply(state, linkMarkdown(state, "  ", "https://q.example", null))).toBe(
      "[https://q.example](https://q.example)‸",
    );
  });

  it("edits a link in place and removes one, keeping its text selected", () => {
    const state = stateOf("a [old ‸text](http://o.example) b");
    const link = findLink(state)!;
    expect(apply(state, linkMarkdown(state, "new", "http://n.example", link))).toBe("a [new](http://n.example)‸ b");
    expect(apply(state, removeLink(state, link))).toBe("a ⟨old text⟩ b");
  });
});
