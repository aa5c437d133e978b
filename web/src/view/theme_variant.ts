/**
 * The editor library's own styles (its gutters, panels, caret, tooltips and fields) come in a light and a dark
 * variant; every editor here, a document's and a grid cell's alike, takes the variant of the page's theme and
 * changes it the moment the theme changes. The page's sheet gives these parts the theme's own colours on top.
 */
import { Compartment, type Extension } from "@codemirror/state";
import { EditorView, ViewPlugin } from "@codemirror/view";

const variant = new Compartment();

function pageIsDark(doc: Document): boolean {
  return doc.documentElement.dataset.theme === "dark";
}

const follower = ViewPlugin.fromClass(class {
  private readonly observer: MutationObserver | null;

  constructor(view: EditorView) {
    const root = view.dom.ownerDocument.documentElement;
    this.observer = typeof MutationObserver === "function"
      ? new MutationObserver(() => {
        const dark = pageIsDark(view.dom.ownerDocument);
        if (view.state.facet(EditorView.darkTheme) !== dark) {
          view.dispatch({ effects: variant.reconfigure(EditorView.darkTheme.of(dark)) });
        }
      })
      : null;
    this.observer?.observe(root, { attributes: true, attributeFilter: ["data-theme"] });
  }

  destroy(): void {
    this.observer?.disconnect();
  }
});

export function themeVariant(doc: Document = document): Extension {
  return [variant.of(EditorView.darkTheme.of(pageIsDark(doc))), follower];
}
