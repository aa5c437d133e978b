// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { syntaxTreeAvailable } from "@codemirror/language";
import { CHECK_MS, LONG_TEXT, QUIET_MS, heapReleaseWith } from "../src/document/heap_release";

afterEach(() => {
  vi.useRealTimers();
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

  it("waits until the parse has reached the view", () => {
    const { view, host } = setup(`${"Some *text* in a paragraph.\n\n".repeat(40_000)}`, true);
    // The view asks for the end of the text: the parse has to get there first.
    view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
    vi.advanceTimersByTime(3 * CHECK_MS);
    expect(syntaxTreeAvailable(view.state, view.viewport.to)).toBe(false);
    expect(host.collected).toBe(0);
    // The editor's background parse gets there in slices, and then the collection follows.
    for (let i = 0; i < 600 && !syntaxTreeAvailable(view.state, view.viewport.to); i++) vi.advanceTimersByTime(100);
    vi.advanceTimersByTime(3 * CHECK_MS);
    expect(host.collected).toBe(1);
    view.destroy();
  });

  it("asks again once the parse has gone through another long stretch, as after a jump far into the text", () => {
    const { view, host } = setup(`${"Some *text* in a paragraph.\n\n".repeat(80_000)}`, true);
    vi.advanceTimersByTime(5 * CHECK_MS);
    expect(host.collected).toBe(1);
    // Paging on a little parses a little more: no new collection for that.
    view.dispatch({ selection: { anchor: 150_000 }, scrollIntoView: true });
    vi.advanceTimersByTime(20_000);
    expect(host.collected).toBe(1);
    view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
    for (let i = 0; i < 600 && !syntaxTreeAvailable(view.state, view.state.doc.length); i++) vi.advanceTimersByTime(100);
    vi.advanceTimersByTime(3 * CHECK_MS);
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
