// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { CHECK_MS, LONG_TEXT, QUIET_MS, heapReleaseWith } from "../src/document/heap_release";

/**
 * The parse as the plugin sees it, moved by the tests: whether it has got as far as it goes, and the tree
 * it has handed over (a new object each time it hands one over).
 */
const parse = vi.hoisted(() => ({ done: true, tree: { length: 0 } }));
vi.mock("@codemirror/language", async (importOriginal) => {
  const real = await importOriginal<typeof import("@codemirror/language")>();
  return {
    ...real,
    syntaxTree: () => parse.tree,
    syntaxTreeAvailable: () => parse.done,
    syntaxParserRunning: () => !parse.done,
  };
});

afterEach(() => {
  vi.useRealTimers();
  parse.done = true;
  parse.tree = { length: 0 };
  document.body.innerHTML = "";
});

const longText = (letter: string): string => `${letter.repeat(99)}\n`.repeat(Math.ceil(LONG_TEXT / 100));

/** A view with the plugin, a host that counts the collections, and a clock the test moves. */
function setup(doc: string, withMarkdown = false) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  const host = { collected: 0, inputAt: -Infinity };
  const view = new EditorView({
    state: EditorState.create({
      doc,
      extensions: [
        withMarkdown ? markdown({ base: markdownLanguage }) : [],
        heapReleaseWith({
          collect: () => {
            host.collected++;
            return true;
          },
          lastInput: () => host.inputAt,
          now: () => performance.now(),
        }),
      ],
    }),
    parent: document.body,
  });
  return { view, host };
}

describe("heap release after a long open", () => {
  it.each([
    ["a short text", "one line\n", 0],
    ["a long text", longText("a"), 1],
  ])("asks for a collection once the open of %s has settled and the user is quiet", (_, doc, times) => {
    const { view, host } = setup(doc);
    vi.advanceTimersByTime(60_000);
    expect(host.collected).toBe(times);
    view.destroy();
  });

  it("waits while the user is at work, and asks once the input has been quiet for a moment", () => {
    const { view, host } = setup(longText("a"));
    // A key every 200 ms for five seconds.
    for (let t = 0; t < 5000; t += 200) {
      host.inputAt = performance.now();
      vi.advanceTimersByTime(200);
    }
    expect(host.collected).toBe(0);
    vi.advanceTimersByTime(QUIET_MS + 2 * CHECK_MS);
    expect(host.collected).toBe(1);
    view.destroy();
  });

  it("asks again after the whole text was replaced, not after edits inside it", () => {
    const { view, host } = setup(longText("a"));
    vi.advanceTimersByTime(10_000);
    expect(host.collected).toBe(1);
    for (let i = 0; i < 20; i++) view.dispatch({ changes: { from: i * 100, insert: "typed " } });
    vi.advanceTimersByTime(10_000);
    expect(host.collected).toBe(1);
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: longText("b") } });
    vi.advanceTimersByTime(10_000);
    expect(host.collected).toBe(2);
    view.destroy();
  });

  it("waits until the parse has got as far as it goes, and for the tree to stay the same", () => {
    parse.done = false;
    const { view, host } = setup(longText("a"), true);
    vi.advanceTimersByTime(20 * CHECK_MS);
    expect(host.collected).toBe(0);
    parse.done = true;
    // A tree handed over at every look: the parse is still at work.
    for (let i = 0; i < 10; i++) {
      parse.tree = { length: 200_000 + i };
      vi.advanceTimersByTime(CHECK_MS);
    }
    expect(host.collected).toBe(0);
    vi.advanceTimersByTime(2 * CHECK_MS);
    expect(host.collected).toBe(1);
    view.destroy();
  });

  it("asks again once the parse has gone through another long stretch, as after a jump far into the text", () => {
    const { view, host } = setup(longText("a"), true);
    parse.tree = { length: 200_000 };
    vi.advanceTimersByTime(10_000);
    expect(host.collected).toBe(1);
    // Paging on a little parses a little more: no new collection for that.
    parse.tree = { length: 300_000 };
    view.dispatch({});
    vi.advanceTimersByTime(10_000);
    expect(host.collected).toBe(1);
    parse.tree = { length: 200_000 + LONG_TEXT };
    view.dispatch({});
    vi.advanceTimersByTime(10_000);
    expect(host.collected).toBe(2);
    view.destroy();
  });

  it("leaves a view closed before the open settled alone", () => {
    const { view, host } = setup(longText("a"));
    view.destroy();
    vi.advanceTimersByTime(10_000);
    expect(host.collected).toBe(0);
  });
});
