// @vitest-environment happy-dom
import { EditorSelection, EditorState } from "@codemirror/state";
import { type DecorationSet, EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { autoDirection, firstStrongDirection, lineDirection } from "../src/view/text_direction";

describe("text direction", () => {
  it("is the direction of a text's first letter, past digits, marks and blanks", () => {
    const cases: [string, "rtl" | "ltr" | null][] = [
      ["שלום world", "rtl"],
      ["world שלום", "ltr"],
      ["12, 3.5% — مرحبا", "rtl"],
      ["**[ދިވެހި](x)**", "rtl"], // Thaana
      ["«Ελληνικά»", "ltr"],
      ["١٢٣ ٤٥", null], // Arabic-Indic digits are weak
      ["", null],
    ];
    for (const [text, want] of cases) expect(firstStrongDirection(text), text).toBe(want);
  });

  it("runs a rendered table's columns as its first row's text, its cells and other blocks each their own way", () => {
    const root = document.createElement("div");
    root.innerHTML = "<table><tr><th>1</th><th>שם</th><th>Name</th></tr><tr><td>a</td><td>ב</td><td>c</td></tr></table>"
      + "<table><tr><td>Name</td><td>שם</td></tr></table><p>x</p>"
      + "<table><tr><th>#</th><th>1</th></tr><tr><td>שם</td><td>x</td></tr></table><table><tr><td>1</td></tr></table>";
    autoDirection(root);
    expect([...root.querySelectorAll("table")].map((table) => table.getAttribute("dir")))
      .toEqual(["rtl", "ltr", "rtl", "auto"]);
    expect([...root.querySelectorAll("th, td, p")].every((block) => block.getAttribute("dir") === "auto")).toBe(true);
  });
});

// Each line's direction mark is mapped through a change and made again only for the lines it touched; these
// tests hold that after any run of edits every line in view carries exactly one mark, as a fresh view's would.
const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

function open(doc: string): EditorView {
  const view = new EditorView({
    parent: document.body.appendChild(document.createElement("div")),
    state: EditorState.create({ doc, selection: EditorSelection.cursor(0), extensions: [lineDirection] }),
  });
  views.push(view);
  return view;
}

/** The positions of the direction marks the view draws. */
function marks(view: EditorView): number[] {
  const out: number[] = [];
  for (const source of view.state.facet(EditorView.decorations)) {
    const set: DecorationSet = typeof source === "function" ? source(view) : source;
    set.between(0, view.state.doc.length, (at, _end, value) => {
      if (value.spec.attributes?.dir === "auto") out.push(at);
    });
  }
  return out.sort((a, b) => a - b);
}

/** The starts of the lines in view, each once. */
function lineStartsInView(view: EditorView): number[] {
  const out = new Set<number>();
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to;) {
      const line = view.state.doc.lineAt(pos);
      out.add(line.from);
      pos = line.to + 1;
    }
  }
  return [...out].sort((a, b) => a - b);
}

function expectEveryLineMarked(view: EditorView): void {
  expect(marks(view)).toEqual(lineStartsInView(view));
  // The library shows no range in view for an empty text; its one empty line has no direction to take.
  if (view.state.doc.length === 0) return;
  for (const line of view.contentDOM.querySelectorAll(".cm-line")) expect(line.getAttribute("dir")).toBe("auto");
}

describe("line direction marks", () => {
  const doc = "שלום עולם.\nplain English\n\nمرحبا\nlast line";
  it.each([
    ["a line split in its middle", { from: 3, insert: "\n" }],
    ["a break typed at a line's start", { from: 11, insert: "\n" }],
    ["two lines joined", { from: 10, to: 11 }],
    ["several lines pasted", { from: 14, insert: "one\ntwo\n\nthree\n" }],
    ["lines deleted across", { from: 5, to: 30 }],
    ["a letter typed at a line's start", { from: 0, insert: "x" }],
    ["a line added at the end", { from: doc.length, insert: "\nעוד" }],
    ["everything replaced", { from: 0, to: doc.length, insert: "a\nb" }],
  ])("%s", (_name, change) => {
    const view = open(doc);
    view.dispatch({ changes: change });
    expectEveryLineMarked(view);
  });

  it("stays exact over a long run of random edits, some of several changes at once", () => {
    const view = open(Array.from({ length: 40 }, (_, i) => `line ${i} שורה`).join("\n"));
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ["x", "\n", "\n\n", "ab\ncd", "", "מילה\n"];
    for (let step = 0; step < 300; step++) {
      const length = view.state.doc.length;
      const a = next(length + 1), b = Math.min(length, a + next(12));
      const c = Math.min(length, b + 1 + next(30)), d = Math.min(length, c + next(4));
      const changes = [{ from: a, to: b, insert: pieces[next(pieces.length)]! }];
      if (next(3) === 0 && c > b) changes.push({ from: c, to: d, insert: pieces[next(pieces.length)]! });
      view.dispatch({ changes });
      expectEveryLineMarked(view);
    }
  });
});
