// @vitest-environment happy-dom
import { Text } from "@codemirror/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeOutsideHistory } from "../src/startup/agent_commands";
import { MAX_ROUNDS, OutsideEditRounds } from "../src/document/agent_history";
import { DocumentContext, DocumentView, type DocumentApp } from "../src/document/document_view";
import type { JsonObject } from "../src/bridge/shell_messages";
import { readViewState } from "../src/view/view_state";
import { runAgentOp } from "../src/document/agent_ops";
import { gridViewsOf } from "../src/table/table_widget";
import { EditorView } from "@codemirror/view";
import { previewFocusEffect } from "../src/markdown/live_preview";
import { statesReachable } from "./reachable_states";

/** Long enough for a frame to be drawn and painted. */
const FRAME_MS = 20;

let sent: JsonObject[];
let reports: JsonObject[];
let views: DocumentView[];

function app(overrides: Partial<DocumentApp> = {}): DocumentApp {
  return {
    options: () => ({ lineNumbers: false, wordCount: false, renderHtml: true }),
    writeAcks: () => true,
    extensions: [],
    send: (message) => (message.type === "viewState" ? reports : sent).push(message),
    shellCall: (method, params) => {
      sent.push({ type: "shellCall", method, params });
      return Promise.resolve({ ok: true });
    },
    geometryChanged: () => {},
    undoOutside: () => {},
    showHistory: () => {},
    agentChanged: () => {},
    recoveryAction: () => {},
    ...overrides,
  };
}

function open(text: string, path: string | null = "/tmp/a.md", fields = {}, extra: Partial<DocumentApp> = {}) {
  const view = new DocumentView("t1", text, path, path ? "/tmp" : null, document.body, app(extra), null, fields, 1);
  views.push(view);
  return view;
}

function type(view: DocumentView, insert: string, at = view.view.state.doc.length) {
  view.view.dispatch({ changes: { from: at, insert }, userEvent: "input.type" });
}

const kinds = () =>
  sent.map((
    m,
  ) => (m.type === "dirty" ? `dirty:${String(m.dirty)}` : `${String(m.type)}${m.seq ? `:${String(m.seq)}` : ""}`));

beforeEach(() => {
  sent = [];
  reports = [];
  views = [];
  vi.useFakeTimers();
});

afterEach(() => {
  for (const view of views) view.destroy();
  vi.useRealTimers();
});

describe("the preview's focus across a switch of tabs", () => {
  const revealed = (view: DocumentView) => (view.view.contentDOM.textContent ?? "").includes("**bold**");

  it("reveals nothing in a view that comes back on screen without the focus", () => {
    const view = open("Some **bold** text.\n\nMore.");
    view.show();
    view.view.dispatch({ selection: { anchor: 7 }, effects: previewFocusEffect.of(true) });
    expect(revealed(view)).toBe(true);
    view.hide();
    view.show();
    vi.advanceTimersByTime(249);
    expect(revealed(view)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(revealed(view)).toBe(false);
  });

  it("keeps what a view reveals when it comes back with the focus", () => {
    const view = open("Some **bold** text.\n\nMore.");
    view.show();
    view.view.dispatch({ selection: { anchor: 7 }, effects: previewFocusEffect.of(true) });
    view.hide();
    view.show();
    view.view.focus();
    vi.advanceTimersByTime(1000);
    expect(view.view.hasFocus).toBe(true);
    expect(revealed(view)).toBe(true);
  });
});

describe("autosave", () => {
  it("sends one change 300 ms after the last of two edits", () => {
    const view = open("# Hi");
    type(view, "a");
    vi.advanceTimersByTime(200);
    type(view, "b");
    vi.advanceTimersByTime(299);
    expect(kinds()).toEqual(["dirty:true"]);
    vi.advanceTimersByTime(1);
    expect(sent[1]).toEqual({ type: "changed", docId: "t1", text: "# Hiab", seq: 1, version: 1 });
    view.written(1);
    expect(kinds()).toEqual(["dirty:true", "changed:1", "dirty:false"]);
    expect(view.isDirty).toBe(false);
  });

  it("sends the text while the keys keep coming, never later than 600 ms after the first key it has not sent", () => {
    const view = open("");
    const changedAt: number[] = [];
    for (let ms = 0; ms < 2000; ms += 100) {
      type(view, "x");
      vi.advanceTimersByTime(100);
      const changed = sent.filter((m) => m.type === "changed");
      if (changed.length > changedAt.length) {
        changedAt.push(ms + 100);
        view.written(Number(changed.at(-1)?.seq));
      }
    }
    expect(changedAt).toEqual([600, 1200, 1800]);
    vi.advanceTimersByTime(300);
    expect(sent.filter((m) => m.type === "changed").at(-1)).toMatchObject({ text: "x".repeat(20) });
  });

  it("sends the caret with each text the keys made, so a page that comes back puts it where that text ends", () => {
    for (const path of ["/tmp/a.md", null]) {
      const order: { message: JsonObject; caret: number; doc: Text }[] = [];
      let view: DocumentView | null = null;
      view = open("first\nlast", path, {}, {
        send: (message) =>
          view && order.push({ message, caret: view.view.state.selection.main.head, doc: view.view.state.doc }),
      });
      view.view.dispatch({ selection: { anchor: 6 } });
      for (let key = 0; key < 15; key++) {
        const at = view.view.state.selection.main.head;
        view.view.dispatch({ changes: { from: at, insert: "ab\n".charAt(key % 3) }, selection: { anchor: at + 1 },
          userEvent: "input.type" });
        vi.advanceTimersByTime(100);
        const written = order.filter((entry) => entry.message.type === "changed" && entry.message.seq);
        if (written.length > 0) view.written(Number(written.at(-1)!.message.seq));
      }
      const texts = order.filter((entry) => entry.message.type === "changed");
      expect(texts.length).toBeGreaterThan(1);
      for (const text of texts) {
        const next = order[order.indexOf(text) + 1];
        expect(next?.message.type).toBe("viewState");
        expect(readViewState(text.doc, next!.message.state)).toMatchObject({ anchor: text.caret, head: text.caret });
      }
    }
  });

  it("sends only the changes from the text the shell holds, and names that text when it is the one shown", () => {
    const view = new DocumentView("t1", "# Hi\nthere", "/tmp/a.md", "/tmp", document.body, app(), null, {}, 1, 9);
    views.push(view);
    expect(view.heldTextKey()).toBe("9:0");
    type(view, "a", 4);
    expect(view.heldTextKey()).toBeNull();
    vi.advanceTimersByTime(300);
    expect(sent[1]).toEqual({ type: "changed", docId: "t1", changes: [[4, 4, "a"]], from: "9:0", seq: 1, version: 1,
      key: "9:1" });
    expect(view.heldTextKey()).toBe("9:1");
    view.sendText();
    expect(sent.at(-1)).toMatchObject({ text: "# Hia\nthere", seq: 2, key: "9:2" });
  });

  it("stays dirty when the file takes a text the user has typed on from, and turns clean on going back to it", () => {
    const view = open("one\ntwo");
    type(view, "!");
    vi.advanceTimersByTime(300);
    type(view, "?");
    view.written(1);
    expect(view.isDirty).toBe(true);
    view.view.dispatch({ changes: { from: view.view.state.doc.length - 1, to: view.view.state.doc.length } });
    expect(view.isDirty).toBe(false);
    vi.advanceTimersByTime(FRAME_MS);
    expect(kinds()).toEqual(["dirty:true", "changed:1", "dirty:false"]);
  });

  it("sends nothing when an edit is taken back within 300 ms, only the dirty flips", () => {
    const view = open("text");
    type(view, "x");
    vi.advanceTimersByTime(FRAME_MS);
    view.view.dispatch({ changes: { from: 4, to: 5 } });
    vi.advanceTimersByTime(1000);
    expect(kinds()).toEqual(["dirty:true", "dirty:false"]);
  });

  it("tells the shell of a key's change to the dirty state once the key's frame has painted, at once on a flush", () => {
    const view = open("text");
    type(view, "x");
    expect(view.isDirty).toBe(true);
    expect(kinds()).toEqual([]);
    vi.advanceTimersByTime(FRAME_MS);
    expect(kinds()).toEqual(["dirty:true"]);
    // Clean and dirty again within one frame: the shell is told nothing.
    view.view.dispatch({ changes: { from: 4, to: 5 } });
    type(view, "y");
    vi.advanceTimersByTime(FRAME_MS);
    expect(kinds()).toEqual(["dirty:true"]);
    // Clean again: a flush tells the shell at once, and no frame tells it again.
    view.view.dispatch({ changes: { from: 4, to: 5 } });
    view.flush();
    expect(kinds().slice(0, 2)).toEqual(["dirty:true", "dirty:false"]);
    vi.advanceTimersByTime(1000);
    expect(kinds().filter((kind) => kind.startsWith("dirty"))).toEqual(["dirty:true", "dirty:false"]);
  });

  it("tells it without a frame when the page draws none", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const frames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    const view = open("text");
    type(view, "x");
    vi.advanceTimersByTime(99);
    expect(kinds()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(kinds()).toEqual(["dirty:true"]);
    frames.mockRestore();
  });

  it("retries a failed write with back-off and stays dirty until it is written", () => {
    const view = open("a");
    type(view, "b");
    vi.advanceTimersByTime(300);
    view.writeFailed(1);
    expect(view.isDirty).toBe(true);
    vi.advanceTimersByTime(1999);
    expect(kinds()).toEqual(["dirty:true", "changed:1"]);
    vi.advanceTimersByTime(1);
    expect(kinds()).toEqual(["dirty:true", "changed:1", "changed:2"]);
    view.writeFailed(2);
    vi.advanceTimersByTime(3999);
    expect(sent.length).toBe(3);
    vi.advanceTimersByTime(1);
    expect(sent[3]).toMatchObject({ type: "changed", seq: 3, text: "ab" });
    view.written(3);
    expect(view.isDirty).toBe(false);
  });

  it("flushes a pending autosave at once", () => {
    const view = open("a");
    type(view, "b");
    view.flush();
    expect(kinds()).toEqual(["dirty:true", "changed:1"]);
    vi.advanceTimersByTime(1000);
    expect(sent.length).toBe(2);
  });

  it("sends an untitled document's text without seq, dirty while it has text", () => {
    const view = open("draft", null);
    expect(sent).toEqual([
      { type: "changed", docId: "t1", text: "draft" },
      { type: "dirty", docId: "t1", dirty: true },
    ]);
    view.view.dispatch({ changes: { from: 0, to: 5 } });
    vi.advanceTimersByTime(FRAME_MS);
    expect(sent.slice(2)).toEqual([
      { type: "changed", docId: "t1", text: "" },
      { type: "dirty", docId: "t1", dirty: false },
    ]);
  });
});

describe("what typing keeps", () => {
  it("keeps no earlier states alive after keys typed and autosaved one by one", () => {
    const text = "# Note\n\nSome *emphasis*, a [link](x.md) and `code`.\n\n- item\n\n| a | b |\n| - | - |\n| 1 | 2 |\n";
    const view = open(text, "/tmp/a.md", {}, {
      options: () => ({ lineNumbers: true, wordCount: true, renderHtml: true }),
    });
    view.view.dispatch({ effects: previewFocusEffect.of(true), selection: { anchor: text.indexOf("Some") + 4 } });
    for (const key of "typed one key at a time") {
      const at = view.view.state.selection.main.head;
      view.view.dispatch({ changes: { from: at, insert: key }, selection: { anchor: at + 1 },
        userEvent: "input.type" });
      vi.advanceTimersByTime(FRAME_MS);
      if (key === " ") {
        vi.advanceTimersByTime(300);
        const seq = sent.filter((m) => m.type === "changed").at(-1)?.seq;
        if (typeof seq === "number") view.written(seq);
      }
    }
    expect(sent.some((m) => m.type === "changed")).toBe(true);
    // The current state and the one the language's parse context holds, at most.
    expect(statesReachable(view.view.state)).toBeLessThanOrEqual(2);
  });
});

describe("outside changes", () => {
  it("takes a disk text equal to the editor's without a save and stays clean", () => {
    const view = open("same");
    expect(view.external("same", 2, null)).toEqual({ conflicts: 0 });
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual([]);
    expect(view.sync.version).toBe(2);
  });

  it("applies the disk text when there are no local edits, keeping the cursor where the texts agree", () => {
    const view = open("one\ntwo\nthree");
    view.view.dispatch({ selection: { anchor: 2 } });
    view.external("one\n2\nthree", 2, null);
    expect(view.text).toBe("one\n2\nthree");
    expect(view.view.state.selection.main.head).toBe(2);
    vi.advanceTimersByTime(1000);
    expect(sent.filter((m) => m.type === "changed")).toEqual([]);
    expect(view.isDirty).toBe(false);
  });

  it("merges against the text in flight at ackSeq and saves a merge that keeps local edits", () => {
    const merge = vi.fn((_base: string, local: string, disk: string) => ({ text: `${disk}+${local}`, conflicts: 0 }));
    const view = open("a", "/tmp/a.md", {}, { merge });
    type(view, "b");
    vi.advanceTimersByTime(300);
    type(view, "c");
    view.external("disk", 2, 1);
    expect(merge).toHaveBeenCalledWith("ab", "abc", "disk");
    expect(view.text).toBe("disk+abc");
    vi.advanceTimersByTime(300);
    expect(sent.at(-1)).toMatchObject({ type: "changed", text: "disk+abc", seq: 2, version: 2 });
  });

  it("keeps the user's text where both changed one place and offers the disk text", () => {
    const view = open("a");
    type(view, "b");
    const { conflicts } = view.external("other", 2, null);
    expect(conflicts).toBe(1);
    expect(view.text).toBe("ab");
    expect(view.unmergedDisk).toBe("other");
    expect(view.bar.note).toBe("1 change from disk was not applied, because you edited the same place.");
    view.useDiskVersion();
    expect(view.text).toBe("other");
    vi.advanceTimersByTime(300);
    expect(sent.filter((m) => m.type === "changed").at(-1)).toBeUndefined();
    expect(view.isDirty).toBe(false);
  });

  describe("the other program's version on a conflict", () => {
    const lines = ["one", "two", "three", "four", "five", "six"];
    const textOf = (changed: Record<number, string>) => lines.map((line, i) => changed[i] ?? line).join("\n") + "\n";
    const roundsOf = (view: DocumentView) => view.history as OutsideEditRounds;

    it("is kept as a round of its own, from the disk text to the kept text, that restore brings back", () => {
      const view = open(textOf({}), "/tmp/a.md", {}, { makeHistory: makeOutsideHistory });
      view.view.dispatch({ changes: { from: 4, to: 7, insert: "TWO by the user" }, userEvent: "input.type" });
      const disk = textOf({ 1: "two by the other program", 4: "five by the other program" });
      expect(view.external(disk, 2, null).conflicts).toBe(1);
      const kept = textOf({ 1: "TWO by the user", 4: "five by the other program" });
      expect(view.text).toBe(kept);
      // The merge's own change (line 5) and the kept disk version are two rounds, and neither grows further.
      const rounds = roundsOf(view);
      expect(rounds.rounds.map((round) => [round.kind, round.before, round.after])).toEqual([
        ["external", textOf({ 1: "TWO by the user" }), kept],
        ["external", disk, kept],
      ]);
      expect(rounds.open).toBe(false);
      expect(view.bar.note).toBe("1 change from disk was not applied, because you edited the same place.");
      expect(view.unmergedDisk).toBe(disk);
      vi.advanceTimersByTime(300);
      const save = sent.filter((m) => m.type === "changed").at(-1)!;
      expect(save).toMatchObject({ text: kept, version: 2 });
      view.written(save.seq as number);

      expect(view.restore(rounds.newest()!)).toBe(true);
      expect(view.text).toBe(disk);
      expect(view.restore(rounds.newest()!)).toBe(false);
      vi.advanceTimersByTime(300);
      expect(sent.filter((m) => m.type === "changed").at(-1)).toMatchObject({ text: disk });
    });

    it("takes the place of the oldest round when the history is full, and is not kept past the budget", () => {
      const view = open("base", "/tmp/a.md", {}, { makeHistory: makeOutsideHistory,
        merge: (_b, l) => ({ text: l, conflicts: 1 }) });
      const rounds = roundsOf(view);
      for (let i = 0; i < MAX_ROUNDS; i++) rounds.record("agent", `b${i}`, `a${i}`, i * 10_000);
      type(view, " edited");
      view.external("on disk", 2, null);
      expect(rounds.rounds.length).toBe(MAX_ROUNDS);
      expect(rounds.rounds[0]!.before).toBe("b1");
      expect(rounds.newest()).toMatchObject({ kind: "external", before: "on disk", after: "base edited" });

      const huge = "x".repeat(20_000_000);
      type(view, "!");
      view.external(huge, 3, null);
      expect(rounds.newest()!.before).toBe("on disk");
      expect(view.unmergedDisk).toBe(huge);
      expect(view.bar.note).toMatch(/not applied/);
    });
  });

  it("has the shell keep the disk version a conflict writes over, and writes nothing over it after a time-out", () => {
    for (const timedOut of [false, true]) {
      sent = [];
      const view = open("base\n", "/tmp/a.md", {}, { merge: (_b, l) => ({ text: l, conflicts: 1, timedOut }) });
      type(view, " edited");
      vi.advanceTimersByTime(300);
      const before = sent.filter((m) => m.type === "changed").length;
      view.external("on disk\n", 2, null);
      expect(sent.filter((m) => m.type === "diskKept"), String(timedOut)).toEqual([
        { type: "diskKept", docId: view.id, version: 2 },
      ]);
      expect(view.unmergedDisk).toBe("on disk\n");
      vi.advanceTimersByTime(300);
      const saves = sent.filter((m) => m.type === "changed").slice(before);
      // A merge that ran out of time resolved nothing: the user's text stays on screen, the file as it is.
      expect(saves.map((m) => m.version), String(timedOut)).toEqual(timedOut ? [] : [2]);
      expect(view.isDirty).toBe(true);
    }
  });

  it("merges an outside change of line 20 with the user's edit of line 1 and saves both", () => {
    const lines = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`);
    const view = open(lines.join("\n") + "\n");
    view.view.dispatch({ changes: { from: 0, to: 6, insert: "first line" }, userEvent: "input.type" });
    const disk = [...lines];
    disk[19] = "line 20, changed by another program";
    const { conflicts } = view.external(disk.join("\n") + "\n", 2, null);
    const both = ["first line", ...disk.slice(1)].join("\n") + "\n";
    expect(conflicts).toBe(0);
    expect(view.text).toBe(both);
    expect(view.unmergedDisk).toBeNull();
    vi.advanceTimersByTime(300);
    expect(sent.filter((m) => m.type === "changed").at(-1)).toMatchObject({ text: both, version: 2 });
  });

  it("keeps outside changes out of the undo history", async () => {
    const { undo } = await import("@codemirror/commands");
    const view = open("a");
    view.applyText("a from agent", "agent");
    expect(undo(view.view)).toBe(false);
    expect(view.text).toBe("a from agent");
  });
});

describe("a key in a table cell that waits for its paint", () => {
  function typedInCell(): DocumentView {
    const view = open("a,b\n1,2\n", "/tmp/data.csv");
    gridViewsOf(view.view)[0]!.activate(1, 0, "end", false);
    const cell = EditorView.findFromDOM(view.view.dom.querySelector(".is-editing .cm-content") as HTMLElement)!;
    cell.dispatch({ changes: { from: cell.state.doc.length, insert: "9" }, userEvent: "input.type" });
    return view;
  }

  it("is merged with an outside change of the same cell like text already in the document: the user's stays", () => {
    const view = typedInCell();
    expect(view.external("a,b\n7,2\n", 2, null).conflicts).toBe(1);
    expect(view.text).toBe("a,b\n19,2\n");
  });

  it("is part of the text an agent's operation works on", () => {
    const view = typedInCell();
    runAgentOp(view, "replace", { oldText: "19", newText: "20" });
    expect(view.text).toBe("a,b\n20,2\n");
  });
});

describe("modes", () => {
  it.each([
    [350001, "plain", true],
    [350000, "table", false],
  ])("a CSV file of %i characters opens in %s mode", (length, mode, tooLarge) => {
    // In rows of a hundred characters: a row of many thousands shows as text whatever the file's size.
    const view = open(("x".repeat(99) + "\n").repeat(3501).slice(0, length), "/tmp/data.csv");
    expect(view.mode).toEqual({ mode, fileType: "csv", tooLarge });
    expect(view.host.querySelector(".mp-notice") !== null).toBe(tooLarge);
  });

  it("takes the shell's file type, even null, over the path's", () => {
    expect(open("{}", "/tmp/x.json").mode).toEqual({ mode: "plain", fileType: "json", tooLarge: false });
    expect(open("{}", "/tmp/y.json", { fileType: null }).mode.mode).toBe("markdown");
    const view = open("{}", "/tmp/z.json");
    view.setMode({ mode: "markdown", fileType: "json" });
    expect(view.host.dataset.mode).toBe("markdown");
  });
});

describe("links to follow", () => {
  const missing = "nope.md does not exist.";
  // The shell as it answers for a note whose nope.md is missing and whose here.md exists.
  const shell = (method: string, params: JsonObject) => {
    sent.push({ type: "shellCall", method, params });
    if (method === "openLink") {
      return Promise.resolve(params.target === "nope.md" ? { ok: false, reason: missing } : { ok: true });
    }
    const targets = params.targets as string[];
    return Promise.resolve({
      missing: targets.filter((t) => t === "nope.md").map((target) => ({ target, reason: missing })),
    });
  };

  it("a link that cannot be followed says why in the note bar, with nothing there but its close button", async () => {
    const view = open("[gone](nope.md) and [here](here.md)", "/tmp/a.md", {}, { shellCall: shell });
    const context = view.view.state.facet(DocumentContext);
    context.openLink("file", "here.md");
    await vi.runAllTimersAsync();
    expect(view.bar.note).toBeNull();
    context.openLink("file", "nope.md");
    await vi.runAllTimersAsync();
    expect(view.bar.note).toBe(missing);
    expect([...view.bar.dom.querySelectorAll("button")].map((b) => b.dataset.fk)).toEqual(["agentbar:close"]);
    expect(sent.filter((m) => m.method === "openLink").map((m) => m.params)).toEqual([
      { tabId: "t1", kind: "file", target: "here.md" },
      { tabId: "t1", kind: "file", target: "nope.md" },
    ]);
  });

  it("a link whose file is missing is drawn as missing, with the reason as its tooltip; the others are not", async () => {
    const view = open("[gone](nope.md) and [here](here.md) and [web](https://example.org)", "/tmp/a.md", {},
      { shellCall: shell });
    await vi.runAllTimersAsync();
    const marks = [...view.view.contentDOM.querySelectorAll<HTMLElement>(".cm-link-missing")];
    expect(marks.map((mark) => [mark.textContent, mark.title])).toEqual([["gone", missing]]);
    // Only the file links were asked about, once.
    expect(sent.filter((m) => m.method === "linkTargets").map((m) => m.params)).toEqual([
      { tabId: "t1", targets: ["nope.md", "here.md"] },
    ]);
  });

  it("a link's mark follows its file when the shell says the file appeared or went, also while it asks", async () => {
    const present = new Set<string>();
    // Answers as the disk was when asked, a moment later.
    const disk = (method: string, params: JsonObject) => {
      const targets = (params.targets as string[]).filter((t) => !present.has(t));
      return new Promise((resolve) =>
        setTimeout(
          () => resolve({ missing: targets.map((target) => ({ target, reason: `${target} does not exist.` })) }), 100,
        )
      );
    };
    const view = open("[gone](nope.md) and [here](here.md)", "/tmp/a.md", {}, { shellCall: disk });
    const marked = () => [...view.view.contentDOM.querySelectorAll(".cm-link-missing")].map((m) => m.textContent);
    await vi.runAllTimersAsync();
    expect(marked()).toEqual(["gone", "here"]);
    present.add("nope.md");
    view.linkTargetsChanged(["nope.md"]);
    await vi.runAllTimersAsync();
    expect(marked()).toEqual(["here"]);
    // here.md appears and goes again while the question about its appearing is on its way.
    present.add("here.md");
    view.linkTargetsChanged(["here.md"]);
    await vi.advanceTimersByTimeAsync(350);
    present.delete("here.md");
    present.delete("nope.md");
    view.linkTargetsChanged(["here.md", "nope.md"]);
    await vi.runAllTimersAsync();
    expect(marked()).toEqual(["gone", "here"]);
  });
});

describe("a note the live preview cannot render in time", () => {
  const deep = "> ".repeat(40_000) + "x";
  const notice = (view: DocumentView) => view.host.querySelector(".mp-notice")?.textContent ?? null;
  // Drawn as a preview, and offering the Markdown tools (formatting, copying as rich text) for one.
  const previewed = (view: DocumentView) => {
    expect(view.previewed).toBe(view.host.dataset.mode === "markdown");
    return view.previewed;
  };

  it("opens as source with a notice, in markdown mode still, and opens so again after a switch of modes", () => {
    const view = open(`# Title\n\n${deep}\n`);
    expect(view.mode.mode).toBe("markdown");
    expect(previewed(view)).toBe(false);
    expect(notice(view)).toContain("cannot show this note in time");
    expect(view.outline()).toEqual([]);
    view.setMode({ mode: "plain", fileType: "md" });
    expect(notice(view)).toBeNull();
    view.setMode({ mode: "markdown", fileType: "md" });
    expect(previewed(view)).toBe(false);
    expect(notice(view)).not.toBeNull();
  });

  it("turns to source as such a line comes in, and back to the preview once an edit has taken it out", async () => {
    const view = open("# Title\n\ntext\n");
    expect(previewed(view)).toBe(true);
    view.view.dispatch({ changes: { from: view.view.state.doc.length, insert: deep } });
    await Promise.resolve();
    expect(previewed(view)).toBe(false);
    expect(notice(view)).not.toBeNull();
    // Other edits leave it as source.
    type(view, "\nmore");
    vi.advanceTimersByTime(1000);
    expect(previewed(view)).toBe(false);
    const at = view.text.indexOf(deep);
    view.view.dispatch({ changes: { from: at, to: at + deep.length - 10 } });
    vi.advanceTimersByTime(399);
    expect(previewed(view)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(previewed(view)).toBe(true);
    expect(notice(view)).toBeNull();
    expect(view.outline().map((heading) => heading.text)).toEqual(["Title"]);
  });
});

describe("a long note looked at for the preview's bounds in slices", () => {
  const deep = "> ".repeat(40_000) + "x";
  const long = "# Title\n\n" + "Some words of a line.\n".repeat(20_000);
  // Every look at the clock finds the slice over, so each slice looks at as little as a slice may.
  const slowClock = () => {
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (now += 5));
  };
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["at the end", long + deep + "\n"],
    ["in the middle", long + deep + "\n" + long],
  ])("a line past them %s: shown as a preview first, it turns to source once, and keys typed meanwhile stay", async (
    _name, text,
  ) => {
    slowClock();
    const view = open(text);
    expect(view.previewed).toBe(true);
    expect(view.host.querySelector(".mp-notice")).toBeNull();
    type(view, "typed ", 0);
    for (let i = 0; i < 200 && view.previewed; i++) await vi.advanceTimersByTimeAsync(1);
    expect(view.previewed).toBe(false);
    expect(view.host.querySelector(".mp-notice")?.textContent).toContain("cannot show this note in time");
    expect(view.text).toBe("typed " + text);
    // It stays as source: no later slice turns it back while the line is there.
    await vi.advanceTimersByTimeAsync(2000);
    expect(view.previewed).toBe(false);
  });

  it("a long note within them stays a preview once every line is looked at", async () => {
    slowClock();
    const view = open(long + long);
    await vi.advanceTimersByTimeAsync(2000);
    expect(view.previewed).toBe(true);
  });

  it("a paste of many lines with one past them turns the note to source; taking it out turns it back", async () => {
    slowClock();
    const view = open("# Title\n\ntext\n");
    view.view.dispatch({ changes: { from: 9, insert: long + deep + "\n" + long } });
    expect(view.previewed).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(view.previewed).toBe(false);
    const at = view.text.indexOf(deep);
    view.view.dispatch({ changes: { from: at, to: at + deep.length } });
    await vi.advanceTimersByTimeAsync(400);
    // The look over the whole note takes slices of its own; an edit in the meantime starts it again later.
    type(view, "x", 0);
    await vi.advanceTimersByTimeAsync(399);
    expect(view.previewed).toBe(false);
    await vi.advanceTimersByTimeAsync(400);
    expect(view.previewed).toBe(true);
    expect(view.text.startsWith("x# Title")).toBe(true);
  });
});

describe("view state reports", () => {
  it("reports a selection change a second later, once per different state", () => {
    const view = open("one\ntwo\nthree");
    view.view.dispatch({ selection: { anchor: 5, head: 6 } });
    vi.advanceTimersByTime(999);
    expect(reports).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(reports).toEqual([
      { type: "viewState", docId: "t1",
        state: { anchor: { line: 2, column: 2 }, head: { line: 2, column: 3 }, topLine: 1, topOffset: 0 } },
    ]);
    view.view.dispatch({ selection: { anchor: 5, head: 6 } });
    vi.advanceTimersByTime(1000);
    expect(reports.length).toBe(1);
    view.setRenderHtml(false);
    vi.advanceTimersByTime(1000);
    expect(reports.at(-1)).toMatchObject({ state: { renderHtml: false } });
  });

  it("takes the document's own Render HTML choice back from a stored state and keeps reporting it", () => {
    const stored = { anchor: { line: 1, column: 1 }, head: { line: 1, column: 1 }, topLine: 1, topOffset: 0,
      renderHtml: false };
    const view = new DocumentView("t3", "one\ntwo", "/tmp/c.md", "/tmp", document.body, app(), stored, {}, 1);
    views.push(view);
    expect(view.renderHtmlShown).toBe(false);
    view.view.dispatch({ selection: { anchor: 4 } });
    vi.advanceTimersByTime(1000);
    expect(reports.at(-1)).toMatchObject({ docId: "t3", state: { anchor: { line: 2, column: 1 }, renderHtml: false } });
    // A stored state without a choice leaves the setting in charge.
    const plain = new DocumentView("t4", "one", "/tmp/d.md", "/tmp", document.body, app(), { ...stored,
      renderHtml: "no" }, {}, 1);
    views.push(plain);
    expect(plain.renderHtmlShown).toBe(true);
  });

  it("restores the selection of a stored state at creation", () => {
    const view = new DocumentView("t2", "one\ntwo", "/tmp/b.md", "/tmp", document.body, app(), {
      anchor: { line: 2, column: 2 },
      head: { line: 2, column: 4 },
    }, {}, 1);
    views.push(view);
    expect([view.view.state.selection.main.anchor, view.view.state.selection.main.head]).toEqual([5, 7]);
  });
});

describe("readViewState", () => {
  const doc = Text.of(["first", "second line", "third"]);
  it.each([
    [{ head: { line: 0 } }, 0, 0, 1],
    [{ head: { line: 99 } }, 23, 23, 3],
    [{ anchor: { line: 2, column: 3 }, head: { line: 2, column: 999 }, topLine: 7.9, topOffset: 250000 }, 8, 17, 3],
    [{ anchor: { line: 3 }, topOffset: -4 }, 18, 18, 3],
  ])("reads %j", (raw, anchor, head, topLine) => {
    const state = readViewState(doc, raw)!;
    expect([state.anchor, state.head, state.topLine]).toEqual([anchor, head, topLine]);
    expect(state.topOffset).toBe((raw as { topOffset?: number }).topOffset === 250000 ? 100000 : 0);
  });

  it("gives no state for what is not an object", () => {
    expect(readViewState(doc, [1])).toBeNull();
  });
});
