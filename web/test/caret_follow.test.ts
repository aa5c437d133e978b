import { describe, expect, it } from "vitest";
import { EditorSelection, EditorState, type Transaction } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { caretFollow } from "../src/document/caret_follow";

const doc = Array.from({ length: 200 }, (_, n) => `line ${n + 1}`).join("\n");

/** The placement the transaction's own scroll effect asks for, or "none". */
function placement(tr: Transaction): string {
  const target = tr.effects.map((effect) => effect.value as { y?: string; yMargin?: number; range?: unknown })
    .find((value) => value && typeof value === "object" && "range" in value);
  return target ? `${target.y} ${target.yMargin}` : "none";
}

// A move that asks only to be kept in view, coming before the editor carried out a jump's scroll, would
// replace the jump's request; it is placed as the jump asked instead.
describe("a move while a jump waits to be scrolled to", () => {
  const at = (line: number) => EditorState.create({ doc }).doc.line(line).from;
  it.each([
    ["a key typed after a select is shown in the middle", EditorView.scrollIntoView(at(100), { y: "center" }),
      { changes: { from: at(100), insert: "x" }, selection: { anchor: at(100) + 1 } }, "center 5"],
    ["a move after a line scrolled to the top keeps its margin",
      EditorView.scrollIntoView(at(50), { y: "start", yMargin: 12 }),
      { selection: { anchor: at(51) } }, "start 12"],
    ["a move after a scroll to the nearest edge asks for no more", EditorView.scrollIntoView(at(100)),
      { selection: { anchor: at(101) } }, "none"],
  ])("%s", (_name, jump, move, want) => {
    let state = EditorState.create({ doc, extensions: caretFollow });
    state = state.update({ selection: EditorSelection.cursor(at(100)), effects: jump }).state;
    const tr = state.update({ ...move, scrollIntoView: true });
    expect(placement(tr)).toBe(want);
  });

  it("a move with no jump before it asks for no placement", () => {
    const state = EditorState.create({ doc, extensions: caretFollow });
    expect(placement(state.update({ selection: { anchor: at(10) }, scrollIntoView: true }))).toBe("none");
  });

  it("a move that names its own scroll keeps it", () => {
    let state = EditorState.create({ doc, extensions: caretFollow });
    state = state.update({ effects: EditorView.scrollIntoView(at(100), { y: "center" }) }).state;
    const tr = state.update({ selection: { anchor: at(3) }, scrollIntoView: true,
      effects: EditorView.scrollIntoView(at(3), { y: "end", yMargin: 7 }) });
    expect(tr.effects.length).toBe(1);
    expect(placement(tr)).toBe("end 7");
  });
});
