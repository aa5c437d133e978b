// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorSelection, EditorState, Text } from "@codemirror/state";
import { EditorView, type DecorationSet } from "@codemirror/view";
import { HighlightStyle, ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { viewHighlighting } from "../src/markdown/view_highlight";
import { DocumentContext } from "../src/document/document_view";
import { livePreview, previewFocusEffect } from "../src/markdown/live_preview";
import { buildBlocks } from "../src/markdown/far_blocks";
import { loadKatex } from "../src/markdown/math";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { mappedSectionStart, sectionsAround } from "../src/markdown/count_sections";
import { previewContext } from "./preview_context";
import { MOST_SECTION_TEXT } from "../src/markdown/section_preview";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

const context = previewContext();

/** A long note of the blocks that reach across lines and blank lines, with inline marks between them. */
function longNote(blocks: number): string {
  const pieces = [
    "$$\nx^2\n\n+ y\n$$\n\n", "<div>\n\n*kept as HTML*\n\n</div>\n\n", "> [!note]- Title\n> body **b**\n\n",
    "```\n# not a heading\n\n$$\n```\n\n", "Some **bold** and `code` and [a link](x.md).\n\n",
    "- [ ] task *one*\n- item\n\n",
    "## Heading\n\n",
  ];
  let seed = 11;
  const random = (): number => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  let doc = "";
  for (let i = 0; i < blocks; i++) doc += pieces[Math.floor(random() * pieces.length)];
  return doc;
}

const style = HighlightStyle.define([
  { tag: tags.emphasis, class: "t-emphasis" },
  { tag: tags.strong, class: "t-strong" },
]);

/** Every decoration the view draws that starts in [from, to], as text. */
function drawn(view: EditorView, from: number, to: number): string[] {
  const out: string[] = [];
  for (const source of view.state.facet(EditorView.decorations)) {
    const set: DecorationSet = typeof source === "function" ? source(view) : source;
    set.between(from, to, (at, end, value) => {
      if (at < from) return;
      out.push(
        `${at}-${end} ${value.spec.widget?.constructor.name ?? ""} ${value.spec.class ?? ""} ${
          JSON.stringify(value.spec.widget ?? null)
        }`,
      );
    });
  }
  return out.sort();
}

/** A focused view of the note with the preview, just after a jump to `anchor` (the parse far behind it). */
async function jumpedView(doc: string, anchor: number): Promise<EditorView> {
  const parent = document.body.appendChild(document.createElement("div"));
  const view = new EditorView({
    parent,
    state: EditorState.create({ doc, selection: EditorSelection.cursor(0),
      extensions: [DocumentContext.of(context), markdownLanguage(), livePreview(), viewHighlighting(style)] }),
  });
  views.push(view);
  view.dispatch({ effects: previewFocusEffect.of(true) });
  view.dispatch({ selection: { anchor }, scrollIntoView: true });
  await Promise.resolve();
  return view;
}

describe("the preview of text the parse has not reached", () => {
  it("shows the text in view after a jump as the whole parse shows it, and then leaves it to that parse", async () => {
    // Far longer than the parse reaches in the time it has at the jump, and no longer: the whole text is parsed
    // and its blocks built here, and on a loaded machine that work alone took most of the test's time.
    const doc = longNote(8_000);
    const view = await jumpedView(doc, doc.length - 10);
    const parsed = syntaxTree(view.state).length;
    const { from } = view.visibleRanges[0]!;
    const to = view.visibleRanges[view.visibleRanges.length - 1]!.to;
    expect(parsed).toBeLessThan(from);
    const early = drawn(view, from, to);
    expect(early.some((line) => line.includes("Math"))).toBe(true);
    expect(early.some((line) => line.includes("t-emphasis"))).toBe(true);

    ensureSyntaxTree(view.state, doc.length, 1e9);
    view.dispatch({});
    view.dispatch({ effects: buildBlocks.of([0, doc.length]) });
    expect(view.visibleRanges[0]!.from).toBe(from);
    expect(drawn(view, from, to)).toEqual(early);
    expect(view.state.doc.toString()).toBe(doc);
    // The formulas in view are typeset once KaTeX has loaded; that ends before the page goes.
    await loadKatex();
    await new Promise((done) => setTimeout(done, 0));
  });
});

describe("a section too long to parse at once", () => {
  it("is left to the background parse: nothing is parsed for it at the jump, and the parse shows it later", async () => {
    // One table of thousands of rows is one section of about a megabyte, a step that held the page for seconds.
    const row = (r: number) => "|" + Array.from({ length: 20 }, (_, c) => ` *${r}.${c}* `).join("|") + "|\n";
    const table = row(0) + "|" + "---|".repeat(20) + "\n" + Array.from({ length: 6000 }, (_, r) => row(r + 1)).join("");
    const doc = "# Wide\n\n" + table;
    expect(table.length).toBeGreaterThan(MOST_SECTION_TEXT);
    const view = await jumpedView(doc, doc.length - 10);
    // The page goes on to its next task: the sections are not asked for again and again.
    await new Promise((done) => setTimeout(done, 0));
    const { from } = view.visibleRanges[0]!;
    const to = view.visibleRanges[view.visibleRanges.length - 1]!.to;
    expect(syntaxTree(view.state).length).toBeLessThan(from);
    expect(drawn(view, from, to)).toEqual([]);

    ensureSyntaxTree(view.state, doc.length, 1e9);
    view.dispatch({});
    view.dispatch({ effects: buildBlocks.of([0, doc.length]) });
    expect(drawn(view, from, to).some((line) => line.includes("t-emphasis"))).toBe(true);
  });
});

describe("typing in the text the parse has not reached", () => {
  it("cuts the sections from those shown before, not from the start of the text, and shows them as before", async () => {
    const doc = longNote(60_000);
    const paragraph = doc.indexOf("Some **bold**", doc.length - 20_000);
    const view = await jumpedView(doc, paragraph + 4);
    const { from } = view.visibleRanges[0]!;
    expect(syntaxTree(view.state).length).toBeLessThan(from);
    const before = drawn(view, paragraph + 40, view.visibleRanges[view.visibleRanges.length - 1]!.to);
    expect(before.some((line) => line.includes("t-strong"))).toBe(true);

    const scans = vi.spyOn(Text.prototype, "iterLines");
    try {
      for (const [i, key] of [..."ab"].entries()) {
        view.dispatch({ changes: { from: paragraph + 4 + i, insert: key }, selection: { anchor: paragraph + 5 + i },
          userEvent: "input.type" });
        await Promise.resolve();
      }
      // Scans begin near the view, never at the first line.
      expect(scans.mock.calls.length).toBeGreaterThan(0);
      expect(scans.mock.calls.filter(([line]) => line === undefined || line === 1)).toEqual([]);
    } finally {
      scans.mockRestore();
    }
    // What lies past the edit shows as it did, two characters on.
    const after = drawn(view, paragraph + 42, view.visibleRanges[view.visibleRanges.length - 1]!.to);
    const moved = (lines: string[]) =>
      lines.map((line) =>
        line.replace(/^(\d+)-(\d+)/, (_, a, b) => `${+a - 2}-${+b - 2}`).replace(/"lineFrom":(\d+)/,
          (_, a) => `"lineFrom":${+a - 2}`)
      );
    expect(moved(after).slice(0, 50)).toEqual(
      before.filter((line) => +line.split("-")[0]! >= paragraph + 40).slice(0, 50),
    );
    expect(view.state.doc.sliceString(paragraph, paragraph + 8)).toBe("Someab *");
  });
});

describe("sections around a stretch", () => {
  it("starts and ends where no block is open", () => {
    const text = "para\n\n$$\na\n\nb\n$$\n\n" + "word ".repeat(2000) + "\n\nnext\n\n```\nx\n\ny\n```\n\nlast\n";
    const doc = Text.of(text.split("\n"));
    const inFence = text.indexOf("y\n```");
    const span = sectionsAround(doc, inFence, inFence + 1);
    expect(span.from).toBeLessThanOrEqual(text.indexOf("next"));
    expect(span.to).toBe(doc.length);
    expect(sectionsAround(doc, 8, 9).from).toBe(0);
  });
});

describe("a known section start through edits", () => {
  const doc = Text.of("para\n\nnext\n\nlast".split("\n"));
  const start = 6;
  it.each([
    ["an insertion after it moves it", { from: 8, insert: "xy" }, start],
    ["an insertion before it loses it", { from: 2, insert: "xy" }, 0],
    ["an insertion at it loses it (its line may no longer start a section)", { from: start, insert: "  " }, 0],
    ["a deletion that reaches it loses it", { from: 4, to: 7 }, 0],
    ["a deletion after it leaves it", { from: 8, to: 10 }, start],
  ])("%s", (_name, change, expected) => {
    const changes = EditorState.create({ doc }).update({ changes: change }).changes;
    expect(mappedSectionStart(start, changes)).toBe(expected);
  });

  it("cuts from a later known start the same run a scan from the text's start finds", () => {
    const text = "para\n\n$$\na\n\nb\n$$\n\n" + ("word ".repeat(300) + "\n\n").repeat(40) +
      "```\nx\n\ny\n```\n\nlast\n";
    const whole = Text.of(text.split("\n"));
    const fromStart = sectionsAround(whole, text.length - 30, text.length - 29);
    const known = sectionsAround(whole, text.length - 6000, text.length - 5999).from;
    expect(known).toBeGreaterThan(0);
    const fromKnown = sectionsAround(whole, text.length - 30, text.length - 29, known);
    expect(fromKnown.to).toBe(fromStart.to);
    // Both end past the fence, never inside it.
    expect(fromKnown.from).toBeLessThanOrEqual(text.indexOf("```"));
  });
});
