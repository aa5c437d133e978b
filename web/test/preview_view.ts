// A live preview's editor for a page test, in the test DOM: a Markdown note with a folder, its cursor and
// focus as asked. Each test file destroys the views it made after each test (`destroyPreviewViews`).
import { EditorSelection, EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { DocumentContext } from "../src/document/document_view";
import { livePreview, previewFocusEffect } from "../src/markdown/live_preview";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { previewContext } from "./preview_context";

const views: EditorView[] = [];

/** A view the test made itself, destroyed with the others. */
export function destroyLater(view: EditorView): EditorView {
  views.push(view);
  return view;
}

export function destroyPreviewViews(): void {
  for (const view of views.splice(0)) view.destroy();
}

export function previewView(doc: string,
  options: { dir?: string | null; cursor?: number; focus?: boolean; extra?: Extension; language?: Extension;
    isShown?: () => boolean } = {}): EditorView {
  const parent = document.createElement("div");
  document.body.appendChild(parent);
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      selection: EditorSelection.cursor(options.cursor ?? doc.length),
      extensions: [DocumentContext.of(previewContext(options.dir ?? null)), options.language ?? markdownLanguage(),
        livePreview(options.isShown), options.extra ?? []],
    }),
  });
  if (options.focus) view.dispatch({ effects: previewFocusEffect.of(true) });
  views.push(view);
  return view;
}

export const shown = (view: EditorView): string => view.contentDOM.textContent ?? "";
