// @vitest-environment happy-dom
// Keys typed inside a line leave the decorations they change until the frame has painted; these tests hold
// that the view then settles to what it would have drawn at the key, and that nothing stale outlives it.
import { forceParsing, HighlightStyle, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { EditorSelection, EditorState } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, type DecorationSet } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../src/bridge/shell_messages";
import { DocumentContext } from "../src/document/document_view";
import { SpellClient, spellExtension } from "../src/spell/spell_marks";
import { livePreview, previewFocusEffect, tableWidget, type TableWidgetFactory } from "../src/markdown/live_preview";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { viewHighlighting } from "../src/markdown/view_highlight";
import { previewContext } from "./preview_context";
import { statesReachable } from "./reachable_states";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

const context = previewContext();
const style = HighlightStyle.define([
  { tag: tags.emphasis, class: "t-emphasis" },
  { tag: tags.strong, class: "t-strong" },
  { tag: tags.monospace, class: "t-code" },
]);

function open(doc: string, cursor: number, extra: unknown[] = []): EditorView {
  const view = new EditorView({
    parent: document.body.appendChild(document.createElement("div")),
    state: EditorState.create({
      doc,
      selection: EditorSelection.cursor(cursor),
      extensions: [DocumentContext.of(context), markdownLanguage(), livePreview(), viewHighlighting(style),
        ...(extra as [])],
    }),
  });
  views.push(view);
  // The whole note parsed before the first key, as it is once the page has settled; a busy machine can cut
  // the first parse short.
  forceParsing(view, doc.length, 5000);
  view.dispatch({ effects: previewFocusEffect.of(true) });
  return view;
}

/** Types the text at the cursor a key at a time, as the keyboard does (a backspace for "\b"). */
function type(view: EditorView, keys: string): void {
  for (const key of keys) {
    const at = view.state.selection.main.head;
    if (key === "\b")
      view.dispatch({ changes: { from: at - 1, to: at }, selection: { anchor: at - 1 }, userEvent: "delete.backward" });
    else view.dispatch({ changes: { from: at, insert: key }, selection: { anchor: at + 1 }, userEvent: "input.type" });
  }
}

/** Every decoration the view draws, as text, and the text of its lines as drawn. */
function drawn(view: EditorView): string[] {
  const out: string[] = [];
  for (const source of view.state.facet(EditorView.decorations)) {
    const set: DecorationSet = typeof source === "function" ? source(view) : source;
    set.between(0, view.state.doc.length, (at, end, value) => {
      out.push(
        `${at}-${end} ${value.spec.widget?.constructor.name ?? ""} ${value.spec.class ?? ""} ${
          JSON.stringify(value.spec.widget ?? null)
        }`,
      );
    });
  }
  return out.sort();
}

// The settle waits for a frame and then a timer. Waiting the same way, one step after the other, keeps the
// order on a loaded machine, where a single long timer can fire together with theirs and come first.
const painted = async (): Promise<void> => {
  for (let step = 0; step < 4; step++) {
    await new Promise((done) => setImmediate(done));
    await new Promise((done) => setTimeout(done, 0));
  }
};

/** A key typed into each of the blocks whose decorations wait for the frame: the doc, the cursor, the keys. */
const typedInto: [string, string, number, string][] = [
  ["an emphasis closed", "Some *emphasis and more.\n\n**bold** line\n", "Some *emphasis".length, "*"],
  ["a code span opened and closed", "Text here and `x` there.\n\n- item\n", "Text here".length, " `a`"],
  ["a link written", "A line.\n\n> [!note]- Title\n> body\n", "A line".length, " [l](x.md)"],
  ["a strong mark deleted", "Some **bold** text.\n\n## Heading\n", "Some **bold**".length, "\b\b"],
  ["a line under a folded callout's head", "> [!note]- Title\n> body\n\nafter $x$ it\n", "> [!note]- Ti".length,
    "xy"],
  ["a formula's source typed into", "Text.\n\n$$\nx^2\n$$\n\nafter\n", "Text.\n\n$$\nx^2".length, "+y"],
  ["a fence closed on its own line", "Para.\n\n```js\nlet a\n``\n\n## Next\n", "Para.\n\n```js\nlet a\n``".length,
    "`"],
  ["a paragraph turned into HTML", "Some text.\n\n<b>x</b\n\nend\n", "Some text.\n\n<b>x</b".length, ">"],
];

/**
 * Waits for the settle and for the parse to reach the end of the text. On a loaded machine the parse of a key
 * can run out of its time; until the background parse has caught up, the view draws the tree it has (a fence
 * without its language, say), as every view does.
 */
async function settledAndParsed(view: EditorView): Promise<void> {
  await painted();
  while (syntaxTree(view.state).length < view.state.doc.length || !syntaxTreeAvailable(view.state))
    await new Promise((done) => setTimeout(done, 10));
  await painted();
}

describe("decorations that wait for the frame", () => {
  it.each(typedInto)("settle to what a fresh view draws: %s", async (_name, doc, cursor, keys) => {
    const view = open(doc, cursor);
    type(view, keys);
    await settledAndParsed(view);
    const fresh = open(view.state.doc.toString(), view.state.selection.main.head);
    expect(drawn(view)).toEqual(drawn(fresh));
  });

  // On a loaded machine the parse of a key can run out of its time: the tree then ends before the text does,
  // and the text past its end shows the stand-in's preview until the tree grows over it. Nothing the keys
  // left may stand there beside it. The clock here jumps past the parse's budget at every look.
  it.each(typedInto)("settle to what a fresh view draws when the parse of the keys runs out of time: %s",
    async (_name, doc, cursor, keys) => {
      const view = open(doc, cursor);
      let now = Date.now();
      const clock = vi.spyOn(Date, "now").mockImplementation(() => (now += 50));
      try {
        type(view, keys);
      } finally {
        clock.mockRestore();
      }
      expect(syntaxTree(view.state).length).toBeLessThan(view.state.doc.length);
      await painted();
      const fresh = open(view.state.doc.toString(), view.state.selection.main.head);
      expect(drawn(view)).toEqual(drawn(fresh));
    });

  it("draws the new emphasis only after the frame, and at once on the next update that is not such a key", async () => {
    const doc = "Some *emphasis and more.\n\nOther **bold** line.\n";
    const view = open(doc, "Some *emphasis".length);
    type(view, "*");
    expect(drawn(view).some((line) => line.includes("t-emphasis"))).toBe(false);
    await painted();
    expect(drawn(view).some((line) => line.includes("t-emphasis"))).toBe(true);

    // A key, and the caret moved to the other line before the frame: the markup it leaves hides, the line
    // it comes to shows its markup, in that very update.
    type(view, "x");
    view.dispatch({ selection: { anchor: view.state.doc.toString().indexOf("bold") } });
    const fresh = open(view.state.doc.toString(), view.state.selection.main.head);
    expect(drawn(view)).toEqual(drawn(fresh));
  });
  it("shows a formula's new source typeset once the frame has painted", async () => {
    const view = open("Text.\n\n$$\nx^2\n$$\n", "Text.\n\n$$\nx^2".length);
    const formula = () =>
      drawn(view).filter((line) => line.includes("MathBlockWidget")).map((line) =>
        (JSON.parse(line.slice(line.indexOf("{"))) as { tex: string }).tex.trim()
      );
    type(view, "+y");
    expect(formula()).toEqual(["x^2"]);
    await painted();
    expect(formula()).toEqual(["x^2+y"]);
  });
});

describe("what waiting keys keep", () => {
  it("keeps no earlier states alive once the keys have settled, however many were typed", async () => {
    const view = open("Some *emphasis* and more.\n\n## Next\n\nA [link](x.md) here.\n", "Some".length);
    for (const key of "typed one key at a time") {
      type(view, key);
      await painted();
    }
    // The current state and the one the language's parse context holds, at most.
    expect(statesReachable(view.state)).toBeLessThanOrEqual(2);
  });
});

describe("widgets that stand for text", () => {
  it("build a table's grid anew at the very key that changes its text", () => {
    class Grid extends WidgetType {
      constructor(readonly text: string) {
        super();
      }
      toDOM(): HTMLElement {
        return document.createElement("div");
      }
    }
    const grid: TableWidgetFactory = (text) => Decoration.replace({ widget: new Grid(text), block: true });
    const doc = "# Note\n\n| a | b |\n| - | - |\n| Ann | 3 |\n\nAfter.\n";
    const view = open(doc, doc.indexOf("Ann") + 3, [tableWidget.of(grid)]);
    type(view, "e");
    expect(
      drawn(view).filter((line) => line.includes("Grid")).map((line) => JSON.parse(line.slice(line.indexOf("{"))).text),
    ).toEqual([
      "| a | b |\n| - | - |\n| Anne | 3 |",
    ]);
  });
});

describe("spell marks while typing", () => {
  async function checked(doc: string, cursor: number) {
    const client = new SpellClient();
    const sent: JsonObject[] = [];
    client.send = (message) => sent.push(message);
    const view = open(doc, cursor, [spellExtension(false, client)]);
    await new Promise((done) => setTimeout(done, 350));
    const request = sent.find((m) => m.type === "spell")!;
    const results = (request.chunks as { id: string; text: string }[]).map((chunk) => ({
      id: chunk.id,
      errors: ["teh", "wrod"].flatMap((w) =>
        [...chunk.text.matchAll(new RegExp(`\\b${w}\\b`, "g"))].map((m) => ({ start: m.index, length: w.length }))
      ),
    }));
    client.onResult({ type: "spellResult", reqId: request.reqId, results });
    const marked = () => [...view.contentDOM.querySelectorAll(".cm-spell")].map((e) => e.textContent);
    expect(marked()).toEqual(["teh", "wrod"]);
    return { view, client, marked };
  }

  it("keeps the mark of a changed word through the key's frame and settles to the marks it gave before", async () => {
    const { view, marked } = await checked("I saw teh cat.\n\nA line with wrod.\n", "I saw teh".length);
    type(view, "x");
    // The changed word "tehx" has no answer: its mark goes once the key has painted.
    expect(marked()).toEqual(["teh", "wrod"]);
    await painted();
    expect(marked()).toEqual(["wrod"]);
    type(view, "\b");
    await painted();
    // "teh" again: its answer is known, but marks on the line being typed wait for typing to pause.
    expect(marked()).toEqual(["wrod"]);
    await new Promise((done) => setTimeout(done, 600));
    expect(marked()).toEqual(["teh", "wrod"]);
  });

  // Taking a mark off at the caret, or drawing it anew there, makes the engine replace the text node the caret
  // is in: the frame of the key keeps the mark where the engine put the typed text.
  it.each([
    ["typed inside the word", "I saw te".length, false, "texh"],
    ["typed at its end, the engine's caret after the mark", "I saw teh".length, false, "teh"],
    ["typed at its end, the engine's caret inside the mark", "I saw teh".length, true, "tehx"],
  ])("in the key's frame, through the view's measuring too: %s", async (_name, cursor, caretInMark, frameMark) => {
    const { view, client, marked } = await checked("I saw teh cat.\n\nA line with wrod.\n", cursor);
    if (caretInMark) {
      const text = view.contentDOM.querySelector(".cm-spell")!.firstChild!;
      document.getSelection()!.collapse(text, 3);
    }
    type(view, "x");
    // The view measures in the key's frame and finds its size changed: the keys go on waiting.
    let width = 300;
    const box = () => ({ left: 0, top: 0, right: width, bottom: 40, width, height: 40, x: 0, y: 0, toJSON() {} });
    for (const element of [view.dom, view.scrollDOM, view.contentDOM]) element.getBoundingClientRect = box as never;
    const measure = () => (view as unknown as { measure(): void }).measure();
    measure();
    width = 280;
    measure();
    expect(marked()).toEqual([frameMark, "wrod"]);
    await painted();
    expect(marked()).toEqual(["wrod"]);
    client.notifyAll(false);
    expect(marked()).toEqual(["wrod"]);
  });
});
