// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { deleteCharBackward, deleteCharForward } from "@codemirror/commands";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { clusterAround, wholeCharacters } from "../src/view/whole_characters";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

function target(doc: string, cursor: number): EditorView {
  const view = new EditorView({
    parent: document.body,
    state: EditorState.create({ doc, selection: { anchor: cursor },
      extensions: [wholeCharacters, EditorState.allowMultipleSelections.of(true)] }),
  });
  views.push(view);
  return view;
}

const CLUSTERS: [string, string][] = [
  ["a thumb with a skin tone", "👍🏽"],
  ["an astronaut with a skin tone, joined", "🧑🏿‍🚀"],
  ["a family of four, joined", "👨‍👩‍👧‍👦"],
  ["a flag of two regional indicators", "🇩🇪"],
  ["a keycap", "1️⃣"],
  ["a heart with its emoji selector", "❤️"],
  ["a rainbow flag", "🏳️‍🌈"],
  ["a subdivision flag of tag characters", "🏴󠁧󠁢󠁳󠁣󠁴󠁿"],
  ["a letter with a combining accent", "e\u0301"],
  ["a letter with two combining marks", "a\u0301\u0323"],
  ["a Hangul syllable of jamo", "\u1100\u1161\u11A8"],
  ["a Thai consonant with its vowel", "กำ"],
];

describe("one key takes one character as the writer sees it", () => {
  it.each(CLUSTERS)("Backspace after %s removes all of it", (_name, cluster) => {
    const doc = `x${cluster}y`;
    const t = target(doc, 1 + cluster.length);
    deleteCharBackward(t);
    expect(t.state.doc.toString()).toBe("xy");
    expect(t.state.selection.main.head).toBe(1);
  });

  it.each(CLUSTERS)("Delete before %s removes all of it", (_name, cluster) => {
    const t = target(`x${cluster}y`, 1);
    deleteCharForward(t);
    expect(t.state.doc.toString()).toBe("xy");
  });

  it.each(CLUSTERS)("a caret step into %s goes over the whole of it", (_name, cluster) => {
    const doc = `x${cluster}y`;
    const end = 1 + cluster.length;
    // The editor's own step may stop inside the cluster: one code unit on, or one back.
    const right = target(doc, 1);
    right.dispatch(right.state.update({ selection: { anchor: 2 }, userEvent: "select" }));
    expect(right.state.selection.main.head).toBe(end);
    const left = target(doc, end);
    left.dispatch(left.state.update({ selection: { anchor: end - 1 }, userEvent: "select" }));
    expect(left.state.selection.main.head).toBe(1);
  });

  it("two Backspaces after two emoji leave none of them", () => {
    const doc = "Hi 👍🏽🧑🏿‍🚀";
    const t = target(doc, doc.length);
    deleteCharBackward(t);
    expect(t.state.doc.toString()).toBe("Hi 👍🏽");
    deleteCharBackward(t);
    expect(t.state.doc.toString()).toBe("Hi ");
  });

  it("Backspace in every caret of every selection takes the cluster before it", () => {
    const doc = "a👍🏽 b🇩🇪 c";
    const t = target(doc, 0);
    t.dispatch({ selection: EditorSelection.create([EditorSelection.cursor(5), EditorSelection.cursor(11)]) });
    deleteCharBackward(t);
    expect(t.state.doc.toString()).toBe("a b c");
  });

  it("a press inside a cluster puts the caret at the nearer edge; a search's selection stays as it is", () => {
    const doc = "x👨‍👩‍👧‍👦y";
    const t = target(doc, 0);
    t.dispatch(t.state.update({ selection: { anchor: 3 }, userEvent: "select.pointer" }));
    expect(t.state.selection.main.head).toBe(1);
    t.dispatch(t.state.update({ selection: { anchor: 10 }, userEvent: "select.pointer" }));
    expect(t.state.selection.main.head).toBe(12);
    t.dispatch(t.state.update({ selection: { anchor: 1, head: 3 }, userEvent: "select.search" }));
    expect(t.state.selection.main.head).toBe(3);
  });

  it("a selection dragged from inside one cluster into another ends at their edges", () => {
    const doc = "x👍🏽y👍🏽z";
    const t = target(doc, 0);
    t.dispatch(t.state.update({ selection: { anchor: 3, head: 9 }, userEvent: "select.pointer" }));
    expect([t.state.selection.main.anchor, t.state.selection.main.head]).toEqual([1, 10]);
  });

  it("finds the same clusters as the segmenter over the whole line, in generated text", () => {
    const pieces = ["a", "Z", " ", ".", "é", "e\u0301", "\u0301", "👍", "🏽", "\u200d", "🚀", "🇩", "🇪", "🇫", "1",
      "\ufe0f",
      "\u20e3", "\u1100", "\u1161", "\u11a8", "日", "क", "्", "ष", "\u0600", "🏴", "\u{e0067}", "\u{e007f}"];
    const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    for (let round = 0; round < 300; round++) {
      let line = "";
      const length = 1 + random(40);
      for (let i = 0; i < length; i++) line += pieces[random(pieces.length)];
      const edges = new Set<number>();
      for (const { index } of segmenter.segment(line)) edges.add(index);
      edges.add(line.length);
      const starts = [...edges].sort((a, b) => a - b);
      for (let pos = 1; pos < line.length; pos++) {
        const cluster = clusterAround(line, pos);
        if (edges.has(pos)) {
          expect(cluster, `${JSON.stringify(line)} at ${pos}`).toBeNull();
        } else {
          const from = starts.filter((edge) => edge < pos).pop()!;
          const to = starts.find((edge) => edge > pos)!;
          expect(cluster, `${JSON.stringify(line)} at ${pos}`).toEqual({ from, to });
        }
      }
    }
  });

  it("a cluster longer than the stretch it looks at still goes whole when it starts within it", () => {
    const marks = "\u0301".repeat(600);
    const doc = `x${"e" + marks}y`;
    const t = target(doc, doc.length - 1);
    deleteCharBackward(t);
    expect(t.state.doc.toString()).toBe("xy");
  });
});
