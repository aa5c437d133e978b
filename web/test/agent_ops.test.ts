// @vitest-environment happy-dom
import { undo } from "@codemirror/commands";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeOutsideHistory, resolveAgentChord } from "../src/startup/agent_commands";
import { runAgentOp } from "../src/document/agent_ops";
import { DocumentView, type DocumentApp } from "../src/document/document_view";
import type { JsonObject } from "../src/bridge/shell_messages";

let sent: JsonObject[];
let views: DocumentView[];
let historyNotes: string[];

function open(text: string, mode = "markdown"): DocumentView {
  const app: DocumentApp = {
    options: () => ({ lineNumbers: false, wordCount: false, renderHtml: true }),
    writeAcks: () => true,
    extensions: [],
    send: (message) => sent.push(message),
    shellCall: () => Promise.resolve({ ok: true }),
    geometryChanged: () => {},
    undoOutside: () => {},
    showHistory: (_view, note) => historyNotes.push(note ?? ""),
    agentChanged: () => {},
    recoveryAction: () => {},
    makeHistory: makeOutsideHistory,
  };
  const view = new DocumentView("t1", text, "/tmp/a.md", "/tmp", document.body, app, null, { mode }, 1);
  views.push(view);
  return view;
}

const run = (view: DocumentView, op: string, args: unknown = {}) => runAgentOp(view, op, args);
const userType = (view: DocumentView, insert: string, at: number) =>
  view.view.dispatch({ changes: { from: at, insert }, userEvent: "input.type" });

beforeEach(() => {
  sent = [];
  views = [];
  historyNotes = [];
  vi.useFakeTimers();
});

afterEach(() => {
  for (const view of views) view.destroy();
  vi.useRealTimers();
});

describe("operation errors", () => {
  const doc = "one\ntwo two two\n# Head";
  it.each<[string, unknown, string]>([
    ["insert", { text: "x", at: 5 }, "at must be an object { line, column }."],
    ["insert", { text: "x", at: "middle" }, "at must be an object { line, column }."],
    ["insert", { text: "x", at: { line: 4, column: 1 } }, "at.line must be an integer from 1 to 3."],
    ["insert", { text: "x", at: { line: 1.5 } }, "at.line must be an integer from 1 to 3."],
    ["insert", { text: "x", at: { line: 1, column: 5 } }, "at.column must be an integer from 1 to 4 on line 1."],
    ["insert", { text: "x", at: { line: 2, column: 0 } }, "at.column must be an integer from 1 to 12 on line 2."],
    ["insert", {}, "text must be a string."],
    ["setText", { text: 3 }, "text must be a string."],
    ["setSelection", {}, "anchor must be an object { line, column }."],
    ["setSelection", { anchor: { line: 1 }, head: { line: 0 } }, "head.line must be an integer from 1 to 3."],
    ["replace", { newText: "x" }, "oldText must be a string."],
    ["replace", { oldText: "one", newText: 5 }, "newText must be a string."],
    ["replace", { oldText: "one", newText: null }, "newText must be a string."],
    ["replace", { oldText: "" }, "oldText must not be empty."],
    ["replace", { oldText: "three" }, "oldText was not found."],
    ["replace", { oldText: "two", newText: "2" },
      "oldText was found 3 times. Set replaceAll to true, or add more context to oldText."],
    ["replace", { oldText: "two", replaceAll: "yes" },
      "oldText was found 3 times. Set replaceAll to true, or add more context to oldText."],
    ["scrollTo", { heading: "Tail" }, 'No heading matches "Tail".'],
    ["scrollTo", { line: 2.5 }, "Give line (integer) or heading (string)."],
    ["scrollTo", {}, "Give line (integer) or heading (string)."],
    ["Read", {}, 'Unknown op "Read".'],
  ])("%s %j fails with its message and changes nothing", (op, args, message) => {
    const view = open(doc);
    expect(() => run(view, op, args)).toThrow(message);
    try {
      run(view, op, args);
    } catch (error) {
      expect((error as Error).message).toBe(message);
    }
    expect(view.text).toBe(doc);
    expect(view.outsideStep("undo").outcome).toBe("none");
  });
});

describe("operation results", () => {
  it("reads text, selection and dirty flag with positions from 1", () => {
    const view = open("ab\ncd");
    view.view.dispatch({ selection: { anchor: 1, head: 4 } });
    expect(run(view, "read")).toEqual({ text: "ab\ncd",
      selection: { anchor: { line: 1, column: 2 }, head: { line: 2, column: 2 } }, dirty: false });
    expect(run(view, "getSelection")).toEqual({ anchor: { line: 1, column: 2 }, head: { line: 2, column: 2 },
      text: "b\nc" });
  });

  it("replaces once, or everywhere in one agent step with replaceAll", () => {
    const view = open("a-x-b-x-c-x");
    expect(run(view, "replace", { oldText: "x", replaceAll: true, newText: "yy" })).toEqual({ replacements: 3 });
    expect(view.text).toBe("a-yy-b-yy-c-yy");
    expect(view.runOutsideStep("undo").outcome).toBe("ok");
    expect(view.text).toBe("a-x-b-x-c-x");
    expect(run(view, "replace", { oldText: "b-x" })).toEqual({ replacements: 1 });
    expect(view.text).toBe("a-x--c-x");
  });

  it("inserts at start, end, the cursor, or a position one past the line's end", () => {
    const view = open("ab\ncd");
    view.view.dispatch({ selection: { anchor: 1 } });
    run(view, "insert", { text: "[c]" });
    run(view, "insert", { text: "[s]", at: "start" });
    run(view, "insert", { text: "[e]", at: "end" });
    run(view, "insert", { text: "[p]", at: { line: 2, column: 3 } });
    expect(view.text).toBe("[s]a[c]b\ncd[p][e]");
    expect(() => run(view, "insert", { text: "x", at: { line: 2, column: 1 } })).not.toThrow();
  });

  it("setText replaces the whole text; setSelection without head puts the cursor at anchor", () => {
    const view = open("old text");
    expect(run(view, "setText", { text: "new\ntext" })).toEqual({ ok: true });
    expect(view.text).toBe("new\ntext");
    expect(run(view, "setSelection", { anchor: { line: 2, column: 2 } })).toEqual({ ok: true });
    const main = view.view.state.selection.main;
    expect([main.anchor, main.head]).toEqual([5, 5]);
    run(view, "setSelection", { anchor: { line: 1 }, head: { line: 2, column: 5 } });
    expect(run(view, "getSelection")).toMatchObject({ text: "new\ntext" });
  });

  it("outlines ATX and Setext headings inside quotes and lists, not in code", () => {
    const view = open("# One #\n\nTwo\n===\n\n> ## In quote ##\n\n- ### In list\n\n```\n# not\n```\n\n####### seven");
    expect(run(view, "outline")).toEqual({
      headings: [
        { level: 1, text: "One", line: 1 },
        { level: 1, text: "Two", line: 3 },
        { level: 2, text: "In quote", line: 6 },
        { level: 3, text: "In list", line: 8 },
      ],
    });
    expect(run(open("# Not markdown", "plain"), "outline")).toEqual({ headings: [] });
  });

  it("scrolls to a clamped line or the heading that matches best", () => {
    const view = open("# Intro\n\n## Setup Steps\n\n## setup\n\ntext");
    expect(run(view, "scrollTo", { line: 0 })).toEqual({ line: 1 });
    expect(run(view, "scrollTo", { line: 1_000_000 })).toEqual({ line: 7 });
    expect(run(view, "scrollTo", { heading: "## Setup Steps" })).toEqual({ line: 3 });
    expect(run(view, "scrollTo", { heading: "SETUP" })).toEqual({ line: 5 });
    expect(run(view, "scrollTo", { heading: "steps" })).toEqual({ line: 3 });
  });

  it("flush sends a pending autosave at once", () => {
    const view = open("a");
    run(view, "insert", { text: "b", at: "end" });
    expect(sent.some((m) => m.type === "changed")).toBe(false);
    expect(run(view, "flush")).toEqual({ ok: true });
    expect(sent.filter((m) => m.type === "changed")).toEqual([{ type: "changed", docId: "t1", text: "ab", seq: 1,
      version: 1 }]);
  });

  it("flush hands over the view state that waits for a pause in the typing, when the shell asks for it", () => {
    const view = open("one\ntwo");
    view.view.dispatch({ selection: { anchor: 6 } });
    expect(run(view, "flush")).toEqual({ ok: true });
    const answer = run(view, "flush", { viewState: true });
    expect((answer.viewState as JsonObject).head).toEqual({ line: 2, column: 3 });
    // Handed over once: it is no longer waiting, and the timer's report does not follow.
    expect(run(view, "flush", { viewState: true })).toEqual({ ok: true });
    vi.advanceTimersByTime(2000);
    expect(sent.some((m) => m.type === "viewState")).toBe(false);
  });
});

describe("agent-change steps", () => {
  it("undoes an agent change while the user's own undo history keeps the user's edit", () => {
    const view = open("hello world");
    userType(view, "!", 11);
    run(view, "replace", { oldText: "world", newText: "there" });
    expect(view.text).toBe("hello there!");
    view.runOutsideStep("undo");
    expect(view.text).toBe("hello world!");
    expect(view.bar.note).toMatch(/^Took back the agent change from /);
    undo(view.view);
    expect(view.text).toBe("hello world");
    view.runOutsideStep("redo");
    expect(view.text).toBe("hello there");
    expect(view.bar.note).toMatch(/^Did the agent change from .* again\.$/);
    expect(view.outsideStep("redo").outcome).toBe("none");
  });

  it("refuses a step whose text the user edited since, but not one the user typed beside", () => {
    const view = open("alpha beta");
    run(view, "replace", { oldText: "beta", newText: "gamma" });
    userType(view, ">", 0);
    expect(view.outsideStep("undo").outcome).toBe("ok");
    userType(view, "X", 9);
    const outcome = view.runOutsideStep("undo");
    expect(outcome.outcome).toBe("conflict");
    expect(historyNotes[0]).toMatch(
      /^The agent change from .* cannot be undone on its own, because the text changed since\./,
    );
    expect(view.text).toBe(">alpha gaXmma");
  });

  it("says when there is nothing to undo or redo, and an undo autosaves like typing", () => {
    const view = open("text");
    view.runOutsideStep("undo");
    expect(view.bar.note).toBe("No agent change to undo in this tab.");
    view.runOutsideStep("redo");
    expect(view.bar.note).toBe("No agent change to redo in this tab.");
    run(view, "insert", { text: "more ", at: "start" });
    vi.advanceTimersByTime(300);
    view.written(1);
    view.runOutsideStep("undo");
    expect(view.history!.newest()!.edits).toBe(1);
    vi.advanceTimersByTime(300);
    expect(sent.filter((m) => m.type === "changed").map((m) => m.text)).toEqual(["more text", "text"]);
  });

  it("keeps the last 100 steps and a new agent change clears redo", () => {
    const view = open("");
    for (let i = 0; i < 101; i++) run(view, "insert", { text: "x", at: "end" });
    let undone = 0;
    while (view.runOutsideStep("undo").outcome === "ok") undone++;
    expect(undone).toBe(100);
    expect(view.text).toBe("x");
    run(view, "insert", { text: "y" });
    expect(view.outsideStep("redo").outcome).toBe("none");
  });
});

describe("rounds of outside edits", () => {
  it("groups agent edits within 5 s into one round and a user edit between starts another", () => {
    const view = open("a b c");
    vi.setSystemTime(10_000);
    run(view, "replace", { oldText: "a", newText: "A" });
    vi.setSystemTime(13_000);
    run(view, "replace", { oldText: "b", newText: "B" });
    const history = view.history!;
    expect(history.newest()).toMatchObject({ edits: 2, before: "a b c", after: "A B c", start: 10_000, end: 13_000 });
    userType(view, "!", 5);
    run(view, "replace", { oldText: "c", newText: "C" });
    expect(history.newest()).toMatchObject({ edits: 1, before: "A B c!", after: "A B C!" });
    vi.setSystemTime(30_000);
    run(view, "replace", { oldText: "C", newText: "c" });
    expect(history.newest()).toMatchObject({ edits: 1, start: 30_000 });
  });
});

describe("agent chords", () => {
  const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", init);
  it("resolves the default chords and follows the keymap's editor map", () => {
    const undoKey = key({ key: "z", code: "KeyZ", ctrlKey: true, altKey: true });
    const redoKey = key({ key: "Z", code: "KeyZ", ctrlKey: true, altKey: true, shiftKey: true });
    expect(resolveAgentChord(undoKey, null)).toEqual({ kind: "editor", action: "undoAgentChange" });
    expect(resolveAgentChord(redoKey, null)).toEqual({ kind: "editor", action: "redoAgentChange" });
    const moved = { forward: [], editor: { undoAgentChange: "ctrl+shift+u", redoAgentChange: null } };
    expect(resolveAgentChord(undoKey, moved)).toBeNull();
    expect(resolveAgentChord(redoKey, moved)).toBeNull();
    expect(resolveAgentChord(key({ key: "U", code: "KeyU", ctrlKey: true, shiftKey: true }), moved)).toEqual({
      kind: "editor",
      action: "undoAgentChange",
    });
  });
});
