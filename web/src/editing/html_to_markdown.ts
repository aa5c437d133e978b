/**
 * Pasted HTML as Markdown, and as plain text. The HTML is parsed into a detached document (nothing in it
 * runs or loads) and walked: blocks become Markdown blocks, inline styles their marks, and text is escaped
 * so that it reads back as the same text.
 */
import { checkedUrl } from "../markdown/html_render";

interface TextStyle {
  bold: boolean;
  italic: boolean;
  strike: boolean;
  mark: boolean;
}

const PLAIN: TextStyle = { bold: false, italic: false, strike: false, mark: false };

const IGNORED = new Set([
  "SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "HEAD", "META", "LINK", "TITLE", "IFRAME", "FRAME", "OBJECT", "EMBED",
  "SVG", "CANVAS", "FORM", "INPUT", "BUTTON", "SELECT", "TEXTAREA", "AUDIO", "VIDEO", "MAP", "DIALOG",
]);
const BLOCKS = new Set([
  "P", "DIV", "SECTION", "ARTICLE", "HEADER", "FOOTER", "MAIN", "ASIDE", "NAV", "H1", "H2", "H3", "H4", "H5", "H6",
  "UL", "OL", "LI", "BLOCKQUOTE", "PRE", "TABLE", "HR", "DL", "DT", "DD", "FIGURE", "FIGCAPTION", "ADDRESS", "CENTER",
]);
const BLOCK_SELECTOR = [...BLOCKS].map((tag) => tag.toLowerCase()).join(",");
const FORMATTED =
  "strong, b, em, i, s, strike, del, mark, a[href], h1, h2, h3, h4, h5, h6, ul, ol, blockquote, pre, code, table, img, hr";
const HARD_BREAK = "\\\n";

function tagOf(node: Node): string {
  return node.nodeType === 1 ? (node as Element).tagName.toUpperCase() : "";
}

function styleValue(element: Element, property: string): string | null {
  const style = element.getAttribute("style");
  if (!style) return null;
  const match = new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]+)`, "i").exec(style);
  return match ? match[1]!.trim().toLowerCase() : null;
}

/** The bold switch of a font-weight: true for bold, false for normal or light, null when it says neither. */
function weightBold(weight: string | null): boolean | null {
  if (weight === null) return null;
  if (weight === "bold" || weight === "bolder") return true;
  if (weight === "normal" || weight === "lighter") return false;
  const number = Number.parseFloat(weight);
  return Number.isFinite(number) ? number >= 600 : null;
}

function lineThrough(element: Element): boolean {
  return /line-through/.test(styleValue(element, "text-decoration") ?? "") ||
    /line-through/.test(styleValue(element, "text-decoration-line") ?? "");
}

function hasStyling(doc: Document): boolean {
  if (doc.body.querySelector(FORMATTED)) return true;
  for (const element of Array.from(doc.body.querySelectorAll("[style]"))) {
    if (weightBold(styleValue(element, "font-weight")) === true) return true;
    if (styleValue(element, "font-style") === "italic" || lineThrough(element)) return true;
  }
  return false;
}

function styleOf(element: Element, outer: TextStyle): TextStyle {
  const tag = tagOf(element);
  const weight = weightBold(styleValue(element, "font-weight"));
  const fontStyle = styleValue(element, "font-style");
  let bold = outer.bold;
  if (tag === "B" || tag === "STRONG") bold = weight !== false;
  else if (weight !== null) bold = weight;
  let italic = outer.italic;
  if (["I", "EM", "CITE", "VAR"].includes(tag)) italic = fontStyle !== "normal";
  else if (fontStyle === "italic") italic = true;
  else if (fontStyle === "normal") italic = false;
  const strike = outer.strike || ["S", "STRIKE", "DEL"].includes(tag) || lineThrough(element);
  const mark = outer.mark || tag === "MARK";
  return { bold, italic, strike, mark };
}

/** Text escaped so that none of it reads as Markdown inline syntax. */
function escapeInline(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if ("\\`*[]".includes(ch)) out += `\\${ch}`;
    else if (ch === "_") {
      const between = /[\p{L}\p{N}]/u.test(text[i - 1] ?? "") && /[\p{L}\p{N}]/u.test(text[i + 1] ?? "");
      out += between ? "_" : "\\_";
    } else if (ch === "<") out += "\\<";
    else out += ch;
  }
  return out.replace(/~~/g, "\\~\\~").replace(/==/g, "\\=\\=");
}

const collapse = (text: string): string => text.replace(/\s+/g, " ");

function inlineCode(text: string): string {
  const code = collapse(text);
  if (code === "") return "";
  const longest = Math.max(0, ...(code.match(/`+/g) ?? []).map((run) => run.length));
  const fence = "`".repeat(longest + 1);
  const pad = code.startsWith("`") || code.endsWith("`") ? " " : "";
  return `${fence}${pad}${code}${pad}${fence}`;
}

function linkUrl(url: string): string {
  if (!/[\s()<>]/.test(url)) return url;
  return `<${url.replace(/</g, "%3C").replace(/>/g, "%3E")}>`;
}

function schemeUrl(raw: string | null, schemes: RegExp): string | null {
  if (raw === null) return null;
  const url = checkedUrl(raw);
  return url !== null && schemes.test(url) ? url : null;
}

/** Wraps content in the marks its element switches on, inside the content's surrounding white space. */
function wrapStyled(content: string, outer: TextStyle, inner: TextStyle): string {
  if (content.trim() === "") return content;
  const lead = /^\s*/.exec(content)![0];
  const trail = /\s*$/.exec(content)![0];
  let core = content.slice(lead.length, content.length - trail.length);
  if (inner.mark && !outer.mark) core = `==${core}==`;
  if (inner.strike && !outer.strike) core = `~~${core}~~`;
  if (inner.italic && !outer.italic) core = `*${core}*`;
  if (inner.bold && !outer.bold) core = `**${core}**`;
  return lead + core + trail;
}

function inlineOf(node: Node, style: TextStyle): string {
  if (node.nodeType === 3) return escapeInline(collapse(node.nodeValue ?? ""));
  if (node.nodeType !== 1) return "";
  const element = node as Element;
  const tag = tagOf(element);
  if (IGNORED.has(tag)) return "";
  switch (tag) {
    case "BR":
      return HARD_BREAK;
    case "IMG": {
      const alt = escapeInline(collapse(element.getAttribute("alt") ?? "")).trim();
      const src = schemeUrl(element.getAttribute("src"), /^https?:\/\//i);
      return src !== null ? `![${alt}](${linkUrl(src)})` : alt;
    }
    case "CODE":
    case "KBD":
    case "SAMP":
    case "TT":
      return inlineCode(element.textContent ?? "");
    case "A": {
      const content = childrenInline(element, style);
      const href = schemeUrl(element.getAttribute("href"), /^(?:https?|mailto):/i);
      return href !== null && content.trim() !== "" ? `[${content.trim()}](${linkUrl(href)})` : content;
    }
  }
  const inner = styleOf(element, style);
  const content = wrapStyled(childrenInline(element, inner), style, inner);
  return BLOCKS.has(tag) ? ` ${content} ` : content;
}

function childrenInline(element: Element, style: TextStyle): string {
  return Array.from(element.childNodes, (child) => inlineOf(child, style)).join("");
}

/** A finished paragraph: its lines trimmed, stray hard breaks dropped, line starts that read as Markdown escaped. */
function finishParagraph(raw: string): string {
  let lines = raw.split("\n").map((line) => line.replace(/[ \t]+/g, " ").trim());
  const empty = (line: string): boolean => line === "" || line === "\\";
  while (lines.length > 0 && empty(lines[0]!)) lines.shift();
  while (lines.length > 0 && empty(lines[lines.length - 1]!)) lines.pop();
  if (lines.length === 0) return "";
  lines[lines.length - 1] = lines[lines.length - 1]!.replace(/\\$/, "");
  lines = lines.filter((line, i) => !(line === "\\" && i > 0 && empty(lines[i - 1]!)));
  return lines
    .map((line) => line.replace(/^([#>+-])(?= |$)/, "\\$1").replace(/^(\d+)([.)])(?= )/, "$1\\$2"))
    .join("\n");
}

function containsBlock(element: Element): boolean {
  return element.querySelector(BLOCK_SELECTOR) !== null;
}

/** The blocks of a container: inline runs gather into paragraphs, block children add their own blocks. */
function containerBlocks(element: Element, style: TextStyle): string[] {
  const blocks: string[] = [];
  let paragraph = "";
  const flush = (): void => {
    const finished = finishParagraph(paragraph);
    if (finished !== "") blocks.push(finished);
    paragraph = "";
  };
  for (const child of Array.from(element.childNodes)) {
    const tag = tagOf(child);
    if (tag !== "" && IGNORED.has(tag)) continue;
    if (BLOCKS.has(tag)) {
      flush();
      blocks.push(...blockOf(child as Element, style));
    } else if (tag !== "" && containsBlock(child as Element)) {
      flush();
      blocks.push(...containerBlocks(child as Element, styleOf(child as Element, style)));
    } else {
      paragraph += inlineOf(child, style);
    }
  }
  flush();
  return blocks;
}

function prefixLines(text: string, first: string, rest: string): string {
  return text
    .split("\n")
    .map((line, i) => (i === 0 ? first + line : line === "" ? "" : rest + line))
    .join("\n");
}

function codeBlock(pre: Element): string {
  const code = (pre.textContent ?? "").replace(/\n$/, "");
  const classes = `${pre.getAttribute("class") ?? ""} ${pre.querySelector("code")?.getAttribute("class") ?? ""}`;
  const language = /(?:^|\s)(?:language|lang)-([\w+#.-]+)/.exec(classes)?.[1] ?? "";
  const longest = Math.max(0, ...(code.match(/`+/g) ?? []).map((run) => run.length));
  const fence = "`".repeat(Math.max(3, longest + 1));
  return `${fence}${language}\n${code}\n${fence}`;
}

function listBlock(list: Element, style: TextStyle): string {
  const ordered = tagOf(list) === "OL";
  const start = Number.parseInt(list.getAttribute("start") ?? "1", 10);
  let number = Number.isFinite(start) ? start : 1;
  const items: string[] = [];
  for (const child of Array.from(list.children)) {
    const tag = tagOf(child);
    if (tag === "UL" || tag === "OL") {
      const nested = listBlock(child, style);
      const width = items.length > 0 ? (ordered ? `${number - 1}. `.length : 2) : 0;
      const indented = prefixLines(nested, " ".repeat(width), " ".repeat(width));
      if (items.length > 0) items[items.length - 1] += `\n${indented}`;
      else items.push(indented);
      continue;
    }
    if (tag !== "LI") continue;
    const marker = ordered ? `${number++}. ` : "- ";
    const box = Array.from(child.querySelectorAll("input[type=checkbox]")).find((input) =>
      input.closest("li") === child
    );
    const task = box ? (box.hasAttribute("checked") ? "[x] " : "[ ] ") : "";
    const body = containerBlocks(child, style).join("\n");
    items.push(prefixLines(body, marker + task, " ".repeat(marker.length)));
  }
  return items.join("\n");
}

function cellText(cell: Element, style: TextStyle): string {
  return collapse(childrenInline(cell, style).split(HARD_BREAK).join(" ")).trim().replace(/\|/g, "\\|");
}

function tableBlocks(table: Element, style: TextStyle): string[] {
  const rows = Array.from(table.querySelectorAll("tr")).filter((row) => row.closest("table") === table);
  const cellsOf = (row: Element): Element[] =>
    Array.from(row.children).filter((cell) => ["TD", "TH"].includes(tagOf(cell)));
  const complex = rows.some((row) =>
    cellsOf(row).some(
      (cell) =>
        Number(cell.getAttribute("rowspan") ?? 1) > 1 ||
        Number(cell.getAttribute("colspan") ?? 1) > 1 ||
        cell.querySelector("table, ul, ol, pre, blockquote") !== null,
    )
  );
  if (complex) {
    return rows
      .map((row) => finishParagraph(cellsOf(row).map((cell) => collapse(childrenInline(cell, style)).trim()).join(" ")))
      .filter((paragraph) => paragraph !== "");
  }
  const grid = rows.map((row) => cellsOf(row).map((cell) => cellText(cell, style)));
  const width = Math.max(0, ...grid.map((row) => row.length));
  if (width === 0) return [];
  const line = (cells: string[]): string =>
    `| ${[...cells, ...Array<string>(width - cells.length).fill("")].join(" | ")} |`;
  const [head, ...body] = grid;
  return [[line(head!), `|${" --- |".repeat(width)}`, ...body.map(line)].join("\n")];
}

function blockOf(element: Element, style: TextStyle): string[] {
  const tag = tagOf(element);
  const heading = /^H([1-6])$/.exec(tag);
  if (heading) {
    const inner = collapse(childrenInline(element, style).split(HARD_BREAK).join(" ")).trim();
    return inner === "" ? [] : [`${"#".repeat(Number(heading[1]))} ${inner}`];
  }
  switch (tag) {
    case "BLOCKQUOTE": {
      const inner = containerBlocks(element, style).join("\n\n");
      return inner === "" ? [] : [inner.split("\n").map((line) => (line === "" ? ">" : `> ${line}`)).join("\n")];
    }
    case "PRE":
      return [codeBlock(element)];
    case "UL":
    case "OL": {
      const list = listBlock(element, style);
      return list === "" ? [] : [list];
    }
    case "HR":
      return ["---"];
    case "TABLE":
      return tableBlocks(element, style);
    default:
      return containerBlocks(element, styleOf(element, style));
  }
}

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

/** Pasted HTML as Markdown; null when it carries no formatting worth keeping (a plain paste does then). */
export function htmlToMarkdown(html: string): string | null {
  const doc = parse(html);
  if (!hasStyling(doc)) return null;
  const text = containerBlocks(doc.body, PLAIN).join("\n\n").replace(/\n{3,}/g, "\n\n").trim();
  return text === "" ? null : text;
}

const PLAIN_REMOVED = "script, style, template, noscript, head, title";
const PLAIN_LINE_ENDS = "p, div, li, h1, h2, h3, h4, h5, h6, tr, pre, blockquote, dt, dd, figcaption";

/** The text of pasted HTML, with its line structure and tabs between table cells. */
export function htmlToPlainText(html: string): string {
  const doc = parse(html);
  for (const element of Array.from(doc.querySelectorAll(PLAIN_REMOVED))) element.remove();
  for (const br of Array.from(doc.body.querySelectorAll("br"))) br.replaceWith("\n");
  for (const cell of Array.from(doc.body.querySelectorAll("td, th"))) {
    const before = cell.previousElementSibling;
    if (before && ["TD", "TH"].includes(tagOf(before))) cell.before("\t");
  }
  for (const element of Array.from(doc.body.querySelectorAll(PLAIN_LINE_ENDS))) element.append("\n");
  return (doc.body.textContent ?? "")
    .replace(/^[ \t]+$/gm, "")
    .replace(/[ \t]*\n[ \t]*\n/g, "\n\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
