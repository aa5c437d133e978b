import { ChangeSet, Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import {
  changedLineCounts,
  diffDisplayLines,
  lineDiffCounts,
  mapStep,
  OutsideEditRounds,
  type AgentStep,
} from "../src/document/agent_history";

function stepWriting(from: number, to: number): AgentStep {
  return { id: 1, kind: "agent", time: 0, changes: ChangeSet.empty(20), guards: [{ from, to }], conflict: false };
}

describe("mapping a step through later edits", () => {
  it.each<[string, number, number, { from: number; to?: number; insert?: string }, boolean]>([
    ["an insertion inside the written range", 5, 10, { from: 7, insert: "x" }, true],
    ["an insertion at the range's start", 5, 10, { from: 5, insert: "x" }, false],
    ["an insertion at the range's end", 5, 10, { from: 10, insert: "x" }, false],
    ["a deletion overlapping the end", 5, 10, { from: 9, to: 12 }, true],
    ["a deletion beside the range", 5, 10, { from: 10, to: 12 }, false],
    ["a deletion across a deleted point", 5, 5, { from: 4, to: 6 }, true],
    ["an insertion at a deleted point", 5, 5, { from: 5, insert: "x" }, false],
  ])("%s: conflict %s", (_what, from, to, change, conflict) => {
    const changes = ChangeSet.of([change], 20);
    expect(mapStep(stepWriting(from, to), changes).conflict).toBe(conflict);
  });

  it("moves guards with the text: an insertion before shifts them, one at the edges stays outside", () => {
    const mapped = mapStep(stepWriting(5, 10),
      ChangeSet.of([{ from: 0, insert: "ab" }, { from: 5, insert: "x" }, { from: 10, insert: "y" }], 20));
    expect(mapped.guards).toEqual([{ from: 8, to: 13 }]);
    const point = mapStep(stepWriting(5, 5), ChangeSet.of([{ from: 5, insert: "x" }], 20));
    expect(point.guards).toEqual([{ from: 5, to: 5 }]);
  });
});

describe("rounds", () => {
  it("trims to 20 rounds and to the character budget, always keeping the newest", () => {
    const rounds = new OutsideEditRounds();
    for (let i = 0; i < 25; i++) {
      rounds.record("agent", `b${i}`, `a${i}`, i * 10_000);
    }
    expect(rounds.rounds.length).toBe(20);
    expect(rounds.rounds[0]!.before).toBe("b5");
    const big = "x".repeat(6_000_000);
    rounds.record("external", big, big, 1e9);
    rounds.record("agent", big, big, 2e9);
    expect(rounds.rounds.map((round) => round.kind)).toEqual(["agent"]);
    expect(rounds.record("agent", big.repeat(3), big.repeat(3), 3e9)).toBeNull();
    expect(rounds.rounds.length).toBe(1);
  });

  it("a change of the other kind starts a new round", () => {
    const rounds = new OutsideEditRounds();
    rounds.record("agent", "a", "b", 0);
    rounds.record("external", "b", "c", 100);
    rounds.record("external", "c", "d", 200);
    expect(rounds.rounds.map((round) => [round.kind, round.edits, round.before, round.after])).toEqual([
      ["agent", 1, "a", "b"],
      ["external", 2, "b", "d"],
    ]);
  });
});

describe("line diffs for display", () => {
  const before = Text.of(["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]).toString() + "\n";
  const after = before.replace("2\n", "two\n").replace("10\n", "ten\n");

  it("counts added and removed lines", () => {
    expect(lineDiffCounts(before, after)).toEqual({ added: 2, removed: 2 });
    // The last line has no line break, so it differs from the same line with one.
    expect(lineDiffCounts("a", "a\nb\nc")).toEqual({ added: 3, removed: 1 });
  });

  it("keeps three lines of context and one gap between the kept runs, none at the end", () => {
    const lines = diffDisplayLines(before, after);
    const shown = lines.map((line) => ("gap" in line ? "…" : `${line.mark}${line.text}`));
    expect(shown).toEqual([" 1", "-2", "+two", " 3", " 4", " 5", "…", " 7", " 8", " 9", "-10", "+ten"]);
    expect(diffDisplayLines("same\n", "same\n")).toEqual([]);
  });
});

describe("line counts of a round from its changes", () => {
  const lines = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`);
  const doc = Text.of([...lines, ""]);
  const cases: [string, { from: number; to?: number; insert?: string }[]][] = [
    ["a line inserted at a line's start", [{ from: doc.line(4).from, insert: "new\n" }]],
    ["words changed inside one line", [{ from: doc.line(2).from + 1, to: doc.line(2).from + 3, insert: "XY" }]],
    ["two changes on one line", [{ from: doc.line(5).from, insert: "a" }, { from: doc.line(5).to, insert: "b" }]],
    ["a join of two lines", [{ from: doc.line(7).to, to: doc.line(8).from }]],
    ["lines deleted and text added at the end", [{ from: doc.line(2).from, to: doc.line(4).from }, { from: doc.length,
      insert: "tail" }]],
    ["a line split in the middle", [{ from: doc.line(9).from + 2, insert: "\nmore\n" }]],
  ];

  it.each(cases)("%s gives the whole texts' line diff counts", (_name, specs) => {
    const changes = ChangeSet.of(specs, doc.length);
    const after = changes.apply(doc);
    expect(changedLineCounts(doc, after, changes)).toEqual(lineDiffCounts(doc.toString(), after.toString()));
  });

  it("composes the edits of a round, and counts over the whole texts when another edit came between", () => {
    const rounds = new OutsideEditRounds();
    const first = ChangeSet.of([{ from: doc.line(3).from, insert: "one\n" }], doc.length);
    const middle = first.apply(doc);
    const round = rounds.record("agent", doc, middle, 0, first)!;
    const second = ChangeSet.of([{ from: middle.line(10).from, insert: "two\n" }], middle.length);
    const last = second.apply(middle);
    rounds.record("agent", middle, last, 10, second);
    expect(rounds.lineCounts(round)).toEqual({ added: 2, removed: 0 });
    expect(round.after).toBe(last.toString());
    // The user typed between the agent's edits: the changes no longer lead from the round's first text.
    const typed = last.replace(0, 0, Text.of(["typed", ""]));
    const third = ChangeSet.of([{ from: typed.length, insert: "three" }], typed.length);
    rounds.record("agent", typed, third.apply(typed), 20, third);
    expect(rounds.lineCounts(round)).toEqual(lineDiffCounts(round.before, round.after));
    expect(rounds.lineCounts(round).added).toBe(4);
  });
});
