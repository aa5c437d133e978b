// @vitest-environment happy-dom
import { afterEach, expect, it } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { type ClipboardContent, pasteHandler } from "../src/editing/paste_handler";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

it("pasted HTML with addresses takes the clipboard's own HTML, and keys typed while it comes stay after it", async () => {
  let answer: (content: ClipboardContent) => void = () => {};
  const read = () => new Promise<ClipboardContent>((resolve) => (answer = resolve));
  const view = new EditorView({
    parent: document.body,
    state: EditorState.create({ doc: "Before: ", selection: { anchor: 8 },
      extensions: pasteHandler(() => true, read) }),
  });
  views.push(view);
  const data = new DataTransfer();
  // The web view hands the paste its own copy of the HTML, with every address rewritten.
  data.setData("text/html", '<a href="https://ex.org/">ex</a>');
  data.setData("text/plain", "ex");
  view.contentDOM.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  expect(view.state.doc.toString()).toBe("Before: ");
  view.dispatch({ changes: { from: 8, insert: "typed" }, selection: { anchor: 13 }, userEvent: "input.type" });
  answer({ text: "ex", html: '<a href="https://ex.org">ex</a>' });
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(view.state.doc.toString()).toBe("Before: [ex](https://ex.org)typed");
  expect(view.state.selection.main.head).toBe(view.state.doc.length);
});

it("takes the web view's HTML when the clipboard cannot be read", async () => {
  const view = new EditorView({
    parent: document.body,
    state: EditorState.create({ extensions: pasteHandler(() => true, () => Promise.reject(new Error("no shell"))) }),
  });
  views.push(view);
  const data = new DataTransfer();
  data.setData("text/html", '<a href="https://ex.org/">ex</a>');
  view.contentDOM.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(view.state.doc.toString()).toBe("[ex](https://ex.org/)");
});
