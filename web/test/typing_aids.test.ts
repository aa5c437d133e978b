// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultKeymap, indentLess, indentMore } from "@codemirror/commands";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap, runScopeHandlers } from "@codemirror/view";
import { typingAids } from "../src/editing/typing_aids";
import { loadHtml } from "../src/markdown/html_language";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { languages } from "@codemirror/language-data";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

function note(doc = ""): EditorView {
  const view = new EditorView({
    parent: document.body,
    state: EditorState.create({ doc, selection: { anchor: doc.length },
      extensions: [markdownLanguage(), typingAids,
        keymap.of([...defaultKeymap, { key: "Tab", run: indentMore, shift: indentLess }])] }),
  });
  views.push(view);
  return view;
}

/** Lets the parser catch up, as it does between a person's keys (the languages are loaded beforehand). */
async function settle(view: EditorView): Promise<void> {
  for (let i = 0; i < 2; i++) {
    ensureSyntaxTree(view.state, view.state.doc.length, 5000);
    // The finished parse reaches the state's tree with the next transaction, as the view's own parse worker
    // hands it over between keys; on a busy machine the key's own transaction may have stopped short of it.
    if (syntaxTree(view.state).length < view.state.doc.length) view.dispatch({});
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

/** Types each character as a key does: through the input handlers, Enter and Tab through the keymap. */
async function typeText(view: EditorView, text: string): Promise<void> {
  for (const ch of text) {
    if (ch === "\n" || ch === "\t") {
      runScopeHandlers(view, new KeyboardEvent("keydown", { key: ch === "\n" ? "Enter" : "Tab" }), "editor");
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
    ["after an indented Python line", "```py\nif 1:\n    return 2\n```\n\nAfter.",
      "```py\nif 1:\n    return 2\n```\n\nAfter."],
    ["with tildes, longer than the opening", "~~~py\nif 1:\n    pass\n~~~~\n\nAfter.",
      "~~~py\nif 1:\n    pass\n~~~~\n\nAfter."],
    // Shorter than the opening fence, or of the other kind: code, where it stays.
    ["not a closing fence", "````py\nif 1:\n    ```\n    ~~~\n````",
      "````py\nif 1:\n    ```\n    ~~~\n````"],
  ])("a fence typed inside a fenced block closes it at the opening fence's column: %s", async (_name, typed, want) => {
    await languages.find((language) => language.name === "Python")!.load();
    const view = note();
    await typeText(view, typed);
    expect(view.state.doc.toString()).toBe(want);
  });

  it("a fence typed in a list item's fenced block closes it at the opening fence's column", async () => {
    await languages.find((language) => language.name === "Python")!.load();
    const view = note("- item\n\n  ```py\n  if 1:\n      pass");
    await settle(view);
    await typeText(view, "\n```");
    expect(view.state.doc.toString()).toBe("- item\n\n  ```py\n  if 1:\n      pass\n  ```");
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
    // The inserted tag went down a line with the Enter between the tags; no line is indented for the writer.
    ["<div>\nhello\n</div>", "<div>\nhello\n</div>"],
    ["<details>\n<summary>S</summary>\nbody\n</details>\n\nAfter",
      "<details>\n<summary>S</summary>\nbody\n</details>\n\nAfter"],
    ["<details><summary>More</summary>\nThe body.\n</details>\n\nAfter",
      "<details><summary>More</summary>\nThe body.\n</details>\n\nAfter"],
    ["<div>\n  <p>\nhi\n</p>\n</div>", "<div>\n  <p>\n  hi\n  </p>\n</div>"],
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

describe("Enter in lists", () => {
  it.each([
    ["a bullet list ends in a paragraph of its own", "- one\nthree\n\nPara.", "- one\n- three\n\nPara."],
    ["a numbered list", "1. one\ntwo\n\nPara.", "1. one\n2. two\n\nPara."],
    ["a task list", "- [ ] one\ntwo\n\nPara.", "- [ ] one\n- [ ] two\n\nPara."],
    ["a list of one item", "- one\n\nPara.", "- one\n\nPara."],
    ["an empty first item loses its marker", "- \nPara.", "Para."],
    ["a list in a quote ends and the quote goes on", "> - one\ntwo\n\nPara.", "> - one\n> - two\n>\n> Para."],
    ["a nested item steps out one level", "- a\n\tb\n\nc", "- a\n  - b\n- c"],
    ["a nested task steps out to a task", "- [ ] a\n\tb\n\nc", "- [ ] a\n  - [ ] b\n- [ ] c"],
    ["two levels out, then the list ends", "- a\n\tb\n\tc\n\n\n\nd", "- a\n  - b\n    - c\n\nd"],
    // A marker typed over the one Enter put there starts a list on its item's own line ("- - two"); an
    // empty item of that list is one level with the item holding it.
    ["after a list begun on its item's line: bullets", "- one\n- two\n\nP", "- one\n- - two\n\nP"],
    ["after a list begun on its item's line: stars and pluses", "* one\n+ two\n\nP", "* one\n* + two\n\nP"],
    ["after a list begun on its item's line: numbers", "1. one\n1) two\n\nP", "1. one\n2. 1) two\n\nP"],
    ["after a list begun on its item's line: a task", "- one\n- [ ] two\n\nP", "- one\n- - [ ] two\n\nP"],
    ["after a list begun on its item's line: three markers", "- one\n- - two\n\nP", "- one\n- - - two\n\nP"],
    ["after a list begun on its item's line: in a quote, which goes on", "> - one\n> - two\n\nP",
      "> - one\n> - > - two\n>\n> P"],
    ["after a list begun on its item's line: a quoted list in an item", "- one\n> - two\n\nP", "- one\n- > - two\n\nP"],
    ["after a list begun on its item's line: nested, stepping out to the outer list", "- a\n\t- b\n\nc",
      "- a\n  - - b\n- c"],
    ["after a list begun on its item's line: nested in a numbered list, counting on", "1. a\n\t- b\n\nc",
      "1. a\n   1. - b\n2. c"],
  ])("%s", async (_name, typed, want) => {
    const view = note();
    await typeText(view, typed);
    expect(view.state.doc.toString()).toBe(want);
  });

  it("Enter on a marker typed over the continued one takes the doubled marker away", async () => {
    const view = note();
    await typeText(view, "- one\n- \nP");
    expect(view.state.doc.toString()).toBe("- one\n- P");
  });

  it.each([
    ["a numbered item counts on, and so do the items after it", "1. a\n   1. b\n2. c", "1. a\n   1. b",
      "1. a\n   1. b\n2. x\n3. c"],
    ["an item in a quote", "> - a\n>   - b", "> - a\n>   - b", "> - a\n>   - b\n> - x"],
    ["a bullet item under a numbered one", "1. a\n   - b", "1. a\n   - b", "1. a\n   - b\n2. x"],
  ])("a nested item steps out: %s", async (_name, doc, caret, want) => {
    const view = note(doc);
    await settle(view);
    view.dispatch({ selection: { anchor: caret.length } });
    await typeText(view, "\n\nx");
    expect(view.state.doc.toString()).toBe(want);
  });

  it.each([
    ["an indented code line left empty", "", "```py\nif 1:\n    return 2\n\nx", "```py\nif 1:\n    return 2\n\n    x"],
    ["a loose nested list", "- a\n  - b\n\n  - c", "\nd", "- a\n  - b\n\n  - c\n\n  - d"],
    ["a loose list ended, one blank line before the paragraph", "- one\n\n- two", "\n\nPara.",
      "- one\n\n- two\n\nPara."],
    ["a line indented in a list item", "- a\n\n  para", "\n\nb", "- a\n\n  para\n\n  b"],
  ])("leaves no line of blanks only: %s", async (_name, start, typed, want) => {
    await languages.find((language) => language.name === "Python")!.load();
    const view = note(start);
    await settle(view);
    await typeText(view, typed);
    expect(view.state.doc.toString()).toBe(want);
  });

  it.each([
    ["the caret moves to another line", 0, "```py\nif 1:\n    return 2\n\n```"],
    // Still on it, or typed on: the writer's.
    ["the caret moves within the line", -2, "```py\nif 1:\n    return 2\n    \n```"],
  ])("takes the indentation an Enter gave a line away when %s", async (_name, to, want) => {
    await languages.find((language) => language.name === "Python")!.load();
    const view = note("```py\nif 1:\n    return 2\n```");
    await settle(view);
    view.dispatch({ selection: { anchor: "```py\nif 1:\n    return 2".length } });
    await typeText(view, "\n");
    const head = view.state.selection.main.head;
    view.dispatch({ selection: { anchor: to < 0 ? head + to : to }, userEvent: "select" });
    expect(view.state.doc.toString()).toBe(want);
  });

  it("keeps an indented line that the writer typed on", async () => {
    const view = note("```py\nif 1:\n    return 2\n```");
    await settle(view);
    view.dispatch({ selection: { anchor: "```py\nif 1:\n    return 2".length } });
    await typeText(view, "\nx");
    view.dispatch({ selection: { anchor: 0 }, userEvent: "select" });
    expect(view.state.doc.toString()).toBe("```py\nif 1:\n    return 2\n    x\n```");
  });
});

// On a busy machine a parse can run out of its moment and leave the tree short of the caret; the keys still see
// the list. The clock here jumps past the parse's budget at every look while the note opens.
describe("list keys on a note whose parse ran out of time", () => {
  it.each([
    ["Enter goes on with the list", "- a\n- b", "Enter", "- a\n- b\n- "],
    ["Tab nests the item", "1. a\n2. b", "Tab", "1. a\n   1. b"],
    ["Shift+Tab takes it out again", "1. a\n   1. b", "Shift-Tab", "1. a\n2. b"],
  ])("%s", (_name, doc, key, want) => {
    let now = Date.now();
    const clock = vi.spyOn(Date, "now").mockImplementation(() => (now += 50));
    let view: EditorView;
    try {
      view = note(doc);
    } finally {
      clock.mockRestore();
    }
    expect(syntaxTree(view.state).length).toBeLessThan(doc.length);
    const event = new KeyboardEvent("keydown", { key: key === "Enter" ? "Enter" : "Tab",
      shiftKey: key === "Shift-Tab" });
    runScopeHandlers(view, event, "editor");
    expect(view.state.doc.toString()).toBe(want);
  });
});

describe("Tab in lists", () => {
  it.each([
    ["a numbered item goes under the text of the one above and counts from 1", "1. a\n\tb\n\nc", "1. a\n   1. b\n2. c"],
    ["a bullet item", "- a\n\tb\n\nc", "- a\n  - b\n- c"],
    ["an item under a two-digit number", "10. a\n\tb", "10. a\n    1. b"],
    ["a task item under the task's marker", "- [ ] a\n\tb", "- [ ] a\n  - [ ] b"],
    ["an item in a quote", "> 1. a\n\tb", "> 1. a\n>    1. b"],
    ["two levels", "1. a\n\tb\n\tc", "1. a\n   1. b\n      1. c"],
    ["the nested list goes on with Enter", "1. a\n\tb\nc", "1. a\n   1. b\n   2. c"],
  ])("typed: %s", async (_name, typed, want) => {
    const view = note();
    await typeText(view, typed);
    expect(view.state.doc.toString()).toBe(want);
  });

  // "|" marks the caret, or the ends of the selection.
  it.each([
    ["nests the item and the items after count on", "1. a\n2. |b\n3. c", "Tab", "1. a\n   1. b\n2. c"],
    ["puts it back", "1. a\n   1. |b\n2. c", "Shift-Tab", "1. a\n2. b\n3. c"],
    ["a number that gets shorter", "9. a\n10. |b\n11. c", "Tab", "9. a\n   1. b\n10. c"],
    ["and longer again", "9. a\n   1. |b\n10. c", "Shift-Tab", "9. a\n10. b\n11. c"],
    ["joins the list the item above holds", "1. a\n   1. x\n2. |b\n3. c", "Tab", "1. a\n   1. x\n   2. b\n2. c"],
    ["takes what the item holds along", "1. a\n2. |b\n   more\n   - d\n3. c", "Tab",
      "1. a\n   1. b\n      more\n      - d\n2. c"],
    ["what it holds follows its marker's width", "9. a\n10. |b\n    more", "Tab", "9. a\n   1. b\n      more"],
    ["a lazy line of the item stays where the writer put it", "- a\n- |b\nlazy\n- c", "Tab", "- a\n  - b\nlazy\n- c"],
    ["the items after it stay nested, under it, from 1", "1. a\n   1. |b\n   2. c\n2. d", "Shift-Tab",
      "1. a\n2. b\n   1. c\n3. d"],
    ["the selected items together", "1. a\n2. |b\n3. c|\n4. d", "Tab", "1. a\n   1. b\n   2. c\n2. d"],
    ["whole lines selected", "- a\n|- b\n- c\n|- d", "Tab", "- a\n  - b\n  - c\n- d"],
    ["a bullet item in a quote, back", "> - a\n>   - |b", "Shift-Tab", "> - a\n> - b"],
    ["a task item back", "- [ ] a\n  - [x] |b", "Shift-Tab", "- [ ] a\n- [x] b"],
    ["a bullet under a numbered item", "1. a\n2. b\n   - x\n   - |y", "Tab", "1. a\n2. b\n   - x\n     - y"],
    // No item above to go under, or no list: the editor's own indentation.
    ["a first item", "- |a", "Tab", "  - a"],
    ["a paragraph", "|text", "Tab", "  text"],
    ["an outermost item", "  - |a", "Shift-Tab", "- a"],
  ])("%s", async (_name, marked, key, want) => {
    const [from, to] = [marked.indexOf("|"), marked.lastIndexOf("|") - 1];
    const view = note(marked.replaceAll("|", ""));
    await settle(view);
    view.dispatch({ selection: { anchor: from, head: Math.max(from, to) } });
    runScopeHandlers(view, new KeyboardEvent("keydown", { key: "Tab", shiftKey: key === "Shift-Tab" }), "editor");
    expect(view.state.doc.toString()).toBe(want);
  });
});
