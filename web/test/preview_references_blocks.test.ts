// @vitest-environment happy-dom
// Reference links and their definitions, blocks inside list items and disclosures written over several
// blocks, in the live preview and in the HTML of a rich-text copy.
import { afterEach, describe, expect, it } from "vitest";
import { ensureSyntaxTree } from "@codemirror/language";
import type { EditorView } from "@codemirror/view";
import { markdownToHtml } from "../src/markdown/html_render";
import { definitionsIn, normalizeLabel } from "../src/markdown/link_references";
import { linkAt } from "../src/markdown/link_follow";
import { HtmlWidget, MathBlockWidget, toggleFold } from "../src/markdown/preview_widgets";
import { widgetHeights } from "../src/markdown/widget_heights";
import { destroyPreviewViews, previewView, shown } from "./preview_view";

afterEach(destroyPreviewViews);

/** A preview of the whole text parsed: a definition at the end counts from the first look. */
function preview(doc: string, cursor = doc.length, focus = true): EditorView {
  const view = previewView(doc, { cursor, focus, dir: "/notes" });
  ensureSyntaxTree(view.state, doc.length, 10_000);
  view.dispatch({});
  return view;
}

const links = (view: EditorView): [string, string][] =>
  [...view.contentDOM.querySelectorAll<HTMLElement>(".cm-rendered-link")].map((
    link,
  ) => [link.textContent ?? "", link.dataset.linkTarget ?? ""]);

describe("reference links", () => {
  const definitions = '\n\n[docs]: https://example.org/docs "The docs"\n[Two  Words]: <two words.md>\n\nEnd';

  it.each([
    ["a full reference", "See [the docs][docs].", [["the docs", "https://example.org/docs"]], "See the docs."],
    ["a collapsed reference", "See [docs][].", [["docs", "https://example.org/docs"]], "See docs."],
    ["a shortcut reference", "See [docs].", [["docs", "https://example.org/docs"]], "See docs."],
    ["a label in another case with its blanks run together", "See [it][TWO\twords].",
      [["it", "two words.md"]], "See it."],
    ["a reference without a definition", "See [it][nope] and [plain].", [], "See [it][nope] and [plain]."],
    ["a footnote's label", "See [^docs].", [], "See [^docs]."],
    ["an empty destination, which names no definition", "See [docs]().", [], "See [docs]()."],
  ])("renders %s once the caret has left it", (_name, line, expected, text) => {
    const view = preview(line + definitions);
    expect(links(view)).toEqual(expected);
    expect(shown(view)).toBe(text + "End");
  });

  it("takes the first of two definitions of a label, and its definitions show only with the caret on them", () => {
    const doc = "[a][x]\n\n[x]: first.md\n[X]: second.md\n\nEnd";
    const view = preview(doc);
    expect(links(view)).toEqual([["a", "first.md"]]);
    expect(shown(view)).not.toContain("first.md");
    view.dispatch({ selection: { anchor: doc.indexOf("[x]:") + 2 } });
    expect(shown(view)).toContain("[x]: first.md");
    expect(shown(view)).not.toContain("second.md");
    view.dispatch({ selection: { anchor: 2 } });
    expect(shown(view)).toContain("[a][x]");
  });

  it("turns a reference into a link when its definition is typed later, and back when it goes", () => {
    const view = preview("See [docs].\n\nEnd", 0, false);
    expect(links(view)).toEqual([]);
    view.dispatch({ changes: { from: view.state.doc.length, insert: "\n\n[docs]: a.md" } });
    expect(links(view)).toEqual([["docs", "a.md"]]);
    const at = view.state.doc.toString().indexOf("a.md");
    view.dispatch({ changes: { from: at, to: at + 4, insert: "b.md" } });
    expect(links(view)).toEqual([["docs", "b.md"]]);
    view.dispatch({ changes: { from: view.state.doc.toString().indexOf("\n\n[docs]"), to: view.state.doc.length } });
    expect(links(view)).toEqual([]);
  });

  it("shows an image written by reference from its definition's file", () => {
    const view = preview("An ![logo][pic] here.\n\n[pic]: img/pic.png\n\nEnd");
    const img = view.contentDOM.querySelector<HTMLImageElement>(".cm-image-wrap img");
    expect(img?.getAttribute("src")).toContain(encodeURIComponent("/notes/img/pic.png"));
    expect(img?.alt).toBe("logo");
  });

  it("follows a reference under the pointer in the source", () => {
    const doc = "See [the docs][Docs].\n\n[docs]: https://example.org/docs\n";
    const view = preview(doc, 6);
    expect(linkAt(view, doc.indexOf("docs]"))).toEqual({ kind: "url", target: "https://example.org/docs" });
    expect(linkAt(view, doc.indexOf("See"))).toBeNull();
  });

  it("copies a reference as a real link, from the note's definitions when only the paragraph is copied", () => {
    const note = "See [the docs][docs] and [gone][].\n\n[docs]: https://example.org/docs";
    expect(markdownToHtml(note)).toBe('<p>See <a href="https://example.org/docs">the docs</a> and [gone][].</p>');
    const view = preview(note);
    expect(markdownToHtml("See [the docs][docs].", false, definitionsIn(view.state)))
      .toBe('<p>See <a href="https://example.org/docs">the docs</a>.</p>');
  });

  it("matches labels as CommonMark does", () => {
    expect(normalizeLabel("[  Foo \n  BAR ]")).toBe(normalizeLabel("[foo bar]"));
    expect(normalizeLabel("[ß]")).toBe(normalizeLabel("[SS]"));
    expect(normalizeLabel("[ ]")).toBeNull();
  });

  it("finds the definitions of a long note wherever they stand: at the top, in a quote, in a list item", () => {
    const filler = (n: number) =>
      Array.from({ length: n }, (_, i) => `Paragraph *${i}* with a [link](/x).\n\n`).join("");
    const doc = filler(3000) + "[top]: /top.md\n\n" + filler(3000) + "> [quoted]: /quoted.md\n\n" + filler(3000) +
      "- item\n\n  [listed]: /listed.md\n\n" + filler(3000) + "[top]: /second.md\n";
    const view = preview(doc);
    expect([...definitionsIn(view.state)].map(([label, { url }]) => [label, url])).toEqual([
      ["TOP", "/top.md"], ["QUOTED", "/quoted.md"], ["LISTED", "/listed.md"],
    ]);
  });
});

describe("blocks inside list items", () => {
  const lineClasses = (view: EditorView, text: string): string =>
    [...view.contentDOM.querySelectorAll(".cm-line")].find((line) => line.textContent?.includes(text))?.className ?? "";

  it("draws fenced code in an item as at the top level, at the item's indent, keeping the code's own indent", () => {
    const doc = "- step one\n\n  ```sh\n  ls -la\n      deeper\n  ```\n- step two\n\nEnd";
    const view = preview(doc);
    expect(view.contentDOM.querySelector(".cm-code-lang")?.textContent).toBe("sh");
    expect(shown(view)).not.toContain("```");
    expect(lineClasses(view, "ls -la")).toContain("cm-codeblock");
    expect(lineClasses(view, "ls -la")).toContain("cm-list-block");
    expect(lineClasses(view, "ls -la")).not.toContain("cm-list-cont");
    expect(shown(view)).toContain("ls -la    deeper");
    // With the caret in the code the fences show, at the item's indent as the code does.
    view.dispatch({ selection: { anchor: doc.indexOf("ls") } });
    const fences = [...view.contentDOM.querySelectorAll(".cm-line")].filter((line) =>
      line.textContent === "```sh" ||
      line.textContent === "```"
    );
    expect(fences.length).toBe(2);
    for (const fence of fences) expect(fence.className).toContain("cm-list-block");
  });

  it("gives a quote in an item the item's indent and a list in a quote the quote's", () => {
    const view = preview("- item\n\n  > quoted\n\n> - in a quote\n\nEnd");
    expect(lineClasses(view, "quoted")).toMatch(/cm-quote.*cm-list-block|cm-list-block.*cm-quote/);
    expect(shown(view)).toContain("quoted");
    expect(shown(view)).not.toContain(">");
    expect(lineClasses(view, "in a quote")).toContain("cm-list-line");
    expect(lineClasses(view, "in a quote")).toContain("cm-quote");
  });

  it("marks the items of a list numbered past 9 as wide, so that their text starts at one place", () => {
    const view = preview("9. nine\n10. ten\n\nEnd");
    for (const text of ["nine", "ten"]) expect(lineClasses(view, text)).toContain("cm-list-wide cm-list-digits-2");
  });
});

describe("disclosures written over several blocks", () => {
  const doc = "Before.\n\n<details>\n<summary>More</summary>\n\nHidden *text*.\n\n</details>\n\nAfter.";

  it.each([
    ["the summary on a line of its own", doc, false],
    ["the summary beside the opening tag", "<details><summary>More</summary>\n\nHidden *text*.\n\n</details>", false],
    ["one written open", "<details open>\n<summary>More</summary>\n\n- Hidden *text*.\n\n</details>", true],
  ])("renders %s with its summary and the body as Markdown, and a toggle opens or closes it", (_name, source, open) => {
    const view = preview(source + "\n\nEnd", 0, false);
    const details = view.contentDOM.querySelector("details");
    expect(details?.querySelector("summary")?.textContent).toBe("More");
    expect(details?.open).toBe(open);
    expect(details?.querySelector("em")?.textContent).toBe("text");
    expect(shown(view)).not.toContain("</details>");
    view.dispatch({ effects: toggleFold.of(source.indexOf("<details")) });
    expect(view.contentDOM.querySelector("details")?.open).toBe(!open);
  });

  it("shows as source with the caret in it, and renders again once the caret has left", () => {
    const view = preview(doc, doc.indexOf("Hidden"));
    expect(view.contentDOM.querySelector("details")).toBeNull();
    expect(shown(view)).toContain("</details>");
    view.dispatch({ selection: { anchor: doc.length } });
    expect(view.contentDOM.querySelector("details summary")?.textContent).toBe("More");
  });

  it("renders one nested in another, and shows one with a script in its body as source", () => {
    const nested =
      "<details>\n<summary>Outer</summary>\n\n<details>\n<summary>Inner</summary>\n\nDeep.\n\n</details>\n\n</details>";
    const view = preview(nested + "\n\nEnd", 0, false);
    expect([...view.contentDOM.querySelectorAll("summary")].map((s) => s.textContent)).toEqual(["Outer", "Inner"]);
    expect(shown(view)).not.toContain("</details>");
    const unsafe = preview("<details>\n<summary>S</summary>\n\n<script>alert(1)</script>\n\n</details>\n\nEnd", 0,
      false);
    expect(unsafe.contentDOM.querySelector("details, script")).toBeNull();
  });

  it("shows one that never closes as source", () => {
    const view = preview("<details>\n<summary>More</summary>\n\nBody.\n\nEnd", 0, false);
    expect(view.contentDOM.querySelector("details")).toBeNull();
    expect(shown(view)).toContain("<summary>");
  });
});

describe("the estimated height of a block of HTML or math", () => {
  it("is the height measured for the same text in the same view, once one was", () => {
    const view = preview("<div>one</div>\n\n$$\nx^2\n$$\n\nEnd", 0, false);
    const heights = widgetHeights(view.state);
    const html = new HtmlWidget("<div>one</div>", "/notes", false, heights);
    const math = new MathBlockWidget("x^2", false, heights);
    const guesses = [html.estimatedHeight, math.estimatedHeight];
    heights.set(html.heightKey, 57);
    heights.set(math.heightKey, 71);
    expect([html.estimatedHeight, math.estimatedHeight]).toEqual([57, 71]);
    // Another text, or another view, has no measured height: the guess stands.
    expect(new HtmlWidget("<div>two</div>", "/notes", false, heights).estimatedHeight).toBe(guesses[0]);
    const other = preview("<div>one</div>\n\nEnd", 0, false);
    expect(new HtmlWidget("<div>one</div>", "/notes", false, widgetHeights(other.state)).estimatedHeight)
      .toBe(guesses[0]);
  });
});
