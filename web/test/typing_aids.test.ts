// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { defaultKeymap } from "@codemirror/commands";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap, runScopeHandlers } from "@codemirror/view";
import { typing_aids } from "../src/editing/typing_aids";
import { loadHtml } from "../src/markdown/html_language";
import { markdown_language } from "../src/markdown/markdown_extensions";
import { languages } from "@codemirror/language-data";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

function note(doc = ""): EditorView {
  const view = new EditorView({
    parent: document.body,
    state: EditorState.create({ doc, selection: { anchor: doc.length },
      extensions: [markdown_language(), typing_aids, keymap.of(defaultKeymap)] }),
  });
  views.push(view);
  return view;
}

/** Lets the parser catch up, as it does between a person's keys (the languages are loaded beforehand). */
async function settle(view: EditorView): Promise<void> {
  for (let i = 0; i < 2; i++) {
    ensureSyntaxTree(view.state, view.state.doc.length, 5000);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

/** Types each character as a key does: through the input handlers, Enter through the keymap. */
async function typeText(view: EditorView, text: string): Promise<void> {
  for (const ch of text) {
    if (ch === "\n") {
      runScopeHandlers(view, new KeyboardEvent("keydown", { key: "Enter" }), "editor");
    } else {
      const { from, to } = view.state.selection.main;
      const insert = () =>
        view.state.update({ changes: { from, to, insert: ch }, selection: { anchor: from + ch.length },
          userEvent: "input.type" });
      if (!view.state.facet(EditorView.inputHandler).some((handle) => handle(view, from, to, ch, insert)))
        view.dispatch(insert());
    }
    await settle(view);
  }
}

describe("indentation while typing", () => {
  it("indents inside a fenced block, puts a closing brace back and starts the next block at the margin", async () => {
    await languages.find((language) => language.name === "JavaScript")!.load();
    const view = note();
    await typeText(view, "```js\nfunction f() {\nreturn 1;\n}\n```\n\nAfter.");
    expect(view.state.doc.toString()).toBe("```js\nfunction f() {\n  return 1;\n}\n```\n\nAfter.");
  });

  it.each([
    ["a closed fence indented by mistake", "  ```\n  code\n  ```", "  ```\n  code\n  ```\nnext"],
    ["a footnote line", "Text[^1].\n\n  [^1]: A note.", "Text[^1].\n\n  [^1]: A note.\nnext"],
    ["a closed fence in a list item", "- item\n\n  ```\n  code\n  ```", "- item\n\n  ```\n  code\n  ```\n  next"],
  ])("starts the line after %s at the indentation of the block around it", async (_name, doc, want) => {
    const view = note(doc);
    await settle(view);
    await typeText(view, "\nnext");
    expect(view.state.doc.toString()).toBe(want);
  });

  it("keeps copying the indentation of an ordinary indented line", async () => {
    const view = note("para\n\n    code");
    await settle(view);
    await typeText(view, "\nmore");
    expect(view.state.doc.toString()).toBe("para\n\n    code\n    more");
  });
});

describe("closing tags", () => {
  it.each([
    ["<div>hello</div>", "<div>hello</div>"],
    ["<div><span>x</span>y</div>", "<div><span>x</span>y</div>"],
    // The inserted tag went down a line with the Enter between the tags; HTML indents the element's lines.
    ["<details>\n<summary>S</summary>\nbody\n</details>\n\nAfter",
      "<details>\n  <summary>S</summary>\n  body\n</details>\n\nAfter"],
  ])("a typed closing tag steps over the inserted one: %j", async (typed, want) => {
    await loadHtml();
    const view = note();
    await typeText(view, typed);
    expect(view.state.doc.toString()).toBe(want);
  });

  it("types a closing tag as written where none was inserted", async () => {
    await loadHtml();
    const view = note("<div>hi");
    await settle(view);
    await typeText(view, "</div>");
    expect(view.state.doc.toString()).toBe("<div>hi</div>");
  });
});
