// Shift+Tab on a list item nested in a list of another kind: it joins the outer list instead of splitting it.
import { describe, expect, it } from "vitest";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { outdentListItems } from "../src/editing/list_indent";

describe("Shift+Tab on an item nested in a list of another kind", () => {
  it.each([
    ["a bullet under a numbered item", "1. one\n   - nested\n2. two", "1. one\n2. nested\n3. two"],
    ["a numbered item under a bullet", "- one\n  1. nested\n- two", "- one\n- nested\n- two"],
    ["a bullet with a further line", "9. nine\n   - nested\n     more\n10. ten",
      "9. nine\n10. nested\n    more\n11. ten"],
  ])("makes %s an item of the outer list", (_name, doc, expected) => {
    let state = EditorState.create({ doc, selection: { anchor: doc.indexOf("nested") },
      extensions: markdownLanguage() });
    // The whole text parsed, however busy the machine: the command reads the list from the tree.
    ensureSyntaxTree(state, doc.length, 10_000);
    state = state.update({}).state;
    outdentListItems({ state, dispatch: (tr) => void (state = tr.state) });
    expect(state.doc.toString()).toBe(expected);
  });
});
