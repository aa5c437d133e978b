// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, type DecorationSet } from "@codemirror/view";
import { defaultHighlightStyle, ensureSyntaxTree, HighlightStyle, LanguageDescription,
  syntaxHighlighting } from "@codemirror/language";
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
  const view = new EditorView({ state: EditorState.create({ doc, extensions: [language, highlighting] }),
    parent: document.body });
  ensureSyntaxTree(view.state, doc.length, 1e9);
  view.dispatch({}); // a transaction, so the plugins see the finished tree
  return view;
}

describe("view highlighting", () => {
  const markdownText = Array.from({ length: 40 },
    (_, i) => `## Part ${i}\n\nSome *emphasis*, \`code\` and a [link](x${i}).\n\n- item\n\n`).join("");
  it.each([
    ["Markdown in chunks", markdownText, chunkedMarkdown(markdown({ base: markdownLanguage }), 64)],
    ["JavaScript", Array.from({ length: 60 }, (_, i) => `const value${i} = "text" + ${i}; // note\n`).join(""),
      javascript()],
  ])("styles %s as the editor's own highlighter does", (_name, doc, language) => {
    const own = viewWith(doc, language, viewHighlighting(defaultHighlightStyle));
    const editors = viewWith(doc, language, syntaxHighlighting(defaultHighlightStyle));
    expect(styles(own).length).toBeGreaterThan(20);
    expect(styles(own)).toEqual(styles(editors));
    // And again after an edit far into the text.
    const at = doc.length - 30;
    // Each view's parse after the edit is cut off by time; on a busy machine the two could stop at different
    // places, so both finish before they are compared.
    for (const view of [own, editors]) {
      view.dispatch({ changes: { from: at, insert: "*more* " } });
      ensureSyntaxTree(view.state, view.state.doc.length, 1e9);
      view.dispatch({});
    }
    expect(styles(own)).toEqual(styles(editors));
    own.destroy();
    editors.destroy();
  });

  // While the view stays on the same text only the blocks an edit changed are styled again; after every edit
  // the styles must be those of the editor's own highlighter, which styles everything in view each time. Both
  // style the same view, each with its own copy of the style (so their classes tell them apart). On a busy
  // machine each edit's parse runs out of time and goes on later, and a code block's own language with it:
  // there the clock moves a millisecond at every look.
  it.each([["", 0], [" when each parse runs out of time", 1]])(
    "after every edit styles what the editor's own highlighter styles%s", (_name, tick) => {
      let now = Date.now();
      if (tick) vi.spyOn(Date, "now").mockImplementation(() => (now += tick));
      try {
        styleAlongEdits();
      } finally {
        vi.restoreAllMocks();
      }
    },
  );
});

/** Edits a note of random blocks at random and compares the view's styles with the editor's own after each. */
function styleAlongEdits(): void {
  const own = HighlightStyle.define(defaultHighlightStyle.specs);
  const editors = HighlightStyle.define(defaultHighlightStyle.specs);
  const rename = new Map<string, string>();
  for (const spec of defaultHighlightStyle.specs) {
    const tags = [spec.tag].flat();
    const mine = own.style(tags)?.split(" ") ?? [];
    const theirs = editors.style(tags)?.split(" ") ?? [];
    mine.forEach((cls, i) => rename.set(cls, theirs[i] ?? ""));
  }
  const pieces = ["## Head *a*\n", "Some **b** `c` [l](u)\n", "\n", "- item\n", "```js\nlet a = 1;\n```\n", "> q\n",
    "text\n", "===\n"];
  let seed = 5;
  const random = (): number => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (): string => pieces[Math.floor(random() * pieces.length)] ?? "";
  const doc = Array.from({ length: 80 }, pick).join("");
  const language = chunkedMarkdown(
    markdown({ base: markdownLanguage,
      codeLanguages: [LanguageDescription.of({ name: "javascript", alias: ["js"], support: javascript() })] }),
    1,
  );
  const view = viewWith(doc, language, [viewHighlighting(own), syntaxHighlighting(editors)]);
  const split = (): [string[], string[]] => {
    const mine: string[] = [];
    const theirs: string[] = [];
    for (const line of styles(view)) {
      const [range, ...classes] = line.split(" ");
      if (classes.every((cls) => rename.has(cls)))
        mine.push(`${range} ${classes.map((cls) => rename.get(cls)).join(" ")}`);
      else theirs.push(line);
    }
    return [mine.sort(), theirs.sort()];
  };
  for (let edit = 0; edit < 120; edit++) {
    const from = Math.floor(random() * (view.state.doc.length + 1));
    const to = Math.min(view.state.doc.length, from + (random() < 0.5 ? 0 : Math.floor(random() * 10)));
    view.dispatch({
      changes: { from, to,
        insert: random() < 0.3 ? "" : random() < 0.5 ? pick() : "*`#\n x"[Math.floor(random() * 7)] },
    });
    ensureSyntaxTree(view.state, view.state.doc.length, 1e9);
    view.dispatch({});
    const [mine, theirs] = split();
    expect(mine.length, `edit ${edit}`).toBeGreaterThan(5);
    expect(mine, `edit ${edit}`).toEqual(theirs);
  }
  view.destroy();
}
