/**
 * HTML from documents, made safe to show: a whitelist reads it into a small tree of known nodes (parsed in
 * an inert template, so nothing in it loads or runs), and the page builds its own DOM from that tree with
 * DOM calls. Also the Markdown-to-HTML writer for rich-text copies and mixed paragraphs, and the inline
 * rendering of short Markdown texts.
 */
import type { SyntaxNode, Tree } from "@lezer/common";
import { definitionsOf, resolveReference, type LinkDefinitions } from "./link_references";
import { linkTarget, localFileUrl, type LinkTarget } from "./link_target";
import { markdownParser, wikiInner, wikiTarget } from "./markdown_extensions";
import { escapeHtml } from "./html_escape";
import { mathFragment } from "./math";

export type HtmlNode =
  | { kind: "text"; text: string }
  | { kind: "image"; light: string | null; dark: string | null; alt: string; width: number | null;
    height: number | null }
  | { kind: "element"; tag: string; children: HtmlNode[]; link?: LinkTarget | null; center?: boolean; open?: boolean };

// Containers, disclosures and tables too: READMEs and pasted pages wrap their text in them, and they carry
// nothing but structure once their attributes are gone.
const ALLOWED = new Set([
  "p", "br", "h1", "h2", "h3", "h4", "h5", "h6", "strong", "b", "em", "i", "u", "s", "del", "code", "pre", "ul", "ol",
  "li", "blockquote", "hr", "sub", "sup", "kbd", "span", "a", "mark",
  "div", "details", "summary", "table", "caption", "thead", "tbody", "tfoot", "tr", "th", "td",
]);

/** The elements whose align="center" centres them. */
const CENTRED = new Set(["p", "div"]);

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;

function imageSource(raw: string | null, folder: string | null): string | null {
  const value = (raw ?? "").trim();
  if (value === "") return null;
  const scheme = SCHEME.exec(value)?.[1]?.toLowerCase();
  if (/^[a-z]:[\\/]/i.test(value) || scheme === undefined || scheme === "file") return localFileUrl(folder, value);
  if (scheme === "http" || scheme === "https") return value;
  if (scheme === "data" && /^data:image\//i.test(value)) return value;
  return null;
}

function dimension(raw: string | null): number | null {
  return raw !== null && /^\d{1,5}$/.test(raw.trim()) ? Number(raw.trim()) : null;
}

function linkOf(href: string | null): LinkTarget | null {
  if (href === null) return null;
  const scheme = SCHEME.exec(href.trim())?.[1]?.toLowerCase();
  if (scheme !== undefined && scheme !== "http" && scheme !== "https" && scheme !== "mailto") return null;
  return linkTarget(href);
}

class Refused extends Error {}

function imageNode(img: Element, folder: string | null, light: string | null, dark: string | null): HtmlNode {
  const fallback = imageSource(img.getAttribute("src"), folder);
  return {
    kind: "image",
    light: light ?? fallback,
    dark: dark ?? fallback,
    alt: img.getAttribute("alt") ?? "",
    width: dimension(img.getAttribute("width")),
    height: dimension(img.getAttribute("height")),
  };
}

const DARK = /^\(\s*prefers-color-scheme\s*:\s*dark\s*\)$/i;
const LIGHT = /^\(\s*prefers-color-scheme\s*:\s*light\s*\)$/i;

function pictureNode(picture: Element, folder: string | null): HtmlNode {
  let light: string | null = null;
  let dark: string | null = null;
  let img: Element | null = null;
  for (const child of Array.from(picture.childNodes)) {
    if (child.nodeType === Node.COMMENT_NODE) continue;
    if (child.nodeType === Node.TEXT_NODE) {
      if ((child.textContent ?? "").trim() !== "") throw new Refused();
      continue;
    }
    const element = child as Element;
    const tag = element.tagName.toLowerCase();
    if (tag === "source") {
      const first = (element.getAttribute("srcset") ?? "").trim().split(/\s+/, 1)[0]?.replace(/,$/, "") ?? "";
      const media = (element.getAttribute("media") ?? "").trim();
      if (DARK.test(media)) dark = imageSource(first, folder);
      else if (LIGHT.test(media)) light = imageSource(first, folder);
    } else if (tag === "img" && !img) img = element;
    else throw new Refused();
  }
  if (!img) return { kind: "image", light, dark: dark ?? light, alt: "", width: null, height: null };
  return imageNode(img, folder, light, dark);
}

function readChildren(parent: Node, folder: string | null): HtmlNode[] {
  const out: HtmlNode[] = [];
  for (const child of Array.from(parent.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) out.push({ kind: "text", text: child.textContent ?? "" });
    else if (child.nodeType === Node.ELEMENT_NODE) out.push(readElement(child as Element, folder));
    else if (child.nodeType !== Node.COMMENT_NODE) throw new Refused();
  }
  return out;
}

function readElement(element: Element, folder: string | null): HtmlNode {
  const tag = element.tagName.toLowerCase();
  if (tag === "img") return imageNode(element, folder, null, null);
  if (tag === "picture") return pictureNode(element, folder);
  if (!ALLOWED.has(tag)) throw new Refused();
  const node: HtmlNode = { kind: "element", tag, children: readChildren(element, folder) };
  if (tag === "a") node.link = linkOf(element.getAttribute("href"));
  if (CENTRED.has(tag) && (element.getAttribute("align") ?? "").toLowerCase() === "center") node.center = true;
  if (tag === "details" && element.hasAttribute("open")) node.open = true;
  return node;
}

function visible(nodes: readonly HtmlNode[]): boolean {
  return nodes.some((node) =>
    node.kind === "image" ||
    (node.kind === "text" && node.text.trim() !== "") ||
    (node.kind === "element" && (node.tag === "hr" || node.tag === "br" || visible(node.children)))
  );
}

/** One tag: a name and attributes in plain, well-formed form; what the HTML parser could read otherwise fails. */
const PLAIN_TAG = /^<\/?([a-zA-Z][a-zA-Z0-9]*)(?:\s+[^\s"'<>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*\s*\/?>/;

/**
 * Whether the whitelist surely accepts an HTML text, told without parsing it: plain text and plain tags of
 * allowed elements only (whatever the parser rebuilds from those stays within them), and a letter or a line
 * break that shows. False means "not known": sanitizeHtml decides then. The whole-document pass asks this
 * of every HTML block, while sanitizeHtml runs only for the blocks that are drawn.
 */
export function surelyAccepted(html: string): boolean {
  let shows = false;
  let at = 0;
  while (at < html.length) {
    const open = html.indexOf("<", at);
    const text = html.slice(at, open < 0 ? html.length : open);
    // A character reference may stand for a blank, so only what stands outside them counts as showing.
    if (!shows && /[^\s\0]/.test(text.replace(/&[#a-zA-Z0-9]*;?/g, ""))) shows = true;
    if (open < 0) break;
    const tag = PLAIN_TAG.exec(html.slice(open, open + 1000));
    if (!tag) return false;
    const name = tag[1]!.toLowerCase();
    if (name !== "img" && !ALLOWED.has(name)) return false;
    if (!tag[0].startsWith("</") && (name === "img" || name === "br" || name === "hr")) shows = true;
    at = open + tag[0].length;
  }
  return shows;
}

const ANY_TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)(?:"[^"]*"|'[^']*'|[^'">])*?(\/?)>/g;
const VOID_ELEMENTS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
  "track", "wbr"]);
/** Elements whose closing tag HTML lets the writer leave out. */
const OPTIONAL_END = new Set(["p", "li", "dt", "dd", "tr", "td", "th", "thead", "tbody", "tfoot", "colgroup",
  "caption", "option", "optgroup", "rt", "rp", "html", "head", "body"]);

/**
 * Whether an HTML text opens an element it does not close (whose closing tag the writer may not leave
 * out): a disclosure whose body and closing tag follow as blocks of their own. Drawn alone it would show
 * folded while its body stays in view below it.
 */
export function leavesElementOpen(html: string): boolean {
  const open: string[] = [];
  for (const tag of html.replace(/<!--[\s\S]*?(?:-->|$)/g, "").matchAll(ANY_TAG)) {
    const name = tag[2]!.toLowerCase();
    if (VOID_ELEMENTS.has(name) || tag[3]) continue;
    if (!tag[1]) open.push(name);
    else if (open.lastIndexOf(name) >= 0) open.length = open.lastIndexOf(name);
  }
  return open.some((name) => !OPTIONAL_END.has(name));
}

/** The whitelisted tree of an HTML text, or null when anything in it is not allowed or nothing shows. */
export function sanitizeHtml(html: string, folder: string | null): HtmlNode[] | null {
  const template = document.createElement("template");
  template.innerHTML = html;
  try {
    const nodes = readChildren(template.content, folder);
    return visible(nodes) ? nodes : null;
  } catch (error) {
    if (error instanceof Refused) return null;
    throw error;
  }
}

function setLink(element: HTMLElement, link: LinkTarget): void {
  element.dataset.linkKind = link.kind;
  element.dataset.linkTarget = link.target;
  element.title = link.target;
}

function imageElement(source: string | null, node: Extract<HtmlNode, { kind: "image" }>,
  variant: string | null): HTMLElement {
  const span = document.createElement("span");
  span.className = "cm-html-image" + (variant ? ` ${variant}` : "");
  if (!source) {
    span.classList.add("cm-image-missing");
    span.textContent = node.alt || "Image";
    return span;
  }
  const img = document.createElement("img");
  img.src = source;
  img.alt = node.alt;
  img.draggable = false;
  if (node.width !== null) img.dataset.width = String(node.width);
  if (node.height !== null) img.dataset.height = String(node.height);
  span.appendChild(img);
  return span;
}

function imageDom(node: Extract<HtmlNode, { kind: "image" }>, link: LinkTarget | null): Node {
  const parts = node.light !== node.dark
    ? [imageElement(node.light, node, "is-light"), imageElement(node.dark, node, "is-dark")]
    : [imageElement(node.light, node, null)];
  if (link) {
    for (const part of parts) {
      part.classList.add("is-link");
      setLink(part, link);
    }
  }
  if (parts.length === 1) return parts[0]!;
  const fragment = document.createDocumentFragment();
  fragment.append(...parts);
  return fragment;
}

function nodeDom(node: HtmlNode, link: LinkTarget | null): Node {
  if (node.kind === "text") return document.createTextNode(node.text);
  if (node.kind === "image") return imageDom(node, link);
  if (node.tag === "a") {
    const span = document.createElement("span");
    if (node.link) {
      span.className = "cm-rendered-link";
      setLink(span, node.link);
    }
    for (const child of node.children) span.appendChild(nodeDom(child, node.link ?? null));
    return span;
  }
  const element = document.createElement(node.tag);
  if (node.center) element.classList.add("is-center");
  if (node.open) element.setAttribute("open", "");
  for (const child of node.children) element.appendChild(nodeDom(child, link));
  return element;
}

/** The whitelisted tree as the page's own DOM. */
export function htmlTreeToDom(tree: readonly HtmlNode[]): HTMLElement {
  const root = document.createElement("div");
  root.className = "cm-html-block";
  for (const node of tree) root.appendChild(nodeDom(node, null));
  return root;
}

function nodeHtml(node: HtmlNode): string {
  if (node.kind === "text") return escapeHtml(node.text);
  if (node.kind === "image") {
    const size = (node.width !== null ? ` width="${node.width}"` : "") +
      (node.height !== null ? ` height="${node.height}"` : "");
    return `<img src="${escapeHtml(node.light ?? node.dark ?? "")}" alt="${escapeHtml(node.alt)}"${size}>`;
  }
  const inner = node.children.map(nodeHtml).join("");
  if (node.tag === "br" || node.tag === "hr") return `<${node.tag}>`;
  if (node.tag === "a")
    return node.link?.kind === "url" ? `<a href="${escapeHtml(node.link.target)}">${inner}</a>` : inner;
  return `<${node.tag}${node.center ? ' align="center"' : ""}${node.open ? " open" : ""}>${inner}</${node.tag}>`;
}

export function htmlTreeToHtml(tree: readonly HtmlNode[]): string {
  return tree.map(nodeHtml).join("");
}

// ---- Markdown to HTML ----

const LINE_BREAK_TAG = /^<br\s*\/?>$|^<br\s[^>]*>$/i;

/** The URL of a link when it is safe to write as an href, else null. */
export function checkedUrl(raw: string): string | null {
  // Control characters are what these patterns look for: browsers drop them from a URL's edges and ignore
  // them inside the scheme, so a link that holds one is not written at all.
  // oxlint-disable-next-line no-control-regex
  const edges = /^[\s\x00-\x1f]+|[\s\x00-\x1f]+$/g;
  const url = raw.replace(/[\t\n\r]/g, "").replace(edges, "").replace(/^<|>$/g, "").replace(edges, "");
  // oxlint-disable-next-line no-control-regex
  if (/[\x00-\x1f\x7f]/.test(url)) return null;
  const scheme = SCHEME.exec(url)?.[1]?.toLowerCase();
  if (scheme !== undefined) return scheme === "http" || scheme === "https" || scheme === "mailto" ? url : null;
  const colon = url.indexOf(":");
  if (colon < 0) return url;
  const stop = url.search(/[/?#]/);
  return stop >= 0 && stop < colon ? url : null;
}

const DROPPED = new Set(["Frontmatter", "Comment", "CommentBlock", "ProcessingInstruction", "LinkReference"]);
const MARKS = new Set([
  "EmphasisMark", "CodeMark", "StrikethroughMark", "HighlightMark", "LinkMark", "URL", "LinkTitle", "LinkLabel",
  "HeaderMark", "QuoteMark", "ListMark", "TaskMarker", "CodeInfo", "MathMark", "WikilinkMark", "TableDelimiter",
]);

class HtmlWriter {
  constructor(
    private readonly text: string,
    private readonly rawTags: boolean,
    private readonly definitions: LinkDefinitions,
  ) {}

  slice(node: SyntaxNode): string {
    return this.text.slice(node.from, node.to);
  }

  /** The node's inline content: its children and the text between them. */
  inline(node: SyntaxNode, from = node.from, to = node.to): string {
    let out = "";
    let at = from;
    for (let child = node.firstChild; child; child = child.nextSibling) {
      // Quote markers after a line break belong to the text between, which becomes one blank.
      if (child.to <= from || child.from >= to || child.name === "QuoteMark") continue;
      out += this.plain(this.text.slice(at, Math.max(at, child.from)));
      out += this.inlineNode(child);
      at = Math.max(at, child.to);
    }
    return out + this.plain(this.text.slice(at, to));
  }

  /** Text between nodes: line breaks and the quote markers after them become one blank. */
  plain(text: string): string {
    return escapeHtml(text.replace(/\n[ \t]*(?:>[ \t]?)*[ \t]*/g, " "));
  }

  inlineNode(node: SyntaxNode): string {
    const name = node.name;
    if (DROPPED.has(name)) return "";
    if (name === "HardBreak") return "<br>";
    if (MARKS.has(name)) return "";
    switch (name) {
      case "Emphasis":
        return `<em>${this.inline(node)}</em>`;
      case "StrongEmphasis":
        return `<strong>${this.inline(node)}</strong>`;
      case "Strikethrough":
        return `<s>${this.inline(node)}</s>`;
      case "Highlight":
        return `<mark>${this.inline(node)}</mark>`;
      case "InlineCode":
        return `<code>${escapeHtml(this.slice(node).replace(/^`+|`+$/g, ""))}</code>`;
      case "InlineMath":
        return escapeHtml(this.slice(node));
      case "Escape":
        return escapeHtml(this.slice(node).slice(1));
      case "Entity":
        return this.slice(node);
      case "Image":
        return escapeHtml(this.labelText(node));
      case "Link":
        return this.link(node);
      case "Autolink":
      case "URL": {
        const url = this.slice(node).replace(/^<|>$/g, "");
        const checked = checkedUrl(url);
        return checked ? `<a href="${escapeHtml(checked)}">${escapeHtml(url)}</a>` : escapeHtml(url);
      }
      case "Wikilink":
      case "WikiEmbed":
        return escapeHtml(wikiTarget(wikiInner(this.slice(node))).display);
      case "HTMLTag": {
        const tag = this.slice(node);
        if (this.rawTags) return tag;
        return LINE_BREAK_TAG.test(tag) ? "<br>" : escapeHtml(tag);
      }
      default:
        return this.inline(node);
    }
  }

  labelText(node: SyntaxNode): string {
    const marks = node.getChildren("LinkMark");
    const open = marks[0];
    const close = marks[1];
    if (!open || !close) return "";
    return this.text.slice(open.to, close.from);
  }

  link(node: SyntaxNode): string {
    const marks = node.getChildren("LinkMark");
    const label = marks[0] && marks[1] ? this.inline(node, marks[0].to, marks[1].from) : this.inline(node);
    const url = node.getChild("URL");
    if (!url && marks[0] && marks[1]) {
      const definition = resolveReference(node, (from, to) => this.text.slice(from, to), this.definitions);
      // A reference without a definition is the text it was written as.
      if (!definition) return `[${label}]${escapeHtml(this.text.slice(marks[1].to, node.to))}`;
      const checked = checkedUrl(definition.url);
      return checked ? `<a href="${escapeHtml(checked)}">${label}</a>` : label;
    }
    const checked = url ? checkedUrl(this.slice(url)) : null;
    return checked ? `<a href="${escapeHtml(checked)}">${label}</a>` : label;
  }

  /** A paragraph-like block: tags other than br make it a mixed paragraph, judged by the whitelist. */
  paragraph(node: SyntaxNode, tag: string): string {
    if (!this.rawTags && hasOtherTags(node, (from, to) => this.text.slice(from, to))) {
      const raw = new HtmlWriter(this.text, true, this.definitions).inline(node);
      const tree = sanitizeHtml(raw, null);
      if (tree) return `<${tag}>${htmlTreeToHtml(tree)}</${tag}>`;
    }
    return `<${tag}>${this.inline(node)}</${tag}>`;
  }

  block(node: SyntaxNode): string {
    const name = node.name;
    if (DROPPED.has(name)) return "";
    const heading = /^(?:ATX|Setext)Heading(\d)$/.exec(name);
    if (heading) {
      const inner = this.inline(node).trim().replace(/\s*#+\s*$/, "").trim();
      return `<h${heading[1]}>${inner}</h${heading[1]}>`;
    }
    switch (name) {
      case "Paragraph":
        return this.paragraph(node, "p");
      case "BulletList":
        return `<ul>${this.children(node)}</ul>`;
      case "OrderedList":
        return `<ol>${this.children(node)}</ol>`;
      case "ListItem":
        return `<li>${this.children(node)}</li>`;
      case "Task": {
        const marker = node.getChild("TaskMarker");
        const checked = marker ? /x/i.test(this.slice(marker)) : false;
        const rest = marker ? this.inline(node, marker.to) : this.inline(node);
        return `<p>${checked ? "&#9745;" : "&#9744;"}${rest}</p>`;
      }
      case "Blockquote":
        return `<blockquote>${this.children(node)}</blockquote>`;
      case "FencedCode":
      case "CodeBlock":
        return `<pre><code>${escapeHtml(codeText(node, this.text))}</code></pre>`;
      case "HorizontalRule":
        return "<hr>";
      case "MathBlock":
        return `<p>${escapeHtml(this.slice(node))}</p>`;
      case "HTMLBlock": {
        const html = this.slice(node);
        if (this.rawTags) return html;
        const tree = sanitizeHtml(html, null);
        return tree ? htmlTreeToHtml(tree) : `<p>${escapeHtml(html)}</p>`;
      }
      case "Table":
        return this.table(node);
      default:
        return this.children(node);
    }
  }

  children(node: SyntaxNode): string {
    let out = "";
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (!MARKS.has(child.name)) out += this.block(child);
    }
    return out;
  }

  table(node: SyntaxNode): string {
    let out = "<table>";
    for (let row = node.firstChild; row; row = row.nextSibling) {
      if (row.name !== "TableHeader" && row.name !== "TableRow") continue;
      const cell = row.name === "TableHeader" ? "th" : "td";
      out += "<tr>";
      for (let c = row.firstChild; c; c = c.nextSibling) {
        if (c.name === "TableCell") out += this.paragraph(c, cell);
      }
      out += "</tr>";
    }
    return out + "</table>";
  }
}

/** Whether a node holds an HTML tag other than a line break. */
export function hasOtherTags(node: SyntaxNode, slice: (from: number, to: number) => string): boolean {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.name === "HTMLTag" && !LINE_BREAK_TAG.test(slice(child.from, child.to))) return true;
    if (child.name !== "InlineCode" && hasOtherTags(child, slice)) return true;
  }
  return false;
}

function codeText(node: SyntaxNode, text: string): string {
  const source = text.slice(node.from, node.to);
  if (node.name === "CodeBlock") return source.split("\n").map((line) => line.replace(/^(?: {4}|\t)/, "")).join("\n");
  const lines = source.split("\n");
  lines.shift();
  if (lines.length > 0 && /^\s*(`{3,}|~{3,})\s*$/.test(lines[lines.length - 1]!)) lines.pop();
  return lines.join("\n");
}

function parse(text: string): Tree {
  return markdownParser.parse(text);
}

/**
 * The HTML of a Markdown text. Reference links resolve against the text's own definitions and then against
 * `definitions` (those of the note a part of it was taken from).
 */
export function markdownToHtml(text: string, rawTags = false, definitions: LinkDefinitions = new Map()): string {
  const tree = parse(text);
  const own = definitionsOf(tree, (from, to) => text.slice(from, to));
  // The note's own map, when given, is the one that counts: a definition copied along is one of its own.
  const all = definitions.size === 0 ? own : new Map([...own, ...definitions]);
  return new HtmlWriter(text, rawTags, all).children(tree.topNode);
}

// ---- Inline rendering ----

interface InlineOptions {
  folder: string | null;
  html: boolean;
  /** The definitions of the note the text stands in, which its reference links resolve against. */
  definitions?: LinkDefinitions;
}

function linkSpan(kind: string, target: string, classes: string): HTMLElement {
  const span = document.createElement("span");
  span.className = classes;
  span.dataset.linkKind = kind;
  span.dataset.linkTarget = target;
  span.title = target;
  return span;
}

const IMAGE_FILE = /\.(png|jpe?g|gif|webp|svg|bmp|ico|avif)$/i;

export function isImageFile(name: string): boolean {
  return IMAGE_FILE.test(name.replace(/[?#].*$/, ""));
}

class InlineDom {
  constructor(
    private readonly text: string,
    private readonly options: InlineOptions,
  ) {}

  into(parent: Node, node: SyntaxNode, from = node.from, to = node.to): void {
    let at = from;
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.to <= from || child.from >= to) continue;
      if (child.from > at) parent.appendChild(document.createTextNode(this.text.slice(at, child.from)));
      this.node(parent, child);
      at = Math.max(at, child.to);
    }
    if (to > at) parent.appendChild(document.createTextNode(this.text.slice(at, to)));
  }

  wrap(parent: Node, tag: string, node: SyntaxNode, className?: string): void {
    const element = document.createElement(tag);
    if (className) element.className = className;
    this.into(element, node);
    parent.appendChild(element);
  }

  node(parent: Node, node: SyntaxNode): void {
    const source = this.text.slice(node.from, node.to);
    if (MARKS.has(node.name)) return;
    switch (node.name) {
      case "Emphasis":
        return this.wrap(parent, "em", node);
      case "StrongEmphasis":
        return this.wrap(parent, "strong", node);
      case "Strikethrough":
        return this.wrap(parent, "del", node);
      case "Highlight":
        return this.wrap(parent, "mark", node, "cm-highlight");
      case "InlineCode": {
        const code = document.createElement("code");
        code.className = "cm-inline-code";
        code.textContent = source.replace(/^`+|`+$/g, "");
        parent.appendChild(code);
        return;
      }
      case "InlineMath": {
        const display = source.startsWith("$$");
        const span = document.createElement("span");
        span.className = "cm-math-inline";
        span.appendChild(mathFragment(source.slice(display ? 2 : 1, display ? -2 : -1), display));
        parent.appendChild(span);
        return;
      }
      case "Escape":
        parent.appendChild(document.createTextNode(source.slice(1)));
        return;
      case "HTMLTag":
        if (this.options.html && LINE_BREAK_TAG.test(source)) parent.appendChild(document.createElement("br"));
        else parent.appendChild(document.createTextNode(source));
        return;
      case "Link": {
        const url = node.getChild("URL");
        const reference = url ? null
          : resolveReference(node, (from, to) => this.text.slice(from, to), this.options.definitions ?? new Map());
        // Brackets that name no definition are the text they were written as.
        if (!url && !reference) {
          parent.appendChild(document.createTextNode(source));
          return;
        }
        const target = linkTarget(url ? this.text.slice(url.from, url.to) : reference!.url);
        const span = linkSpan(target.kind, target.target, "cm-rendered-link");
        const marks = node.getChildren("LinkMark");
        if (marks[0] && marks[1]) this.into(span, node, marks[0].to, marks[1].from);
        parent.appendChild(span);
        return;
      }
      case "Autolink":
      case "URL": {
        const url = source.replace(/^<|>$/g, "");
        const span = linkSpan("url", url, "cm-rendered-link cm-external-link");
        span.textContent = url;
        parent.appendChild(span);
        return;
      }
      case "Wikilink":
      case "WikiEmbed": {
        const wiki = wikiTarget(wikiInner(source));
        if (node.name === "WikiEmbed" && isImageFile(wiki.file)) {
          parent.appendChild(inlineImage(localFileUrl(this.options.folder, wiki.file), wiki.file));
          return;
        }
        const span = wiki.file ? linkSpan("wiki", wiki.target, "cm-rendered-link cm-wikilink")
          : linkSpan("heading", wiki.heading, "cm-rendered-link cm-wikilink");
        span.textContent = wiki.display;
        parent.appendChild(span);
        return;
      }
      case "Image": {
        const url = node.getChild("URL");
        const marks = node.getChildren("LinkMark");
        const alt = marks[0] && marks[1] ? this.text.slice(marks[0].to, marks[1].from) : "";
        parent.appendChild(
          inlineImage(url ? localFileUrl(this.options.folder, this.text.slice(url.from, url.to)) : null, alt),
        );
        return;
      }
      case "HTMLBlock":
        if (/^<br\s*\/?>\s*$/i.test(source)) parent.appendChild(document.createElement("br"));
        else parent.appendChild(document.createTextNode(source));
        return;
      default:
        this.into(parent, node);
    }
  }
}

function inlineImage(source: string | null, alt: string): Node {
  if (!source) return document.createTextNode(alt);
  const img = document.createElement("img");
  img.className = "cm-inline-image";
  img.src = source;
  img.alt = alt;
  return img;
}

export function inlineMarkdownDom(text: string, options: InlineOptions): DocumentFragment {
  const fragment = document.createDocumentFragment();
  if (text === "") return fragment;
  const tree = parse(text);
  if (options.html && hasOtherTags(tree.topNode, (from, to) => text.slice(from, to))) {
    const tree2 = sanitizeHtml(new HtmlWriter(text, true, new Map()).children(tree.topNode), options.folder);
    if (tree2) {
      const dom = htmlTreeToDom(tree2);
      dom.classList.add("is-cell");
      fragment.appendChild(dom);
      return fragment;
    }
  }
  const writer = new InlineDom(text, options);
  let at = 0;
  for (let block = tree.topNode.firstChild; block; block = block.nextSibling) {
    if (block.from > at) fragment.appendChild(document.createTextNode(text.slice(at, block.from)));
    if (block.name === "Paragraph") writer.into(fragment, block);
    else if (block.name === "HTMLBlock") writer.node(fragment, block);
    else fragment.appendChild(document.createTextNode(text.slice(block.from, block.to)));
    at = block.to;
  }
  if (at < text.length) fragment.appendChild(document.createTextNode(text.slice(at)));
  return fragment;
}
