/**
 * Markdown for the dialogs' own texts (release notes, licence texts): parsed with the GitHub extensions and
 * built with DOM calls, never as page markup. Only https addresses become links, and they open outside.
 */
import { GFM, parser as commonmarkParser } from "@lezer/markdown";
import type { SyntaxNode } from "@lezer/common";
import { makeElement } from "../kit/dom_kit";

const parser = commonmarkParser.configure([GFM]);

const SKIPPED = new Set([
  "EmphasisMark", "HeaderMark", "CodeMark", "LinkMark", "QuoteMark", "ListMark", "StrikethroughMark", "CodeInfo",
  "TableDelimiter", "LinkTitle", "LinkLabel", "TaskMarker", "Comment", "ProcessingInstruction", "HTMLTag",
  "LinkReference", "CommentBlock", "ProcessingInstructionBlock",
]);
const INLINE_TAGS: Record<string, "em" | "strong" | "s" | "code"> = {
  Emphasis: "em",
  StrongEmphasis: "strong",
  Strikethrough: "s",
  InlineCode: "code",
};
const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0",
  copy: "©" };
const LAZY_LIMIT = 50_000;

export interface MarkdownOptions {
  /** The heading level a level-1 heading of the text gets. */
  topLevel: number;
  openExternal: (address: string) => void;
}

/** An entity's character, or the entity as written when it is not one the dialogs decode. */
export function decodeEntity(entity: string): string {
  const body = entity.slice(1, -1);
  const numeric = /^#(?:x([0-9a-f]+)|([0-9]+))$/i.exec(body);
  if (numeric) {
    const code = numeric[1] !== undefined ? parseInt(numeric[1], 16) : parseInt(numeric[2]!, 10);
    return code > 0 && code <= 1114111 && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : entity;
  }
  return ENTITIES[body] ?? entity;
}

/** The address a link target opens, or null when it stays plain text. */
export function linkAddress(target: string): string | null {
  const trimmed = target.trim();
  if (trimmed.startsWith("https://")) return trimmed;
  if (trimmed.startsWith("www.")) return `https://${trimmed}`;
  return null;
}

/** A link that opens its address outside the page, by click or Enter. */
export function externalLink(address: string, open: (address: string) => void,
  ...content: (Node | string)[]): HTMLElement {
  const run = (event: Event): void => {
    event.preventDefault();
    open(address);
  };
  return makeElement("a", {
    class: "md-link",
    role: "link",
    tabindex: 0,
    title: address,
    on: { click: run, keydown: (event: KeyboardEvent) => {
      if (event.key === "Enter") run(event);
    } },
  }, ...content);
}

function children(node: SyntaxNode): SyntaxNode[] {
  const list: SyntaxNode[] = [];
  for (let child = node.firstChild; child; child = child.nextSibling) list.push(child);
  return list;
}

class Builder {
  constructor(private readonly source: string, private readonly options: MarkdownOptions) {}

  slice(from: number, to: number): string {
    return this.source.slice(from, to);
  }

  /** The inline content of node between from and to: the gaps as text, the child nodes by their kind. */
  inline(parent: HTMLElement, node: SyntaxNode, from = node.from, to = node.to): void {
    let at = from;
    for (const child of children(node)) {
      if (child.to <= from || child.from >= to) continue;
      if (child.from > at) parent.append(this.slice(at, child.from));
      this.inlineNode(parent, child);
      at = Math.max(at, child.to);
    }
    if (at < to) parent.append(this.slice(at, to));
  }

  private link(parent: HTMLElement, target: string, label: (into: HTMLElement) => void): void {
    const address = linkAddress(target);
    if (!address) {
      const span = makeElement("span");
      label(span);
      parent.append(span);
      return;
    }
    const element = externalLink(address, this.options.openExternal);
    label(element);
    parent.append(element);
  }

  private inlineNode(parent: HTMLElement, node: SyntaxNode): void {
    const name = node.name;
    if (SKIPPED.has(name)) return;
    const tag = INLINE_TAGS[name];
    if (tag) {
      const element = makeElement(tag);
      this.inline(element, node);
      parent.append(element);
      return;
    }
    switch (name) {
      case "Escape":
        return void parent.append(this.slice(node.from + 1, node.to));
      case "Entity":
        return void parent.append(decodeEntity(this.slice(node.from, node.to)));
      case "HardBreak":
        return void parent.append(makeElement("br"));
      case "URL": {
        const address = this.slice(node.from, node.to);
        return this.link(parent, address, (into) => into.append(address));
      }
      case "Autolink": {
        const url = node.getChild("URL");
        const address = url ? this.slice(url.from, url.to) : "";
        return this.link(parent, address, (into) => into.append(address));
      }
      case "Link":
      case "Image": {
        const url = node.getChild("URL");
        const marks = node.getChildren("LinkMark");
        const labelFrom = marks[0]?.to ?? node.from;
        const labelTo = marks[1]?.from ?? node.to;
        return this.link(parent, url ? this.slice(url.from, url.to) : "",
          (into) => this.inline(into, node, labelFrom, labelTo));
      }
      default:
        return this.inline(parent, node);
    }
  }

  block(node: SyntaxNode): Node | null {
    const name = node.name;
    if (SKIPPED.has(name)) return null;
    const heading = /^(?:ATX|Setext)Heading([1-6])$/.exec(name);
    if (heading) {
      const level = Number(heading[1]);
      const element = makeElement(`h${Math.min(6, this.options.topLevel + level - 1)}` as "h1", {
        class: `md-h md-h${level}`,
      });
      this.inline(element, node);
      trimEdges(element);
      return element;
    }
    switch (name) {
      case "Paragraph": {
        const element = makeElement("p");
        this.inline(element, node);
        return element;
      }
      case "BulletList":
      case "OrderedList": {
        const list = makeElement(name === "BulletList" ? "ul" : "ol");
        const first = node.firstChild?.getChild("ListMark");
        const start = first ? parseInt(this.slice(first.from, first.to), 10) : 1;
        if (name === "OrderedList" && Number.isFinite(start) && start !== 1) list.setAttribute("start", String(start));
        for (const item of children(node)) {
          const li = makeElement("li");
          for (const part of children(item)) li.append(this.block(part) ?? "");
          list.append(li);
        }
        return list;
      }
      case "Task": {
        const marker = node.getChild("TaskMarker");
        const ticked = marker ? /x/i.test(this.slice(marker.from, marker.to)) : false;
        const element = makeElement("p", { class: "md-task" },
          makeElement("input", { type: "checkbox", disabled: true, checked: ticked }));
        this.inline(element, node, marker?.to ?? node.from);
        return element;
      }
      case "Blockquote": {
        const quote = makeElement("blockquote");
        for (const part of children(node)) quote.append(this.block(part) ?? "");
        return quote;
      }
      case "FencedCode": {
        const code = node.getChild("CodeText");
        return makeElement("pre", null, makeElement("code", null, code ? this.slice(code.from, code.to) : ""));
      }
      case "CodeBlock": {
        const lineStart = this.source.lastIndexOf("\n", node.from - 1) + 1;
        const lines = this.slice(lineStart, node.to).split("\n").map((line) => line.replace(/^(?: {1,4}|\t)/, ""));
        return makeElement("pre", null, makeElement("code", null, lines.join("\n")));
      }
      case "HorizontalRule":
        return makeElement("hr");
      case "Table":
        return this.table(node);
      case "HTMLBlock": {
        const plain = this.slice(node.from, node.to).replace(/<[^>]*>/g, "").trim();
        return plain ? makeElement("p", null, plain) : null;
      }
      default: {
        const element = makeElement("p");
        this.inline(element, node);
        return element;
      }
    }
  }

  private table(node: SyntaxNode): HTMLElement {
    const row = (part: SyntaxNode, cell: "th" | "td"): HTMLElement => {
      const tr = makeElement("tr");
      for (const child of part.getChildren("TableCell")) {
        const element = makeElement(cell);
        this.inline(element, child);
        trimEdges(element);
        tr.append(element);
      }
      return tr;
    };
    const head = node.getChild("TableHeader");
    const body = makeElement("tbody", null, node.getChildren("TableRow").map((part) => row(part, "td")));
    return makeElement("div", { class: "md-table" },
      makeElement("table", null, head ? makeElement("thead", null, row(head, "th")) : null, body));
  }
}

function trimEdges(element: HTMLElement): void {
  const first = element.firstChild;
  if (first?.nodeType === Node.TEXT_NODE) first.textContent = first.textContent!.replace(/^\s+/, "");
  const last = element.lastChild;
  if (last?.nodeType === Node.TEXT_NODE) last.textContent = last.textContent!.replace(/\s+$/, "");
}

/** The lines a block is drawn with before it is drawn: the text lines of code, else about 90 characters a line. */
function estimatedLines(block: Node): number {
  const content = block.textContent ?? "";
  if (block.nodeName === "PRE") return content.split("\n").length;
  return Math.max(1, Math.ceil(content.length / 90));
}

/** The text as DOM under a division with the class md. */
export function markdownToDom(source: string, options: MarkdownOptions): HTMLElement {
  const root = makeElement("div", { class: "md" });
  const tree = parser.parse(source);
  const builder = new Builder(source, options);
  const lazy = source.length > LAZY_LIMIT;
  for (const node of children(tree.topNode)) {
    const block = builder.block(node);
    if (!block) continue;
    if (lazy && block instanceof HTMLElement) {
      block.classList.add("mp-settings-lazy-block");
      block.style.setProperty("contain-intrinsic-size", `auto ${estimatedLines(block) * 1.45 + 1}em`);
    }
    root.append(block);
  }
  return root;
}

/** Rendered texts kept by key while their text stays the same, so a redraw does not parse a long text again. */
export class MarkdownView {
  private readonly cache = new Map<string, { text: string; view: HTMLElement }>();

  view(key: string, source: string, options: MarkdownOptions): HTMLElement {
    const kept = this.cache.get(key);
    if (kept && kept.text === source) return kept.view;
    const view = markdownToDom(source, options);
    this.cache.set(key, { text: source, view });
    return view;
  }

  clear(): void {
    this.cache.clear();
  }
}
