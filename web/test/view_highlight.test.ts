// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, type DecorationSet } from "@codemirror/view";
import { defaultHighlightStyle, ensureSyntaxTree, syntaxHighlighting } from "@codemirror/language";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { javascript } from "@codemirror/lang-javascript";
import { chunkedMarkdown } from "../src/markdown/markdown_chunks";
import { viewHighlighting } from "../src/markdown/view_highlight";

/** The styled ranges the view's decorations hold, as "from-to class". */
function styles(view: EditorView): string[] {
  const out: string[] = [];
  for (const source of view.state.facet(EditorView.decorations)) {
    const set: DecorationSet = typeof source === "function" ? source(view) : source;
    set.between(0, view.state.doc.length, (from, to, deco) => void out.push(`${from}-${to} ${deco.spec.class}`));
  }
  return out.sort();
}

function viewWith(doc: string, language: Extension, highlighting: Extension): EditorView {
  const view = new EditorView({ state: EditorState.create({ doc, extensions: [language, highlighting] }), parent: document.body });
  ensureSyntaxTree(view.state, doc.length, 1e9);
  view.dispatch({}); // a transaction, so the plugins see the finished tree
  return view;
}

describe("view highlighting", () => {
  const markdownText = Array.from({ length: 40 }, (_, i) => `## Part ${i}\n\nSome *emphasis*, \`code\` and a [link](x${i}).\n\n- item\n\n`).join("");
  it.each([
    ["Markdown in chunks", markdownText, chunkedMarkdown(markdown({ base: markdownLanguage }), 64)],
    ["JavaScript", Array.from({ length: 60 }, (_, i) => `const value${i} = "text" + ${i}; // note\n`).join(""), javascript()],
  ])("styles %s as the editor's own highlighter does", (_name, doc, language) => {
    const own = viewWith(doc, language, viewHighlighting(defaultHighlightStyle));
    const editors = viewWith(doc, language, syntaxHighlighting(defaultHighlightStyle));
    expect(styles(own).length).toBeGreaterThan(20);
    expect(styles(own)).toEqual(styles(editors));
    // And again after an edit far into the text.
    const at = doc.length - 30;
    for (const view of [own, editors]) view.dispatch({ changes: { from: at, insert: "*more* " } });
    expect(styles(own)).toEqual(styles(editors));
    own.destroy();
    editors.destroy();
  });
});
