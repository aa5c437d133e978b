// The CodeMirror floor of bench_bare_page: the text in a CodeMirror view with nothing added but line
// wrapping and the library's own key bindings (Page Down moves the cursor and the view by a page, as in
// the editor), laid out in the column the plain page uses. For every key it notes when the frame after the
// key had been painted, as the plain page does: a frame callback at the key, then a timer.
// With data-language=markdown the view also has the Markdown language the editor's notes are read in (the
// library's package with GFM and the editor's own syntax, parsed whole by the library, not in the editor's
// chunks) and the library's default syntax styles: the floor of the libraries' share of a key, which the
// editor's live preview and its other extensions come on top of.
import { defaultKeymap } from "@codemirror/commands";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { markdownFloor } from "./markdown_floor";

declare global {
  interface Window {
    webkit: { messageHandlers: { bench: { postMessage: (text: string) => void } } };
  }
}

async function start(): Promise<void> {
  const typing = document.body.dataset.mode === "type";
  const text = await (await fetch("bench://localhost/text")).text();
  const language: Extension = document.body.dataset.language === "markdown" ? markdownFloor() : [];
  const view = new EditorView({
    state: EditorState.create({ doc: text, extensions: [EditorView.lineWrapping, keymap.of(defaultKeymap), language] }),
    parent: document.body,
  });
  const line = view.state.doc.line(Math.min(Number(document.body.dataset.line ?? 1), view.state.doc.lines));
  if (typing || line.number > 1)
    view.dispatch({ selection: { anchor: line.to }, effects: EditorView.scrollIntoView(line.to, { y: "center" }) });
  view.focus();
}

addEventListener("keydown", () => {
  requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.bench.postMessage(String(Date.now())), 0));
}, true);
void start();
