// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ensureSyntaxTree } from "@codemirror/language";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { typesetAheadPlugin } from "../src/markdown/typeset_ahead";
import { DocumentContext } from "../src/view/document_context";

const typeset = vi.hoisted(() => ({ count: 0 }));
vi.mock("../src/markdown/math", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/markdown/math")>();
  return { ...real, typesetAhead: () => (typeset.count++, true) };
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

it("holds a slice of the math ahead that came due when a key came until the key's frame is painted", () => {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const doc = Array.from({ length: 400 }, (_, n) => `Formula $x_${n}$ in ${n}.\n\n`).join("");
  const context = { dir: () => "/d" } as never;
  const view = new EditorView({
    parent: document.body,
    state: EditorState.create({ doc,
      extensions: [DocumentContext.of(context), markdownLanguage(), typesetAheadPlugin] }),
  });
  ensureSyntaxTree(view.state, doc.length, 1e9);
  const runFrames = (): void => frames.splice(0).forEach((callback) => callback(performance.now()));
  // The first frame plans the work and sets the first slice's timer; a key comes before it runs.
  runFrames();
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
  vi.advanceTimersByTime(0);
  expect(typeset.count).toBe(0);
  runFrames();
  vi.advanceTimersByTime(0);
  expect(typeset.count).toBeGreaterThan(0);
  view.destroy();
});
