// @vitest-environment happy-dom
// The blocks a change made anew are found by looking outwards from it until a block the parser handed over
// as it was; these tests hold that against pairing every block in view with the old tree, over random notes
// and edits: the search may leave out only blocks whose parse is the old one's, node for node.
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import type { Tree } from "@lezer/common";
import { afterEach, expect, it } from "vitest";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { type Block, blockTree, changedBlocks, type Extent, overlappingBlocks } from "../src/markdown/syntax_blocks";

const views: EditorView[] = [];
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

/** The starts of the blocks in view that are not the old tree's nodes at their places, or meet a change. */
function notHandedOver(update: ViewUpdate, oldTree: Tree, oldRanges: readonly Extent[], tree: Tree): Block[] {
  const { changes } = update;
  const old = new Map<number, Block["node"]>();
  for (const { from, to } of oldRanges) {
    for (const block of overlappingBlocks(oldTree, from, to)) {
      if (!changes.touchesRange(block.from, block.from + block.node.length))
        old.set(changes.mapPos(block.from, 1), block.node);
    }
  }
  const blocks: Block[] = [];
  for (const { from, to } of update.view.visibleRanges) overlappingBlocks(tree, from, to, 0, blocks);
  return blocks.filter((block) => old.get(block.from) !== block.node);
}

/** The old tree's parse of a block's text, as a string, where it had a block at that place. */
function oldParse(update: ViewUpdate, oldTree: Tree, block: Block): string | null {
  const from = update.changes.invertedDesc.mapPos(block.from, 1);
  const old = overlappingBlocks(oldTree, from, from + 1, 0, [], 1)[0];
  return old && old.from === from ? blockTree(oldTree, old).toString() : null;
}

const PIECES = ["# Title\n", "Some *text* here.\n", "\n", "- item\n- item two\n", "```\ncode\n```\n", "> quote\n",
  "| a | b |\n| --- | --- |\n| 1 | 2 |\n", "    indented\n", "***\n", "Setext\n===\n", "<div>\nhtml\n</div>\n",
  "1. one\n2. two\n", "[ref]: https://example.org\n", "Use [ref] and `c`.\n"];
const TYPED = ["x", "\n", "\n\n", "```", "```\n", "# ", "- ", "|", "===\n", "> ", "*", "<div>\n", "    ", "", "\n\n"];

it("leaves out only blocks the parser made again as they were, over random edits of random notes", () => {
  let seed = 11;
  const next = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  let compared = 0, beyond = 0;
  const wrong: string[] = [];
  const check = ViewPlugin.define((view) => {
    let tree = syntaxTree(view.state), ranges = view.visibleRanges;
    return {
      update(update: ViewUpdate) {
        const now = syntaxTree(update.state);
        if (update.docChanged && tree.length >= update.startState.doc.length && now.length >= update.state.doc.length) {
          const { starts } = changedBlocks(update, tree, ranges, now, []);
          compared++;
          for (const block of notHandedOver(update, tree, ranges, now)) {
            if (starts.has(block.from)) continue;
            if (oldParse(update, tree, block) !== blockTree(now, block).toString())
              wrong.push(`${JSON.stringify(update.state.doc.toString())} at ${block.from}`);
          }
          beyond += [...starts].filter((at) => at > update.state.doc.lineAt(update.state.selection.main.head).to + 1)
            .length;
        }
        tree = now;
        ranges = update.view.visibleRanges;
      },
    };
  });
  for (let note = 0; note < 20; note++) {
    const doc = Array.from({ length: 8 }, () => PIECES[next(PIECES.length)]! + (next(2) ? "\n" : "")).join("");
    const view = new EditorView({
      parent: document.body.appendChild(document.createElement("div")),
      state: EditorState.create({ doc, extensions: [markdownLanguage(), check] }),
    });
    views.push(view);
    ensureSyntaxTree(view.state, view.state.doc.length, 5000);
    for (let step = 0; step < 60; step++) {
      const length = view.state.doc.length;
      // Half the edits at the start of a line, where blocks open and close.
      const at = next(length + 1), from = next(2) ? view.state.doc.lineAt(at).from : at;
      const to = Math.min(length, from + (next(3) === 0 ? next(40) : 0));
      const insert = TYPED[next(TYPED.length)]!;
      view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length } });
      ensureSyntaxTree(view.state, view.state.doc.length, 5000);
    }
  }
  expect(wrong).toEqual([]);
  expect(compared).toBeGreaterThan(600);
  // Edits that open or close a block change the blocks after it too: the search went past the change.
  expect(beyond).toBeGreaterThan(0);
});
