// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { htmlToMarkdown, htmlToPlainText } from "../src/editing/html_to_markdown";
import { pasteFormatted } from "../src/editing/paste_handler";
import { countInSteps, countText, TextCounter, visibleMarkdownText } from "../src/editing/word_count";

describe("htmlToMarkdown", () => {
  it.each([
    ['<p>a <span style="font-weight:700">bold</span> word</p>', "a **bold** word"],
    ['<b style="font-weight:normal"><span style="font-weight:700">x</span> y</b>', "**x** y"],
    ["<p><i>it</i> <s>gone</s> <mark>hi</mark> <b><i>both</i></b></p>", "*it* ~~gone~~ ==hi== ***both***"],
    ["<h2>Title  here</h2><p>text</p>", "## Title here\n\ntext"],
    ['<a href="https://x.org/a b">link</a> <a href="javascript:alert(1)">bad</a>', "[link](<https://x.org/a b>) bad"],
    ['<img src="https://x.org/p.png" alt="pic"><img src="file:///etc/x" alt="local">',
      "![pic](https://x.org/p.png)local"],
    ["<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul>", "- one\n- two\n  - inner"],
    ['<ol start="3"><li><input type="checkbox" checked>done</li><li>next</li></ol>', "3. [x] done\n4. next"],
    ["<blockquote><p>q1</p><p>q2</p></blockquote>", "> q1\n>\n> q2"],
    ['<pre class="language-js"><code>let a = `x`;\n</code></pre>', "```js\nlet a = `x`;\n```"],
    ["<p>use <code>a`b</code></p>", "use ``a`b``"],
    ["<p><b>*not* [a] 2_x _y</b></p>", "**\\*not\\* \\[a\\] 2_x \\_y**"],
    ["<p><b>- item</b></p><p><em>1. one</em></p>", "**- item**\n\n*1. one*"],
    ["<p><b>a</b><br>b<br></p>", "**a**\\\nb"],
    ["<div><p><b>x</b></p><hr><p>y</p></div>", "**x**\n\n---\n\ny"],
  ])("%s", (html, markdown) => {
    expect(htmlToMarkdown(html)).toBe(markdown);
  });

  it("gives none for HTML without formatting, so the plain paste happens", () => {
    expect(htmlToMarkdown("<div><span>just</span> text</div>")).toBeNull();
    expect(htmlToMarkdown('<b style="font-weight: 400">   </b>')).toBeNull();
  });

  it("writes a pipe table, or one paragraph a row when a cell spans", () => {
    const table =
      "<table><tr><th>Name</th><th>Note</th></tr><tr><td><b>Ann</b></td><td>a|b<br>c</td></tr><tr><td>Bo</td></tr></table>";
    expect(htmlToMarkdown(table)).toBe("| Name | Note |\n| --- | --- |\n| **Ann** | a\\|b c |\n| Bo |  |");
    const spanning = '<table><tr><td colspan="2">wide</td></tr><tr><td>a</td><td>b</td></tr></table>';
    expect(htmlToMarkdown(spanning)).toBe("wide\n\na b");
  });
});

describe("htmlToPlainText", () => {
  it("keeps lines, puts tabs between cells and drops scripts and styles", () => {
    const html =
      "<style>p{}</style><p>one<br>two</p><table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table><script>x()</script><div>  </div><div>end</div>";
    expect(htmlToPlainText(html)).toBe("one\ntwo\na\tb\nc\td\n\nend");
  });
});

function viewOf(doc: string, from: number, to = from): EditorView {
  const state = EditorState.create({ doc, selection: EditorSelection.single(from, to),
    extensions: [markdownLanguage()] });
  const view = new EditorView({ state, parent: document.body });
  ensureSyntaxTree(view.state, view.state.doc.length, 1000);
  return view;
}

describe("pasteFormatted", () => {
  const grid = "<table><tr><td>a</td><td>b</td></tr><tr><td>1</td><td>2</td></tr></table>";

  it("puts a pasted table into a paragraph with blank lines around it", () => {
    const view = viewOf("before after", 7);
    expect(pasteFormatted(view, "a\tb\n1\t2", grid, true)).toBe(true);
    expect(view.state.doc.toString()).toBe("before \n\n| a   | b   |\n| --- | --- |\n| 1   | 2   |\n\nafter");
  });

  it("leaves a paste inside a fenced code block, outside markdown mode or read-only to the ordinary paste", () => {
    expect(pasteFormatted(viewOf("```\ncode\n```", 5), "a\tb\n1\t2", null, true)).toBe(false);
    expect(pasteFormatted(viewOf("x", 1), "a\tb\n1\t2", grid, false)).toBe(false);
    expect(pasteFormatted(viewOf("x", 1), "plain", "<span>plain</span>", true)).toBe(false);
  });

  it("converts HTML with formatting and replaces the selection", () => {
    const view = viewOf("[old]", 1, 4);
    expect(pasteFormatted(view, "new", "<b>new</b>", true)).toBe(true);
    expect(view.state.doc.toString()).toBe("[**new**]");
  });
});

describe("countText", () => {
  it.each([
    ["The quick brown fox jumps.", { words: 5, chars: 26, charsNoSpaces: 22 }],
    ["two   words", { words: 2, chars: 9, charsNoSpaces: 8 }],
    ["line one\nline two", { words: 4, chars: 16, charsNoSpaces: 14 }],
    ["ひらがなとカタカナです", { words: 11, chars: 11, charsNoSpaces: 11 }],
    ["今日は良い天気です。", { words: 9, chars: 10, charsNoSpaces: 10 }],
    ["word漢 mixed", { words: 3, chars: 11, charsNoSpaces: 10 }],
    ["Mirelpad は便利 editor", { words: 5, chars: 19, charsNoSpaces: 17 }],
    ["— ... 😀", { words: 0, chars: 7, charsNoSpaces: 5 }],
  ])("%j", (input, expected) => {
    expect(countText(input)).toEqual(expected);
  });

  // The rule as first written, run by run; the counter that takes pieces must agree with it.
  const byRuns = (input: string) => {
    const cjk = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u30fc]/gu;
    let words = 0;
    let chars = 0;
    let charsNoSpaces = 0;
    for (const line of input.split("\n")) {
      let index = 0;
      for (const run of line.split(/\s+/u)) {
        if (run === "") continue;
        const points = [...run].length;
        words += !/[\u2e80-\u{10ffff}]/u.test(run) ? (/[\p{L}\p{N}]/u.test(run) ? 1 : 0)
          : (run.match(cjk)?.length ?? 0) + (/[\p{L}\p{N}]/u.test(run.replace(cjk, " ")) ? 1 : 0);
        charsNoSpaces += points;
        chars += points + (index++ > 0 ? 1 : 0);
      }
    }
    return { words, chars, charsNoSpaces };
  };

  it("counts a text given in pieces cut anywhere as the whole", () => {
    let seed = 11;
    const next = (n: number): number => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const alphabet = ["a", "Z", "7", " ", "  ", "\t", "\n", "漢", "か", "ー", ".", "😀", "é", "\u3000"];
    for (let round = 0; round < 2000; round++) {
      let text = "";
      for (let i = next(30); i > 0; i--) text += alphabet[next(alphabet.length)];
      const counter = new TextCounter();
      for (let at = 0; at < text.length;) {
        let end = Math.min(text.length, at + 1 + next(6));
        if (/[\uD800-\uDBFF]/.test(text[end - 1] ?? "")) end++;
        counter.feed(text.slice(at, end));
        at = end;
      }
      expect(counter.result(), JSON.stringify(text)).toEqual(byRuns(text));
      expect(countText(text), JSON.stringify(text)).toEqual(byRuns(text));
    }
  });

  it("counts a line of megabytes in parts", () => {
    const line = "word ".repeat(400_000) + "a".repeat(300_000);
    const job = countInSteps(line, "plain", 0, line.length);
    let steps = 0;
    let step = job.next();
    for (; !step.done; step = job.next()) steps++;
    expect(steps).toBeGreaterThan(30);
    expect(step.value).toEqual({ words: 400_001, chars: 2_300_000, charsNoSpaces: 1_900_000 });
  });
});

describe("visibleMarkdownText", () => {
  it("counts what a reader sees: no marks, no URLs, no images or math", () => {
    const doc =
      "# Title\n\n**Bold** and [a link](https://x.org) ![img](p.png) $x^2$ \\*star\n\n- [x] task [[Page|shown]]";
    const state = EditorState.create({ doc, extensions: [markdownLanguage()] });
    const tree = ensureSyntaxTree(state, doc.length, 1000)!;
    const seen = visibleMarkdownText(state, tree, 0, doc.length);
    expect(countText(seen).words).toBe(countText("Title Bold and a link *star task shown").words);
    expect(seen).not.toMatch(/https|\*\*|img|x\^2|\[\[/);
  });
});
