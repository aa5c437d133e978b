import { describe, expect, it, vi } from "vitest";
import { EditorState } from "@codemirror/state";
import { ensureSyntaxTree, LanguageDescription, ParseContext, syntaxTree } from "@codemirror/language";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { javascript } from "@codemirror/lang-javascript";
import { Parser, Tree, TreeBuffer, TreeFragment } from "@lezer/common";
import { MarkdownParser } from "@lezer/markdown";
import { chunkedMarkdown } from "../src/markdown/markdown_chunks";
import { overlappingBlocks } from "../src/markdown/syntax_blocks";

const codeLanguages = [LanguageDescription.of({ name: "javascript", alias: ["js"], support: javascript() })];
const plain = markdown({ base: markdownLanguage, codeLanguages });
// Tiny chunks, so that short texts have many of them; with a size of 1 a chunk ends wherever one may.
const chunkedBy = (size: number) => chunkedMarkdown(markdown({ base: markdownLanguage, codeLanguages }), size);
const chunked = chunkedBy(40);

/** Every named node with its extent, nested languages included. */
function nodes(tree: Tree): string[] {
  const out: string[] = [];
  tree.iterate({ enter: (node) => void out.push(`${node.name} ${node.from}-${node.to}`) });
  return out;
}

/** The node object that holds the top-level block at pos: its tree, or the buffer it is packed in. */
function blockAt(tree: Tree, pos: number): Tree | TreeBuffer | null {
  return overlappingBlocks(tree, pos, pos + 1)[0]?.node ?? null;
}

function fullTree(state: EditorState): Tree {
  const tree = ensureSyntaxTree(state, state.doc.length, 1e9);
  if (!tree) throw new Error("no complete tree");
  return tree;
}

function wholeParse(text: string): string[] {
  return nodes(fullTree(EditorState.create({ doc: text, extensions: plain })));
}

// Blocks whose extent depends on what follows them: lists that go on after blank lines, fences that stay
// open, setext underlines, lazy continuation, tables, HTML blocks and indented code.
const pieces = [
  "# Heading\n", "Some *text* and `code`.\n", "\n", "\n", "- item\n", "  continued\n", "1. one\n", "```js\n",
  "let a = 1;\n", "```\n", "===\n", "---\n", "> quote\n", "lazy line\n", "| a | b |\n", "| - | - |\n",
  "<div>\n", "</div>\n", "    indented code\n", "[ref]: /url\n", "~~~\n", "\n\n",
];

function randomText(random: () => number, count: number): string {
  let text = "";
  for (let i = 0; i < count; i++) text += pieces[Math.floor(random() * pieces.length)] ?? "";
  return text;
}

function seeded(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

describe("chunked Markdown parse", () => {
  it("gives the nodes of a whole parse on first parse", () => {
    const text = randomText(seeded(1), 400);
    expect(nodes(fullTree(EditorState.create({ doc: text, extensions: chunked })))).toEqual(wholeParse(text));
  });

  it.each([1, 40])("after every edit gives the nodes of a whole parse of the new text (chunks of %i)", (size) => {
    const extensions = chunkedBy(size);
    for (let round = 0; round < 12; round++) {
      const random = seeded(round + 10);
      let state = EditorState.create({ doc: randomText(random, 150), extensions });
      fullTree(state);
      for (let edit = 0; edit < 40; edit++) {
        const length = state.doc.length;
        const from = Math.floor(random() * (length + 1));
        const to = Math.min(length, from + (random() < 0.5 ? 0 : Math.floor(random() * 30)));
        const insert = random() < 0.3 ? ""
          : randomText(random, 1 + Math.floor(random() * 2)).slice(0, 1 + Math.floor(random() * 12));
        state = state.update({ changes: { from, to, insert } }).state;
        // Now and then only part of the text is parsed, as when the editor stops at the end of what it shows.
        if (edit % 5 === 4) ensureSyntaxTree(state, Math.floor(random() * state.doc.length), 1e9);
        else expect(nodes(fullTree(state)), `round ${round}, edit ${edit}`).toEqual(wholeParse(state.doc.toString()));
      }
    }
  }, 60_000);

  // The edit is one character into the block after a possible chunk end, and makes that block part of the
  // list before it.
  it.each([
    ["a list item after a list's blank line joins the list", "-Heading", " "],
    ["an indented line after a list's blank line continues its item", " Heading", " "],
  ])("%s, wherever the chunks end", (_name, line, insert) => {
    const text = Array.from({ length: 60 }, (_, i) => `- item ${i}\n\n${line} ${i}\n\n`).join("");
    const base = EditorState.create({ doc: text, extensions: chunkedBy(1) });
    fullTree(base);
    for (let at = text.indexOf(line); at >= 0; at = text.indexOf(line, at + 1)) {
      const state = base.update({ changes: { from: at + 1, insert } }).state;
      expect(nodes(fullTree(state)), `at ${at}`).toEqual(wholeParse(state.doc.toString()));
    }
  }, 60_000);

  it("opening a fence far up takes in the rest of the text, and closing it gives the blocks back", () => {
    const text = Array.from({ length: 300 }, (_, i) => `Paragraph ${i}\n\n`).join("");
    let state = EditorState.create({ doc: text, extensions: chunked });
    fullTree(state);
    state = state.update({ changes: { from: 0, insert: "```\n" } }).state;
    expect(nodes(fullTree(state))).toEqual(wholeParse(state.doc.toString()));
    expect(nodes(fullTree(state)).filter((node) => node.startsWith("Paragraph"))).toEqual([]);
    state = state.update({ changes: { from: 0, to: 4 } }).state;
    expect(nodes(fullTree(state))).toEqual(wholeParse(text));
  }, 60_000);

  // The editor parses up to the end of the view and a stretch further; after an edit it stops at the same
  // place again, where the last chunk of the old parse can be taken over. Driven through the parser itself,
  // as the editor drives it, so that no time limit cuts a parse short.
  it.each([1, 40])(
    "a parse that stops where the last one stopped gives what a fresh parse stopped there gives (chunks of %i)",
    (size) => {
      const parser = chunkedBy(size).language.parser;
      const parse = (text: string, fragments: readonly TreeFragment[], stop: number): Tree => {
        const partial = parser.startParse(text, fragments);
        if (stop < text.length) partial.stopAt(stop);
        for (;;) {
          const tree = partial.advance();
          if (tree) return tree;
        }
      };
      for (let round = 0; round < 8; round++) {
        const random = seeded(round + 50);
        let text = randomText(random, 200);
        let stop = Math.floor(text.length * (0.5 + random() * 0.4));
        let fragments = TreeFragment.addTree(parse(text, [], stop), [], true);
        for (let edit = 0; edit < 25; edit++) {
          const from = Math.floor(random() * (text.length + 1));
          const to = Math.min(text.length, from + (random() < 0.5 ? 0 : Math.floor(random() * 20)));
          const insert = random() < 0.3 ? "" : randomText(random, 1).slice(0, 1 + Math.floor(random() * 10));
          text = text.slice(0, from) + insert + text.slice(to);
          fragments = TreeFragment.applyChanges(fragments, [{ fromA: from, toA: to, fromB: from,
            toB: from + insert.length }]);
          if (stop >= to) stop += insert.length - (to - from);
          else if (stop > from) stop = from;
          const tree = parse(text, fragments, stop);
          fragments = TreeFragment.addTree(tree, fragments, true);
          expect(nodes(tree), `round ${round}, edit ${edit}`).toEqual(nodes(parse(text, [], stop)));
        }
      }
    }, 60_000,
  );

  // A parse told to stop reads on to the end of its window, but the nested languages of the blocks past the
  // stop are not parsed: those blocks must be parsed again once a parse goes further, not taken over whole.
  it("parses a code block past where an earlier parse stopped with its language", () => {
    const parser = chunkedBy(40).language.parser;
    const text = `# Head\n\n${"Some text.\n\n".repeat(6)}\`\`\`js\nlet x = 1 // note\n\`\`\`\n\n${
      "More text.\n\n".repeat(6)
    }`;
    // Stopped at its start while the first window is read, as the editor stops a parse whose time is up.
    const stopped = parser.startParse(text);
    for (let i = 0; i < 12; i++) stopped.advance();
    stopped.stopAt(0);
    let tree: Tree | null = null;
    while (!(tree = stopped.advance()));
    const next = parser.startParse(text, TreeFragment.addTree(tree, [], true));
    let whole: Tree | null = null;
    while (!(whole = next.advance()));
    expect(whole.resolveInner(text.indexOf("// note") + 1, 1).name).toBe("LineComment");
    expect(nodes(whole)).toEqual(wholeParse(text));
  });

  // The editor's parse context, as its state field drives it: in slices of work, each taken over when its
  // time is up. A language that is still loading marks its code for a new parse in that context.
  interface Context {
    work(until: () => boolean, upto?: number): boolean;
    takeTree(): void;
    isDone(upto: number): boolean;
    tree: Tree;
  }
  const startContext = (parser: Parser, doc: string): Context =>
    (ParseContext as unknown as { create(p: Parser, s: EditorState, v: object): Context }).create(parser,
      EditorState.create({ doc }), { from: 0, to: 3000 });

  it("highlights a code block far into the text once its language has loaded, whenever the parse was cut short", async () => {
    const text = `# Head\n\n${"Some text here.\n\n".repeat(8)}\`\`\`py\n// a comment\nx = 1\n\`\`\`\n\n${
      "More text.\n\n".repeat(4)
    }`;
    const loadedFirst = LanguageDescription.of({ name: "py", support: javascript() });
    const expected = nodes(
      fullTree(
        EditorState.create({ doc: text,
          extensions: chunkedMarkdown(markdown({ base: markdownLanguage, codeLanguages: [loadedFirst] }), 40) }),
      ),
    );
    for (let steps = 1; steps < 30; steps++) {
      let load!: () => void;
      const loaded = new Promise<void>((resolve) => (load = resolve));
      const py = LanguageDescription.of({ name: "py", load: () => loaded.then(() => javascript()) });
      const parser = chunkedMarkdown(markdown({ base: markdownLanguage, codeLanguages: [py] }), 40).language.parser;
      const context = startContext(parser, text);
      context.work(() => false);
      // A slice that ends inside the window holding the code, while the language still loads.
      let left = steps;
      if (!context.work(() => --left < 0)) context.takeTree();
      load();
      await py.load();
      for (let i = 0; i < 4 && !context.isDone(text.length); i++) context.work(() => false);
      expect(context.tree.resolveInner(text.indexOf("// a comment") + 3, 1).name, `after ${steps} steps`).toBe(
        "LineComment",
      );
      expect(nodes(context.tree)).toEqual(expected);
    }
  });

  it("takes the last chunk of a parse that stopped over when the next one stops there too", () => {
    const text = Array.from({ length: 3000 }, (_, i) => `## Section ${i}\n\nSome *text* ${i}.\n\n`).join("");
    let state = EditorState.create({ doc: text, extensions: chunked });
    const stop = text.indexOf("Section 2000");
    const before = ensureSyntaxTree(state, stop, 1e9)!;
    expect(before.length).toBeLessThan(text.length);
    state = state.update({ changes: { from: text.indexOf("Section 100"), insert: "x" } }).state;
    const after = syntaxTree(state);
    expect(after.length).toBe(before.length + 1);
    expect(blockAt(after, after.length - 2)).toBe(blockAt(before, before.length - 3));
  });

  it("does not parse the whole text again for an edit in the middle", () => {
    const text = Array.from({ length: 20000 }, (_, i) => `## Section ${i}\n\nSome *text* ${i}.\n\n`).join("");
    let state = EditorState.create({ doc: text, extensions: chunked });
    const before = fullTree(state);
    const middle = text.indexOf("Section 10000");
    state = state.update({ changes: { from: middle, insert: "x" } }).state;
    const after = fullTree(state);
    // Blocks far from the edit are the very same node objects as before.
    expect(blockAt(after, 100)).toBe(blockAt(before, 100));
    expect(blockAt(after, text.length - 9)).toBe(blockAt(before, text.length - 10));
    expect(blockAt(after, middle)).not.toBe(blockAt(before, middle));
  }, 60_000);

  it.each([40, 1024])(
    "hands on every block but the edited one as the old node, those parsed again beside it too (chunks of %i)",
    (size) => {
      const text = Array.from({ length: 400 },
        (_, i) => `## Section ${i}\n\nSome *text*, a [link](/x) in ${i}.\n\n- one\n- two\n\n`).join("");
      let state = EditorState.create({ doc: text, extensions: chunkedBy(size) });
      fullTree(state);
      const at = text.indexOf("Some *text*, a [link](/x) in 200.");
      for (let i = 0; i < 4; i++) {
        const before = fullTree(state);
        state = state.update({ changes: { from: at + 5 + i, insert: "x" } }).state;
        const after = fullTree(state);
        const edited = blockAt(after, at);
        const changed = overlappingBlocks(after, 0, after.length).filter((block) => {
          const old = block.from > at ? block.from - 1 : block.from;
          return block.node !== edited && blockAt(before, old) !== block.node;
        });
        // The first edit unpacks the blocks of the window it parses; from then on only the edited one is new.
        if (i > 0) expect(changed.map((block) => text.slice(block.from - 1, block.from + 12)), `edit ${i}`).toEqual([]);
        expect(nodes(after)).toEqual(wholeParse(state.doc.toString()));
      }
    },
  );

  it("builds few new nodes for a keystroke in a long note: the edited block and the few nodes that hold it", () => {
    const text = Array.from({ length: 20000 }, (_, i) => `## Section ${i}\n\nSome *text* ${i}.\n\n`).join("");
    let state = EditorState.create({ doc: text, extensions: chunkedBy(1024) });
    fullTree(state);
    const at = text.indexOf("Some *text* 10000.");
    const trees = (tree: Tree, out: Set<Tree>): Set<Tree> => {
      out.add(tree);
      for (const child of tree.children) if (child instanceof Tree && !out.has(child)) trees(child, out);
      return out;
    };
    let fresh: Tree[] = [];
    for (let i = 0; i < 3; i++) {
      const old = trees(fullTree(state), new Set());
      state = state.update({ changes: { from: at + 5 + i, insert: "x" } }).state;
      fresh = [...trees(fullTree(state), new Set())].filter((tree) => !old.has(tree));
    }
    expect(fresh.length).toBeLessThan(20);
    expect(nodes(fullTree(state))).toEqual(wholeParse(state.doc.toString()));
  }, 60_000);

  it("holds a long text parsed away from any edit in few objects, and still takes in an edit in its middle", () => {
    const text = Array.from({ length: 4000 },
      (_, i) => `## Section ${i}\n\nSome *emphasis*, a [link](/x/${i}) and \`code\` in ${i}.\n\n- one\n- two\n\n`).join(
        "",
      );
    let state = EditorState.create({ doc: text, extensions: chunkedBy(256) });
    const objects = (tree: Tree): number =>
      1 + tree.children.reduce((sum, child) => sum + (child instanceof Tree ? objects(child) : 1), 0);
    // Chunks of the plain size held some two objects per 256 characters.
    expect(objects(fullTree(state))).toBeLessThan(text.length / 2000);
    const at = text.indexOf("Some *emphasis*, a [link](/x/2000)");
    for (let i = 0; i < 3; i++) {
      state = state.update({ changes: { from: at + 5 + i, insert: "x" } }).state;
      expect(nodes(fullTree(state)), `edit ${i}`).toEqual(wholeParse(state.doc.toString()));
    }
  });

  it("packs the blocks parsed away from any edit, a chunk's into one buffer, keeps nested languages as trees, and unpacks what an edit reparses", () => {
    const text = Array.from({ length: 300 },
      (_, i) => (i % 50 === 7 ? "```js\nlet a = 1;\n```\n\n" : `Some *text* ${i}.\n\n`)).join("");
    let state = EditorState.create({ doc: text, extensions: chunked });
    const blocks = overlappingBlocks(fullTree(state), 0, text.length);
    const fences = blocks.filter((block) => text.startsWith("```js", block.from));
    expect(fences.length).toBe(6);
    for (const fence of fences) expect(fence.node).toBeInstanceOf(Tree);
    const buffers = blocks.filter((block) => !fences.includes(block));
    expect(buffers.every((block) => block.node instanceof TreeBuffer)).toBe(true);
    // Chunks of 40 characters hold two or three of the 294 paragraphs each.
    expect(buffers.length).toBeLessThan(294 / 2);
    expect(nodes(fullTree(state))).toEqual(wholeParse(text));
    const at = text.indexOf("Some *text* 150");
    for (let i = 0; i < 3; i++) {
      state = state.update({ changes: { from: at + i, insert: "x" } }).state;
      const tree = fullTree(state);
      expect(blockAt(tree, at)).toBeInstanceOf(Tree);
      expect(nodes(tree)).toEqual(wholeParse(state.doc.toString()));
    }
  });

  // Each window's blocks are packed into chunks in one step of the parse: the window's length bounds that
  // step, which a long note's parse after a jump runs hundreds of times within other work's time budgets.
  const section = (i: number) => `## Section ${i}\n\nSome *text*, a [link](/x) in ${i}.\n\n- one\n- two\n\n`;
  it.each([
    ["short blocks", Array.from({ length: 12000 }, (_, i) => section(i)).join(""), 0],
    ["long paragraphs", Array.from({ length: 200 }, (_, i) => `${"word ".repeat(600)}${i}\n\n`).join(""), 3010],
    ["a fence of 100 KB among short blocks",
      [section(1), "```\n", "let a = 1;\n".repeat(10_000), "```\n\n",
        ...Array.from({ length: 3000 }, (_, i) => section(i))]
        .join(""), 110_010],
  ])("parses text away from any edit in short windows, longer only as a block needs: %s", (_name, text, block) => {
    const startParse = vi.spyOn(Parser.prototype, "startParse");
    try {
      const tree = fullTree(EditorState.create({ doc: text, extensions: chunked }));
      const windows = startParse.mock.calls.filter((_, i) => startParse.mock.contexts[i] instanceof MarkdownParser)
        .map(([input]) => (typeof input === "string" ? input.length : input.length));
      expect(windows.length).toBeGreaterThan(1);
      expect(Math.max(...windows)).toBeLessThanOrEqual(Math.max(64 * 1024, 4 * block));
      expect(nodes(tree)).toEqual(wholeParse(text));
    } finally {
      startParse.mockRestore();
    }
  }, 60_000);
});
