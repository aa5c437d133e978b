// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { syntaxTreeAvailable } from "@codemirror/language";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { chunkedMarkdown } from "../src/markdown/markdown_chunks";
import { parseAhead } from "../src/markdown/parse_ahead";

/** How many steps have parsed: each asks the editor for a tree once. */
const steps = vi.hoisted(() => ({ count: 0 }));
vi.mock("@codemirror/language", async (importOriginal) => {
  const real = await importOriginal<typeof import("@codemirror/language")>();
  return {
    ...real,
    ensureSyntaxTree: (...args: Parameters<typeof real.ensureSyntaxTree>) => {
      steps.count++;
      return real.ensureSyntaxTree(...args);
    },
  };
});

const doc = Array.from({ length: 8000 }, (_, i) => `## Part ${i}\n\nSome *emphasis* and \`code\` ${i}.\n\n`).join("");

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

/** Frames that run only when told; the timers set from a frame's callbacks run with it, as once it has painted. */
function framesByHand(): () => void {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  return () => {
    for (const callback of frames.splice(0)) callback(performance.now());
    vi.advanceTimersByTime(0);
  };
}

/** A view of a long text, and timers that only run when told. */
function longView(shown: () => boolean): EditorView {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const state = EditorState.create({
    doc,
    extensions: [chunkedMarkdown(markdown({ base: markdownLanguage })), parseAhead(shown)],
  });
  return new EditorView({ state, parent: document.body });
}

/** Lets 400 ms of timers pass, a millisecond at a time: less than the editor's own background parse waits. */
function runDueTimers(): void {
  for (let i = 0; i < 400; i++) vi.advanceTimersByTime(1);
}

describe("parse ahead", () => {
  it("parses up to the view in short steps without waiting for the editor's background parse", async () => {
    // The tree is kept 100,000 characters past the end of the view, as the editor's own background parse keeps it.
    // The editor's background parse waits for timers, which do not run here; the steps follow one another
    // as messages.
    const view = longView(() => true);
    expect(syntaxTreeAvailable(view.state, 100_000)).toBe(false);
    await vi.waitFor(() => expect(syntaxTreeAvailable(view.state, 100_000)).toBe(true), { timeout: 5000, interval: 5 });
    view.destroy();
  });

  it("takes its first step only after the new view's first two frames", async () => {
    const runFrame = framesByHand();
    const view = longView(() => true);
    // The view's own start parses only its first few thousand characters; no step goes further until
    // the second frame, however many tasks run before it.
    for (let task = 0; task < 20; task++) await new Promise((resolve) => setImmediate(resolve));
    runFrame();
    for (let task = 0; task < 20; task++) await new Promise((resolve) => setImmediate(resolve));
    expect(syntaxTreeAvailable(view.state, 20_000)).toBe(false);
    runFrame();
    await vi.waitFor(() => expect(syntaxTreeAvailable(view.state, 100_000)).toBe(true), { timeout: 5000, interval: 5 });
    view.destroy();
  });

  it("holds a step that was due when an edit came until the edit's frame is painted", async () => {
    const runFrame = framesByHand();
    let shown = false;
    const view = longView(() => shown);
    // Not shown: the first step, after two frames, sets a timer to look again.
    runFrame();
    runFrame();
    shown = true;
    view.dispatch({ changes: { from: view.state.doc.length, insert: "typed" } });
    const before = steps.count;
    runDueTimers();
    expect(steps.count).toBe(before);
    runFrame();
    expect(steps.count).toBeGreaterThan(before);
    await vi.waitFor(() => expect(syntaxTreeAvailable(view.state, 100_000)).toBe(true), { timeout: 5000, interval: 5 });
    view.destroy();
  });

  it("holds the steps while a key waits for its frame, and goes on once that frame is painted", async () => {
    const runFrame = framesByHand();
    const view = longView(() => true);
    runFrame();
    runFrame();
    await vi.waitFor(() => expect(steps.count).toBeGreaterThan(0), { timeout: 5000, interval: 1 });
    // A key with no edit (Page Down, an arrow): the steps that follow one another as messages stop.
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown" }));
    const before = steps.count;
    for (let task = 0; task < 50; task++) await new Promise((resolve) => setImmediate(resolve));
    runDueTimers();
    expect(steps.count).toBe(before);
    expect(syntaxTreeAvailable(view.state, 100_000)).toBe(false);
    runFrame();
    await vi.waitFor(() => expect(syntaxTreeAvailable(view.state, 100_000)).toBe(true), { timeout: 5000, interval: 5 });
    view.destroy();
  });

  it("does not parse a document that is not shown", () => {
    const view = longView(() => false);
    runDueTimers();
    expect(syntaxTreeAvailable(view.state, 100_000)).toBe(false);
    view.destroy();
  });
});
