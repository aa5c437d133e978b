// The CodeMirror floor of bench_bare_page: the text in a CodeMirror view with nothing added but line
// wrapping and the library's own key bindings (Page Down moves the cursor and the view by a page, as in
// the editor), laid out in the column the plain page uses. For every key it notes when the frame after the
// key had been painted, as the plain page does: a frame callback at the key, then a timer.
import { defaultKeymap } from "@codemirror/commands";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";

declare global {
  interface Window {
    webkit: { messageHandlers: { bench: { postMessage: (text: string) => void } } };
  }
}

async function start(): Promise<void> {
  const typing = document.body.dataset.mode === "type";
  const text = await (await fetch("bench://localhost/text")).text();
  const view = new EditorView({
    state: EditorState.create({ doc: text, extensions: [EditorView.lineWrapping, keymap.of(defaultKeymap)] }),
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
