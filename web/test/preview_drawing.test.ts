// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ensureSyntaxTree } from "@codemirror/language";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { lineMetrics, mergeVisualLines, shapeLineBoxes, type Box } from "../src/markdown/selection_layer";
import { jobsAround } from "../src/markdown/typeset_ahead";
import { loadKatex, mathFragment } from "../src/markdown/math";
import { sanitizedHtml } from "../src/markdown/preview_widgets";

const box = (left: number, right: number, top: number, bottom: number): Box => ({ left, right, top, bottom });

describe("selection boxes", () => {
  it("merges the rectangles of one visual line by their vertical centre, and keeps the lines apart", () => {
    // A word, an inline widget a little taller than the text, and the next visual line of the same line.
    const merged = mergeVisualLines([box(60, 90, 4, 20), box(10, 50, 2, 22), box(50, 60, 0, 24), box(10, 40, 26, 44)]);
    expect(merged).toEqual([box(10, 90, 0, 24), box(10, 40, 26, 44)]);
  });

  it.each([
    // lines, line height, clear from, past end, expected
    ["a short box grows to the line height around its centre", [box(10, 50, 8, 16)], 24, -Infinity, 0, [
      box(10, 50, 0, 24),
    ]],
    ["a taller box keeps its height", [box(10, 50, 0, 40)], 24, -Infinity, 0, [box(10, 50, 0, 40)]],
    ["no box reaches into the list prefix", [box(0, 50, 0, 24)], 24, 20, 0, [box(20, 50, 0, 24)]],
    ["a box inside the prefix is dropped", [box(0, 15, 0, 24)], 24, 20, 0, []],
    ["only the last visual line shows the selection running past the end", [box(10, 50, 0, 24), box(10, 30, 24, 48)],
      24, -Infinity, 6.4,
      [box(10, 50, 0, 24), box(10, 36.4, 24, 48)]],
    ["an empty line past which the selection runs shows a sliver", [box(10, 10, 0, 24)], 24, -Infinity, 6.4, [
      box(10, 16.4, 0, 24),
    ]],
  ])("%s", (_name, lines, lineHeight, clearFrom, pastEnd, expected) => {
    expect(shapeLineBoxes(lines, lineHeight, clearFrom, pastEnd)).toEqual(expected);
  });

  it("reads the line height from the style, else 1.5 times the font size (16 px when unknown)", () => {
    expect(lineMetrics({ fontSize: "20px", lineHeight: "30px" })).toEqual({ fontSize: 20, lineHeight: 30 });
    expect(lineMetrics({ fontSize: "20px", lineHeight: "normal" })).toEqual({ fontSize: 20, lineHeight: 30 });
    expect(lineMetrics(null)).toEqual({ fontSize: 16, lineHeight: 24 });
  });
});

describe("typesetting ahead of the view", () => {
  const views: EditorView[] = [];
  afterEach(() => {
    for (const view of views.splice(0)) view.destroy();
  });

  it("finds the formulas and HTML blocks of a range, and none inside code", () => {
    const doc = "Inline $a^2$ and $$b$$.\n\n$$\nc + d\n$$\n\n<div>block</div>\n\n```\n$not math$\n```\n";
    const view = new EditorView({ parent: document.body,
      state: EditorState.create({ doc, extensions: [markdownLanguage()] }) });
    views.push(view);
    // A slow machine may leave the first parse unfinished; the view takes the finished tree with any transaction.
    ensureSyntaxTree(view.state, doc.length, 5000);
    view.dispatch({});
    expect(jobsAround(view, 0, doc.length)).toEqual([
      { kind: "math", tex: "a^2", display: false },
      { kind: "math", tex: "b", display: true },
      { kind: "math", tex: "\nc + d\n", display: true },
      { kind: "html", html: "<div>block</div>" },
    ]);
  });

  it("shows a formula's source until KaTeX has loaded, then the typeset formula in its place", async () => {
    const host = document.createElement("div");
    host.appendChild(mathFragment("y^3", false));
    expect(host.querySelector(".cm-math-pending")?.textContent).toBe("y^3");
    await loadKatex();
    await Promise.resolve();
    expect(host.querySelector(".cm-math-pending")).toBeNull();
    expect(host.querySelector(".katex")).not.toBeNull();
  });

  it("hands out a fresh copy of kept math every time", async () => {
    await loadKatex();
    const first = mathFragment("x^2", false);
    first.firstChild!.remove();
    const second = mathFragment("x^2", false);
    expect(second.querySelector(".katex")).not.toBeNull();
  });

  it("keeps whitelisted HTML per folder, as images resolve against it", () => {
    const html = '<img src="pic.png" alt="p">';
    const a = JSON.stringify(sanitizedHtml(html, "/notes/a"));
    const b = JSON.stringify(sanitizedHtml(html, "/notes/b"));
    expect(a).not.toBe(b);
    expect(JSON.stringify(sanitizedHtml(html, "/notes/a"))).toBe(a);
  });
});
