// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { linkTarget, localFileUrl, setLocalFileBase } from "../src/markdown/link_target";
import { checkedUrl, htmlTreeToDom, htmlTreeToHtml, inlineMarkdownDom, markdownToHtml, sanitizeHtml,
  surelyAccepted } from "../src/markdown/html_render";
import { loadKatex, mathHtml } from "../src/markdown/math";

const BASE = "mirelpadfile://localhost/";

afterEach(() => setLocalFileBase(BASE, "linux"));

describe("link targets", () => {
  it.each([
    ["#Some%20heading", { kind: "anchor", target: "Some heading" }],
    ['https://example.org/a "Title"', { kind: "url", target: "https://example.org/a" }],
    ["<my file.md>", { kind: "file", target: "my file.md" }],
    ["notes/a%20b.md", { kind: "file", target: "notes/a b.md" }],
    ["C:\\notes\\a.md", { kind: "file", target: "C:\\notes\\a.md" }],
    ["mailto:a@b.org", { kind: "url", target: "mailto:a@b.org" }],
  ])("%s", (raw, expected) => {
    expect(linkTarget(raw)).toEqual(expected);
  });
});

describe("local file URLs", () => {
  const url = (path: string): string => BASE + encodeURIComponent(path);

  it.each([
    ["/home/u/notes", "pic.png", url("/home/u/notes/pic.png")],
    ["/home/u/notes", "../img/a%20b.png", url("/home/u/img/a b.png")],
    ["/home/u/notes", "../../../../x.png", url("/x.png")],
    ["/home/u/notes", "file:///etc/x.png", url("/etc/x.png")],
    ["/home/u/notes", "file://localhost/tmp/y.png", url("/tmp/y.png")],
    ["/home/u/notes", "https://e.org/p.png", "https://e.org/p.png"],
    ["/home/u/notes", "data:image/png;base64,AA", "data:image/png;base64,AA"],
    [null, "pic.png", null],
    [null, "/abs/pic.png", url("/abs/pic.png")],
    ["/home/u", "", null],
  ])("in %s: %s", (folder, raw, expected) => {
    expect(localFileUrl(folder, raw)).toBe(expected);
  });

  it("resolves Windows paths on Windows, never above the drive", () => {
    setLocalFileBase(BASE, "windows");
    expect(localFileUrl("C:\\notes", "..\\..\\x.png")).toBe(url("C:\\x.png"));
    expect(localFileUrl("C:\\notes", "file:///D:/y.png")).toBe(url("D:\\y.png"));
    expect(localFileUrl("\\\\server\\share\\n", "../../z.png")).toBe(url("\\\\server\\z.png"));
  });

  it("takes a base only in the form scheme, host and slash", () => {
    setLocalFileBase("javascript:alert(1)//", "linux");
    expect(localFileUrl("/d", "a.png")).toBe(url("/d/a.png"));
    setLocalFileBase("other://host/", "linux");
    expect(localFileUrl("/d", "a.png")).toBe("other://host/" + encodeURIComponent("/d/a.png"));
  });
});

describe("the HTML whitelist", () => {
  it.each([
    ["a script", "<p>hi</p><script>alert(1)</script>"],
    ["an iframe", "<iframe src=x></iframe><p>hi</p>"],
    ["a form", "<form><p>x</p></form>"],
    ["a style element", "<style>*{}</style><b>x</b>"],
    ["nothing visible", "<p> </p><!-- c -->"],
  ])("refuses %s as a whole", (_name, html) => {
    expect(sanitizeHtml(html, "/d")).toBeNull();
  });

  it("keeps no event handler, style or unsafe link, and makes images local", () => {
    const tree = sanitizeHtml(
      '<p onclick="x()" style="color:red"><a href="javascript:alert(1)">a</a> <img src="pic.png" width="120" height="abc" onerror="x()"></p>',
      "/d",
    )!;
    const dom = htmlTreeToDom(tree);
    expect(dom.outerHTML).not.toMatch(/onclick|onerror|style=|javascript/);
    const img = dom.querySelector("img")!;
    expect(img.getAttribute("src")).toBe(BASE + encodeURIComponent("/d/pic.png"));
    expect(img.dataset.width).toBe("120");
    expect(img.dataset.height).toBeUndefined();
    expect(dom.querySelector("[data-link-target]")).toBeNull();
  });

  it.each([
    ["a div", "<div>hello</div>", "<div>hello</div>"],
    ["a styled, centred div", '<div style="color: red; background: url(x)" align="center">hi</div>',
      '<div align="center">hi</div>'],
    ["a disclosure", "<details open><summary>More</summary>\n<p>body</p></details>",
      "<details open><summary>More</summary>\n<p>body</p></details>"],
    ["a table", "<table><tr><th>A</th></tr><tr><td>1</td></tr></table>",
      "<table><tr><th>A</th></tr><tr><td>1</td></tr></table>"],
  ])("accepts %s, keeping its structure and no attribute but align and open", (_name, html, back) => {
    const tree = sanitizeHtml(html, null)!;
    // A browser's parser puts the rows in a tbody; the test DOM's does not.
    expect(htmlTreeToHtml(tree).replace(/<\/?tbody>/g, "")).toBe(back);
    expect(htmlTreeToDom(tree).outerHTML).not.toMatch(/style=|url\(/);
  });

  it("gives a picture's dark and light sources as two images", () => {
    const tree = sanitizeHtml(
      '<picture><source media="(prefers-color-scheme: dark)" srcset="dark.png 1x,"><source media="( PREFERS-COLOR-SCHEME : light )" srcset="light.png"><img src="fallback.png" alt="logo"></picture>',
      "/d",
    )!;
    expect(tree).toEqual([{ kind: "image", light: BASE + encodeURIComponent("/d/light.png"),
      dark: BASE + encodeURIComponent("/d/dark.png"), alt: "logo", width: null, height: null }]);
    const dom = htmlTreeToDom(tree);
    expect([...dom.querySelectorAll(".cm-html-image")].map((e) => e.className)).toEqual(["cm-html-image is-light",
      "cm-html-image is-dark"]);
  });

  it("makes links spans that carry their target, and writes HTML back escaped", () => {
    const tree = sanitizeHtml('<p align="center">a &lt;b&gt; <a href="https://e.org/?a=1&amp;b=2">link</a><br></p>',
      null)!;
    const link = htmlTreeToDom(tree).querySelector(".cm-rendered-link") as HTMLElement;
    expect([link.dataset.linkKind, link.dataset.linkTarget]).toEqual(["url", "https://e.org/?a=1&b=2"]);
    expect(htmlTreeToHtml(tree)).toBe(
      '<p align="center">a &lt;b&gt; <a href="https://e.org/?a=1&amp;b=2">link</a><br></p>',
    );
  });
});

describe("the cheap acceptance check", () => {
  // It may only say yes where the whitelist accepts; a "not known" leaves the decision to the whitelist.
  it.each([
    ["<p><b>HTML</b> 12</p>\n", true],
    ['<p align="center">a <a href="https://e.org/?a=1&amp;b=2">link</a><br/></p>', true],
    ["<p></p><hr>", true],
    ["<img src=pic.png alt='x'>", true],
    ["<b><p>x</b></p>", true],
    ["<p> &nbsp; </p>", false],
    ["<p> </p><!-- c -->", false],
    ["<p></p></hr>", false],
    ["<p>hi</p><script>alert(1)</script>", false],
    ["<p>hi</p><iframe src=x></iframe>", false],
    ["<P>hi</P><Style>*{}</Style>", false],
    ["<picture><source srcset=a.png></picture>", false],
    ["<p>a < b</p>", false],
    ["<p title='>'>x</p><svg></svg>", false],
  ])("%s: %s", (html, sure) => {
    expect(surelyAccepted(html)).toBe(sure);
    if (sure) expect(sanitizeHtml(html, "/d")).not.toBeNull();
  });
});

describe("Markdown to HTML", () => {
  it.each([
    ["# Title #", "<h1>Title</h1>"],
    ["a **b** *c* ~~d~~ ==e== `f<g>`",
      "<p>a <strong>b</strong> <em>c</em> <s>d</s> <mark>e</mark> <code>f&lt;g&gt;</code></p>"],
    ["[x](javascript:alert(1)) [y](https://e.org) [z](a:b)", '<p>x <a href="https://e.org">y</a> z</p>'],
    ["- [x] done\n- [ ] open", "<ul><li><p>&#9745; done</p></li><li><p>&#9744; open</p></li></ul>"],
    ["---\nt: 1\n---\ntext", "<p>text</p>"],
    ["> one\n> two", "<blockquote><p>one two</p></blockquote>"],
    ["```js\n<a>\n```", "<pre><code>&lt;a&gt;</code></pre>"],
    ["a<br>b <span>c</span>", "<p>a<br>b <span>c</span></p>"],
    ["<script>x</script>", "<p>&lt;script&gt;x&lt;/script&gt;</p>"],
    ["a <b onclick=x>b</b>", "<p>a <b>b</b></p>"],
  ])("%j", (text, html) => {
    expect(markdownToHtml(text)).toBe(html);
  });

  it.each([
    ["https://e.org", "https://e.org"],
    [" <https://e.org> ", "https://e.org"],
    ["JavaScript:alert(1)", null],
    ["page.md", "page.md"],
    ["dir/a:b", "dir/a:b"],
    ["a:b", null],
    ["https://e.org/\u0001x", null],
  ])("the URL check of %j", (raw, expected) => {
    expect(checkedUrl(raw)).toBe(expected);
  });
});

describe("inline rendering and math", () => {
  it("renders emphasis, code, links and wiki links without their marks", () => {
    const holder = document.createElement("div");
    holder.appendChild(
      inlineMarkdownDom("**b** `c` [l](#top) [[Plan|the plan]] <b>x</b>", { folder: null, html: false }),
    );
    expect(holder.textContent).toBe("b c l the plan <b>x</b>");
    const links = [...holder.querySelectorAll<HTMLElement>("[data-link-target]")].map((
      e,
    ) => [e.dataset.linkKind, e.dataset.linkTarget]);
    expect(links).toEqual([["anchor", "top"], ["wiki", "Plan"]]);
  });

  it("gives math that KaTeX rejects as its error in place", async () => {
    await loadKatex();
    expect(mathHtml("x^2", false)).toContain("katex");
    expect(mathHtml("\\frac{", true)).toMatch(/ParseError|katex-error|cm-math-error/);
  });
});
