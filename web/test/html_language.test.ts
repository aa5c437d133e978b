// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { syntaxTree } from "@codemirror/language";
import { commonmarkLanguage, markdown } from "@codemirror/lang-markdown";
import { html, loadHtml } from "../src/markdown/html_language";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

const TEXT = 'Intro\n\n<div class="note">\n<b>bold</b>\n</div>\n\nAfter\n';
const TAG_AT = TEXT.indexOf("div") + 1;

function lazyMarkdown() {
  return markdown({ base: commonmarkLanguage, htmlTagLanguage: html({ matchClosingTags: false }) });
}

function nodeNameAt(view: EditorView, pos: number): string {
  return syntaxTree(view.state).resolveInner(pos, 1).name;
}

async function until(done: () => boolean, what: string): Promise<void> {
  for (let waited = 0; !done(); waited += 10) {
    if (waited > 10_000) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

describe("the HTML language loaded on first need", () => {
  // Runs first: the HTML support is not loaded yet in this test file.
  it("skips the HTML at first and parses it once the HTML support is there", async () => {
    const view = new EditorView({ state: EditorState.create({ doc: TEXT, extensions: lazyMarkdown() }) });
    views.push(view);
    expect(nodeNameAt(view, TAG_AT)).not.toBe("TagName");
    // The Markdown around it is parsed as ever.
    expect(syntaxTree(view.state).resolveInner(1, 1).name).toBe("Paragraph");
    await until(() => nodeNameAt(view, TAG_AT) === "TagName", "the HTML block's tree");
    expect(syntaxTree(view.state).resolveInner(TEXT.indexOf("bold"), 1).parent?.name).toBe("Element");
  });

  it("closes a tag typed in an HTML block, as the HTML support does", async () => {
    await loadHtml();
    const doc = "Text\n\n<section";
    const view = new EditorView({ state: EditorState.create({ doc, extensions: lazyMarkdown() }) });
    views.push(view);
    // As between a person's keys, the parse has reached the tag before ">" comes (a loaded machine may take a
    // while for the view's first parse).
    await until(() => nodeNameAt(view, doc.indexOf("section")) === "TagName", "the HTML block's tree");
    const handlers = view.state.facet(EditorView.inputHandler);
    const insert = () =>
      view.state.update({ changes: { from: doc.length, insert: ">" }, selection: { anchor: doc.length + 1 } });
    expect(handlers.some((handle) => handle(view, doc.length, doc.length, ">", insert))).toBe(true);
    expect(view.state.doc.toString()).toBe("Text\n\n<section></section>");
    // Outside HTML nothing is added.
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: "a > b" } });
    const end = view.state.doc.length;
    const plain = () => view.state.update({ changes: { from: end, insert: ">" } });
    expect(handlers.some((handle) => handle(view, end, end, ">", plain))).toBe(false);
  });
});
