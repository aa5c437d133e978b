// @vitest-environment happy-dom
import { afterEach, expect, it } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { themeVariant } from "../src/view/theme_variant";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
  delete document.documentElement.dataset.theme;
});

function editor(): EditorView {
  const view = new EditorView({ parent: document.body, state: EditorState.create({ extensions: themeVariant() }) });
  views.push(view);
  return view;
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

it("an open editor and one made later take the page's theme variant, and follow each change at once", async () => {
  document.documentElement.dataset.theme = "light";
  const open = editor();
  expect(open.state.facet(EditorView.darkTheme)).toBe(false);
  document.documentElement.dataset.theme = "dark";
  await settled();
  expect(open.state.facet(EditorView.darkTheme)).toBe(true);
  expect(editor().state.facet(EditorView.darkTheme)).toBe(true);
  document.documentElement.dataset.theme = "light";
  await settled();
  expect(views.map((view) => view.state.facet(EditorView.darkTheme))).toEqual([false, false]);
});
