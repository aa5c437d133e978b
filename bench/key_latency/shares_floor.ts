// The floor of bench/key_shares.mjs: a bare CodeMirror view with the Markdown language as the bare page's
// floor has it, mounted in the profiled browser with the case's text and cursor.
import { defaultKeymap } from "@codemirror/commands";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { markdownFloor } from "../window/markdown_floor";

declare global {
  interface Window {
    mountFloor: (text: string, at: number) => void;
  }
}

window.mountFloor = (text, at) => {
  const view = new EditorView({
    state: EditorState.create({ doc: text, selection: { anchor: at },
      extensions: [EditorView.lineWrapping, keymap.of(defaultKeymap), markdownFloor()] }),
    parent: document.body,
  });
  view.dispatch({ effects: EditorView.scrollIntoView(at, { y: "center" }) });
  view.focus();
};
