import { describe, expect, it } from "vitest";
import { EditorState } from "@codemirror/state";
import { ensureSyntaxTree } from "@codemirror/language";
import type { Tree } from "@lezer/common";
import type { InlineContext } from "@lezer/markdown";
import { chunkedDocumentLanguage, markdownParser, wikiTarget } from "../src/markdown/markdown_extensions";
import { seededTexts } from "./seeded_texts";

/** The own nodes of a parse with their source, in document order. */
function own(text: string,
  names = /^(Frontmatter|FrontmatterContent|MathBlock|InlineMath|Highlight|Wikilink|WikiEmbed)$/): string[] {
  const out: string[] = [];
  markdownParser.parse(text).iterate({
    enter: (node) =>
      void (names.test(node.name) && out.push(`${node.name} ${JSON.stringify(text.slice(node.from, node.to))}`)),
  });
  return out;
}

function nodes(tree: Tree): string[] {
  const out: string[] = [];
  tree.iterate({ enter: (node) => void out.push(`${node.name} ${node.from}-${node.to}`) });
  return out;
}

function fullTree(state: EditorState): Tree {
  const tree = ensureSyntaxTree(state, state.doc.length, 1e9);
  if (!tree) throw new Error("no complete tree");
  return tree;
}

describe("front matter", () => {
  it.each([
    ["closed by hyphens", "---\ntitle: x\n---\ntext\n", ['Frontmatter "---\\ntitle: x\\n---"',
      'FrontmatterContent "title: x"']],
    ["closed by dots", "---\na: 1\n...  \nb\n", ['Frontmatter "---\\na: 1\\n...  "', 'FrontmatterContent "a: 1"']],
    ["never closed", "---\ntitle: x\n", []],
    ["not on the first line", "x\n\n---\na\n---\n", []],
  ])("%s", (_name, text, expected) => {
    expect(own(text)).toEqual(expected);
  });
});

describe("math", () => {
  it.each([
    ["a single letter between dollars", "a $x$ b", ['InlineMath "$x$"']],
    ["a price followed by a digit", "costs $5 and $6 more", []],
    ["a blank after the opening dollar", "a $ x$ b", []],
    ["a closing dollar after a blank is passed over", "$a $b$", ['InlineMath "$a $b$"']],
    ["an escaped dollar does not close", "$a\\$b$", ['InlineMath "$a\\\\$b$"']],
    ["the display form", "see $$x^2$$ here", ['InlineMath "$$x^2$$"']],
    ["a one-line block", "$$ x $$\n", ['MathBlock "$$ x $$"']],
    ["a one-line block with text after it is none", "$$ x $$ y\n", []],
    ["a block over lines, ending a paragraph", "text\n$$\na\n\nb\n$$\nafter", ['MathBlock "$$\\na\\n\\nb\\n$$"']],
    ["an unclosed block runs to the end", "$$\na\n\nb", ['MathBlock "$$\\na\\n\\nb"']],
  ])("%s", (_name, text, expected) => {
    expect(own(text)).toEqual(expected);
  });
});

describe("highlight and wiki links", () => {
  it.each([
    ["a word between pairs", "a ==word== b", ['Highlight "==word=="']],
    ["three equal signs", "a ===word=== b", []],
    ["a wiki link", "see [[Plan#Goals|the plan]].", ['Wikilink "[[Plan#Goals|the plan]]"']],
    ["an embed", "![[pic.png|120]]", ['WikiEmbed "![[pic.png|120]]"']],
    ["empty brackets", "[[]]", []],
    ["a bracket inside", "[[a[b]]", []],
    ["a single closing bracket", "[[a]b]]", []],
  ])("%s", (_name, text, expected) => {
    expect(own(text)).toEqual(expected);
  });

  it.each([
    ["Plan#Goals|the plan", { target: "Plan#Goals", display: "the plan", file: "Plan", heading: "Goals" }],
    ["#Goals", { target: "#Goals", display: "Goals", file: "", heading: "Goals" }],
    ["Plan#^block", { target: "Plan#^block", display: "Plan > block", file: "Plan", heading: "block" }],
    [" Plan ", { target: "Plan", display: "Plan", file: "Plan", heading: "" }],
  ])("the target of [[%s]]", (inner, expected) => {
    expect(wikiTarget(inner)).toEqual(expected);
  });
});

describe("the document language in chunks", () => {
  // Blocks of the own syntax whose extent depends on text far from them.
  const pieces = ["---\n", "...\n", "$$\n", "$$ x $$\n", "a $x$ b\n", "==h== [[w]]\n", "text\n", "\n", "# H\n",
    "```\n"];

  function seeded(seed: number): () => number {
    let state = seed;
    return () => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state / 2147483648;
    };
  }

  const wholeParse = (text: string): string[] => nodes(markdownParser.parse(text));

  it.each([40, 8192])(
    "after every edit gives the nodes of a whole parse, front matter and math blocks included (chunks of %i)",
    (size) => {
      const extensions = [chunkedDocumentLanguage(size)];
      for (let round = 0; round < 5; round++) {
        const random = seeded(round + 3);
        const piece = (): string => pieces[Math.floor(random() * pieces.length)] ?? "";
        let doc = "---\n";
        for (let i = 0; i < 1500; i++) doc += piece();
        let state = EditorState.create({ doc, extensions });
        fullTree(state);
        for (let edit = 0; edit < 25; edit++) {
          const length = state.doc.length;
          // Edits near the start as often as elsewhere, where the front matter is decided.
          const from = random() < 0.4 ? Math.floor(random() * Math.min(length, 200))
            : Math.floor(random() * (length + 1));
          const to = Math.min(length, from + (random() < 0.5 ? 0 : Math.floor(random() * 8)));
          state = state.update({ changes: { from, to, insert: random() < 0.3 ? "" : piece() } }).state;
          expect(nodes(fullTree(state)), `round ${round}, edit ${edit}`).toEqual(wholeParse(state.doc.toString()));
        }
      }
    }, 60_000,
  );

  it("a closing line typed far down makes the start front matter, and deleting it takes that back", () => {
    const text = "---\n" + Array.from({ length: 2000 }, (_, i) => `Paragraph ${i}\n\n`).join("");
    const extensions = [chunkedDocumentLanguage(40)];
    let state = EditorState.create({ doc: text, extensions });
    fullTree(state);
    const at = text.indexOf("Paragraph 900");
    state = state.update({ changes: { from: at, insert: "...\n" } }).state;
    expect(nodes(fullTree(state))[1]).toBe(`Frontmatter 0-${at + 3}`);
    expect(nodes(fullTree(state))).toEqual(wholeParse(state.doc.toString()));
    state = state.update({ changes: { from: at, to: at + 4 } }).state;
    expect(nodes(fullTree(state))).toEqual(wholeParse(text));
  });

  it("a hyphen line further down, where a chunk begins, is never front matter", () => {
    const long = "word ".repeat(60);
    const text = Array.from({ length: 100 }, (_, i) => `Paragraph ${i} ${long}\n\n---\ntitle: ${i}\n---\n\n`).join("");
    const state = EditorState.create({ doc: text, extensions: [chunkedDocumentLanguage(1)] });
    fullTree(state);
    for (let at = text.indexOf("title"); at >= 0 && at < 20000; at = text.indexOf("title", at + 1)) {
      const next = state.update({ changes: { from: at - 1, insert: " " } }).state;
      expect(nodes(fullTree(next)).filter((node) => node.startsWith("Frontmatter")), `at ${at}`).toEqual([]);
    }
  });
});

describe("inline marks that are looked for to the end of their block", () => {
  /** The single and display forms of inline math as first written: each "$" reads on until its closing mark. */
  function unboundedMath(cx: InlineContext, next: number, pos: number): number {
    if (next !== 36) return -1;
    const display = cx.char(pos + 1) === 36;
    const open = pos + (display ? 2 : 1);
    const first = cx.char(open);
    if (first === 36 || first === 32 || first === 9 || first === 10 || first === -1) return -1;
    for (let i = open; i < cx.end; i++) {
      const code = cx.char(i);
      if (code === 92) {
        i++;
        continue;
      }
      if (code !== 36) continue;
      if (display ? cx.char(i + 1) !== 36 : cx.char(i - 1) === 32 || cx.char(i - 1) === 9 ||
        (cx.char(i + 1) >= 48 && cx.char(i + 1) <= 57)) continue;
      const end = i + (display ? 2 : 1);
      return cx.addElement(cx.elt("InlineMath", pos, end, [cx.elt("MathMark", pos, open), cx.elt("MathMark", i, end)]));
    }
    return -1;
  }
  const reference = markdownParser.configure([{ remove: ["InlineMath", "AutolinkBound", "BlankRun"] },
    { parseInline: [{ name: "InlineMath", parse: unboundedMath, before: "Emphasis" }] }]);

  it("finds the same math as a look from every mark to the end", () => {
    for (const text of seededTexts(["$", "$$", "a", " ", "\\", "1", "\n", "`"], 5000, 3, 30))
      expect(markdownParser.parse(text).toString(), JSON.stringify(text)).toBe(reference.parse(text).toString());
  });

  it("finds the same hard breaks and the rest around runs of blanks", () => {
    for (const text of seededTexts(["  ", " ", "a", "*", "\n", "\\", "`", "www.x.y "], 5000, 3, 30))
      expect(markdownParser.parse(text).toString(), JSON.stringify(text)).toBe(reference.parse(text).toString());
  });

  it("finds the same web addresses while they hold few closing parentheses", () => {
    for (const text of seededTexts(["www.", "http://", "a", ".", "/", ")", "(", " ", "_", "w"], 5000, 3, 30))
      expect(markdownParser.parse(text).toString(), JSON.stringify(text)).toBe(reference.parse(text).toString());
  });

  it("reads an address with more closing parentheses than any real one as plain text", () => {
    const names = (text: string): string[] => {
      const out: string[] = [];
      markdownParser.parse(text).iterate({ enter: (node) => void out.push(node.name) });
      return out;
    };
    expect(names("see www.example.org/a_(b) now")).toContain("URL");
    expect(names("www.x.com/" + ")".repeat(90_000))).not.toContain("URL");
    expect(names("$a ".repeat(30_000))).not.toContain("InlineMath");
    expect(names("a" + " ".repeat(200_000) + "b  \nc")).toContain("HardBreak");
  });
});
