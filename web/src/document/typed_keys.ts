/**
 * Keys pressed before a document's view existed, typed into it as if they were pressed now: each goes as a
 * key press to where the focus is in the document (its text, a table's grid or cell), so its key bindings
 * take it (Enter continues a list, Tab indents, Backspace deletes); a character no binding took is typed
 * there as the editor types input.
 */
import { EditorView } from "@codemirror/view";
import { replayedKeys, typesText, type HeldKey } from "../bridge/early_keys";
import type { DocumentView } from "./document_view";

export function typeHeldKeys(view: DocumentView, keys: readonly HeldKey[]): void {
  const doc = view.host.ownerDocument;
  if (!view.host.contains(doc.activeElement)) view.view.focus();
  // The editor takes note of a new focus a moment after it came (a table opens the cell at the caret then);
  // an update now has it take note before the keys arrive.
  view.view.dispatch({});
  for (const key of keys) {
    const focused = doc.activeElement;
    const target = focused instanceof HTMLElement && view.host.contains(focused) ? focused : view.view.contentDOM;
    const event = new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true });
    replayedKeys.add(event);
    target.dispatchEvent(event);
    if (event.defaultPrevented || !typesText(key)) continue;
    const editorDom = target.closest<HTMLElement>(".cm-editor");
    const editor = editorDom ? EditorView.findFromDOM(editorDom) : null;
    if (editor) typeText(editor, key.key);
  }
}

/** Types text at the selection as the editor types input: its input handlers (closing brackets) come first. */
function typeText(editor: EditorView, text: string): void {
  const { from, to } = editor.state.selection.main;
  const typed = () =>
    editor.state.update(editor.state.replaceSelection(text), { scrollIntoView: true, userEvent: "input.type" });
  if (editor.state.facet(EditorView.inputHandler).some((handler) => handler(editor, from, to, text, typed))) return;
  editor.dispatch(typed());
}
