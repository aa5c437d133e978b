// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { ChangeSet, EditorSelection, EditorState, Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { sectionsOf, type Section } from "../src/markdown/count_sections";
import { countBar, countInSteps, countStretch, countText, visibleMarkdownText,
  type WordCount } from "../src/editing/word_count";
import { markdownLanguage, markdownParser } from "../src/markdown/markdown_extensions";

function run<T>(job: Generator<void, T>): T {
  for (;;) {
    const step = job.next();
    if (step.done) return step.value;
  }
}

// Blocks that run across blank lines, where a section read on its own would read otherwise if cut inside.
const BLOCKS = [
  "```js\nlet a = 1;\n\n# not a heading, *not emphasis*\n```\n",
  "$$\nx^2\n\nwords inside math\n$$\n",
  "<!-- a comment\n\nwith words\n-->\n",
  "<pre>\nkept\n\n**as is**\n</pre>\n",
  "- one **item**\n\n  its second paragraph\n- two\n",
  "> quoted [link](https://example.org) words\n",
  "Plain *words* and `code` and [[Note|shown]].\n",
  "~~~~\n~~~\n\nstill code\n~~~~\n",
];

function sample(repeat: number): string {
  const parts = ["---\ntitle: front\n\nmatter: yes\n---\n"];
  for (let n = 0; n < repeat; n++) parts.push(`## Part ${n}\n`, BLOCKS[n % BLOCKS.length]!);
  return parts.join("\n");
}

function wholeCount(text: string): WordCount {
  return countText(
    visibleMarkdownText({ doc: Text.of(text.split("\n")) }, markdownParser.parse(text), 0, text.length),
  );
}

function sum(doc: Text, sections: Section<WordCount>[]): WordCount {
  return sections.reduce((total, s) => {
    const c = s.value ?? countStretch(doc.sliceString(s.from, s.to), "markdown");
    return { words: total.words + c.words, chars: total.chars + c.chars,
      charsNoSpaces: total.charsNoSpaces + c.charsNoSpaces };
  }, { words: 0, chars: 0, charsNoSpaces: 0 });
}

describe("count sections", () => {
  const text = sample(2000);
  const doc = Text.of(text.split("\n"));
  const sections = run(sectionsOf<WordCount>(doc, null, null));

  it("cut the text into contiguous sections whose counts add up to the count of the whole text", () => {
    expect(sections.length).toBeGreaterThan(3);
    expect(sections[0]!.from).toBe(0);
    expect(sections.at(-1)!.to).toBe(doc.length);
    sections.forEach((s, i) => i > 0 && expect(s.from).toBe(sections[i - 1]!.to));
    expect(sum(doc, sections)).toEqual(wholeCount(text));
  });

  it.each([
    // Whether the edit leaves the blocks after it as they were: then most sections keep their counts.
    ["a word typed in the middle", true, (d: Text) => ({ from: Math.floor(d.length / 2), insert: "more " })],
    ["a fence opened in the middle that never closes", false,
      (d: Text) => ({ from: d.line(Math.floor(d.lines / 2)).from, insert: "```\n" })],
    ["a comment opened near the start", false, (d: Text) => ({ from: d.line(12).from, insert: "<!--\n" })],
    ["a stretch deleted across several sections", false, () => ({ from: 5000, to: 15000 })],
    ["text typed at the very start", true, () => ({ from: 0, insert: "Hello\n\n" })],
  ])("after %s, the kept and new sections are those of a fresh count, and so is the total", (_name, local, change) => {
    const counted = sections.map((s) => ({ ...s, value: countStretch(doc.sliceString(s.from, s.to), "markdown") }));
    const changes = ChangeSet.of(change(doc), doc.length);
    const after = changes.apply(doc);
    const updated = run(sectionsOf(after, counted, changes.desc));
    const fresh = run(sectionsOf<WordCount>(after, null, null));
    expect(updated.map((s) => [s.from, s.to])).toEqual(fresh.map((s) => [s.from, s.to]));
    if (local) expect(updated.filter((s) => s.value === null).length).toBeLessThan(updated.length / 2);
    expect(sum(after, updated)).toEqual(wholeCount(after.toString()));
  });
});

describe("a long stretch with no place to cut", () => {
  it.each(["markdown", "plain"] as const)("is one section, counted (%s) in many short steps, not at once", (kind) => {
    const text = Array.from({ length: 20_000 }, (_, n) => `line ${n} of *one* paragraph`).join("\n");
    const doc = Text.of(text.split("\n"));
    expect(run(sectionsOf<WordCount>(doc, null, null))).toHaveLength(1);
    const job = countInSteps(text, kind, 0, text.length);
    let steps = 0;
    let step = job.next();
    for (; !step.done; step = job.next()) steps++;
    expect(steps).toBeGreaterThanOrEqual(Math.floor(text.length / 65_536));
    expect(step.value).toEqual(kind === "plain" ? countText(text) : wholeCount(text));
  });
});

describe("the count bar", () => {
  // The bar counts in idle slices: waits until it shows the words (or 10 s have passed).
  const shows = async (bar: () => HTMLElement, words: number) => {
    for (let waited = 0; waited < 10_000 && Number(bar().dataset.words) !== words; waited += 50)
      await new Promise((r) => setTimeout(r, 50));
    return Number(bar().dataset.words);
  };

  it("counts the text whatever the editor has parsed, and follows an edit and a selection", async () => {
    const text = sample(800);
    const view = new EditorView({
      state: EditorState.create({ doc: text, extensions: [markdownLanguage(), countBar({ kind: "markdown" })] }),
      parent: document.body,
    });
    const bar = () => view.dom.querySelector<HTMLElement>(".mp-countbar")!;
    expect(await shows(bar, wholeCount(text).words)).toBe(wholeCount(text).words);
    view.dispatch({ changes: { from: view.state.doc.length, insert: "\ntwo words\n" } });
    expect(wholeCount(view.state.doc.toString()).words).toBe(wholeCount(text).words + 2);
    expect(await shows(bar, wholeCount(text).words + 2)).toBe(wholeCount(text).words + 2);
    view.dispatch({ selection: EditorSelection.range(0, view.state.doc.length) });
    for (let waited = 0; waited < 10_000 && !bar().textContent!.includes(" of "); waited += 50)
      await new Promise((r) => setTimeout(r, 50));
    expect(bar().textContent).toMatch(
      new RegExp(`^${wholeCount(view.state.doc.toString()).words.toLocaleString("en")} of `),
    );
    view.destroy();
  });
});
