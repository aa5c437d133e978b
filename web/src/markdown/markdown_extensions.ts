/**
 * The Markdown the page reads beyond CommonMark and GFM: front matter, math blocks and inline math,
 * highlights, wiki links and wiki embeds, and the three parser configurations built on them.
 */
import { markdown, commonmarkLanguage } from "@codemirror/lang-markdown";
import type { LanguageSupport } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import type { Input } from "@lezer/common";
import { Tag, tags } from "@lezer/highlight";
import {
  GFM,
  parser as commonmarkParser,
  type BlockContext,
  type InlineContext,
  type Line,
  type MarkdownConfig,
  type MarkdownParser,
} from "@lezer/markdown";
import { CHUNK_SIZE, chunkedMarkdown } from "./markdown_chunks";
import { inlineOverBudget } from "./preview_budget";

/** Style tags of the own nodes that the standard tag set has no name for. */
export const markdownTags = { math: Tag.define(), highlight: Tag.define() };

/** The front matter's closing line is looked for this far into the document, no further. */
export const FRONT_MATTER_SCAN = 200_000;

const OPENER = /^---[ \t]*$/;
const CLOSER = /^(?:---|\.\.\.)[ \t]*$/;

/**
 * Where the front matter of a text ends (after its closing line, without the line break), or null when the
 * text has none: the first line is "---" and a closing line comes within the scan limit.
 */
export function frontMatterEnd(text: string): number | null {
  const firstBreak = text.indexOf("\n");
  if (firstBreak < 0 || !OPENER.test(text.slice(0, firstBreak))) return null;
  const limit = Math.min(text.length, FRONT_MATTER_SCAN);
  for (let start = firstBreak + 1; start < limit;) {
    const lineEnd = text.indexOf("\n", start);
    const end = lineEnd < 0 ? text.length : lineEnd;
    if (CLOSER.test(text.slice(start, end))) return end;
    if (lineEnd < 0) break;
    start = lineEnd + 1;
  }
  return null;
}

/** `frontMatterEnd` of a parser input, reading no more than the scan needs. */
export function frontMatterEndOf(input: Input): number | null {
  if (!input.read(0, Math.min(input.length, 4)).startsWith("---")) return null;
  return frontMatterEnd(input.read(0, Math.min(input.length, FRONT_MATTER_SCAN + 1)));
}

function parseFrontmatter(cx: BlockContext, line: Line): boolean {
  if (cx.lineStart !== 0 || !OPENER.test(line.text)) return false;
  // The block context keeps its input to itself; the closing line must be known before a line is taken.
  const input = (cx as unknown as { input?: Input }).input;
  const end = input ? frontMatterEndOf(input) : null;
  if (end === null) return false;
  const marks = [cx.elt("FrontmatterMark", 0, 3)];
  const contentFrom = line.text.length + 1;
  let contentTo = contentFrom;
  while (cx.nextLine()) {
    if (cx.lineStart + line.text.length >= end) break;
    if (line.text.trim() !== "") contentTo = cx.lineStart + line.text.length;
  }
  if (contentTo > contentFrom) marks.push(cx.elt("FrontmatterContent", contentFrom, contentTo));
  marks.push(cx.elt("FrontmatterMark", cx.lineStart, cx.lineStart + 3));
  cx.nextLine();
  cx.addElement(cx.elt("Frontmatter", 0, end, marks));
  return true;
}

function parseMathBlock(cx: BlockContext, line: Line): boolean {
  const rest = line.text.slice(line.pos);
  if (!rest.startsWith("$$")) return false;
  const start = cx.lineStart + line.pos;
  const closeOnLine = rest.indexOf("$$", 2);
  if (closeOnLine >= 0) {
    if (rest.slice(closeOnLine + 2).trim() !== "") return false;
    const closeAt = start + closeOnLine;
    const end = cx.lineStart + line.text.length;
    cx.nextLine();
    cx.addElement(
      cx.elt("MathBlock", start, end, [cx.elt("MathMark", start, start + 2), cx.elt("MathMark", closeAt, closeAt + 2)]),
    );
    return true;
  }
  const marks = [cx.elt("MathMark", start, start + 2)];
  let end = cx.lineStart + line.text.length;
  while (cx.nextLine()) {
    end = cx.lineStart + line.text.length;
    const close = line.text.indexOf("$$");
    if (close >= 0) {
      marks.push(cx.elt("MathMark", cx.lineStart + close, cx.lineStart + close + 2));
      cx.nextLine();
      break;
    }
  }
  cx.addElement(cx.elt("MathBlock", start, end, marks));
  return true;
}

const DOLLAR = 36;
const BACKSLASH = 92;

function blankOrEnd(code: number): boolean {
  return code === 32 || code === 9 || code === 10 || code === -1;
}

/**
 * Per block, where a look for the closing mark of each form (single, display) first found none: one begun
 * later finds none either, as the marks it may close at and the backslashes it skips are the same from
 * there on. Without this, a line of many unclosed "$" was read to its end once for each of them.
 */
const unclosedFrom = new WeakMap<InlineContext, [single: number, display: number]>();

function parseInlineMath(cx: InlineContext, next: number, pos: number): number {
  if (next !== DOLLAR) return -1;
  const display = cx.char(pos + 1) === DOLLAR;
  const open = pos + (display ? 2 : 1);
  const first = cx.char(open);
  if (first === DOLLAR || blankOrEnd(first)) return -1;
  const unclosed = unclosedFrom.get(cx);
  if (unclosed && open >= unclosed[display ? 1 : 0]) return -1;
  for (let i = open; i < cx.end; i++) {
    const code = cx.char(i);
    if (code === BACKSLASH) {
      i++;
      continue;
    }
    if (code !== DOLLAR) continue;
    if (display) {
      if (cx.char(i + 1) !== DOLLAR) continue;
    } else {
      const before = cx.char(i - 1);
      const after = cx.char(i + 1);
      if (before === 32 || before === 9 || (after >= 48 && after <= 57)) continue;
    }
    const end = i + (display ? 2 : 1);
    return cx.addElement(cx.elt("InlineMath", pos, end, [cx.elt("MathMark", pos, open), cx.elt("MathMark", i, end)]));
  }
  const marks = unclosed ?? [cx.end, cx.end];
  marks[display ? 1 : 0] = open;
  unclosedFrom.set(cx, marks);
  return -1;
}

const HighlightDelimiter = { resolve: "Highlight", mark: "HighlightMark" };
const PUNCTUATION = /[\p{P}\p{S}]/u;
const EQUALS = 61;

function parseHighlight(cx: InlineContext, next: number, pos: number): number {
  if (next !== EQUALS || cx.char(pos + 1) !== EQUALS || cx.char(pos + 2) === EQUALS || cx.char(pos - 1) === EQUALS)
    return -1;
  const before = cx.slice(pos - 1, pos);
  const after = cx.slice(pos + 2, pos + 3);
  const spaceBefore = before === "" || /\s/.test(before);
  const spaceAfter = after === "" || /\s/.test(after);
  const punctBefore = PUNCTUATION.test(before);
  const punctAfter = PUNCTUATION.test(after);
  return cx.addDelimiter(
    HighlightDelimiter,
    pos,
    pos + 2,
    !spaceAfter && (!punctAfter || spaceBefore || punctBefore),
    !spaceBefore && (!punctBefore || spaceAfter || punctAfter),
  );
}

const BRACKET_OPEN = 91;
const BRACKET_CLOSE = 93;

function parseWikilink(cx: InlineContext, next: number, pos: number): number {
  const embed = next === 33;
  const open = embed ? pos + 1 : pos;
  if ((!embed && next !== BRACKET_OPEN) || cx.char(open) !== BRACKET_OPEN || cx.char(open + 1) !== BRACKET_OPEN)
    return -1;
  const inner = open + 2;
  for (let i = inner; i < cx.end; i++) {
    const code = cx.char(i);
    if (code === 10 || code === BRACKET_OPEN) return -1;
    if (code !== BRACKET_CLOSE) continue;
    if (i === inner || cx.char(i + 1) !== BRACKET_CLOSE) return -1;
    const marks = [cx.elt("WikilinkMark", open, inner), cx.elt("WikilinkMark", i, i + 2)];
    return cx.addElement(cx.elt(embed ? "WikiEmbed" : "Wikilink", pos, i + 2, marks));
  }
  return -1;
}

/**
 * Reads a block whose inline text is past what its parse takes in time as plain text: asked first at the
 * block's first character, it takes the whole text when the block is over the bound, and nothing ever after.
 */
function parseInlineBudget(cx: InlineContext, _next: number, pos: number): number {
  if (pos !== cx.offset) return -1;
  return inlineOverBudget(cx.text) ? cx.end : -1;
}

/** The most closing parentheses a web address may hold before it is read as plain text. */
const MAX_URL_PARENS = 64;
const URL_STARTS = ["www.", "http://", "https://"];

/**
 * Reads a web address with more closing parentheses than any real one as plain text: the parser's own
 * autolink counts the parentheses of the whole address again for each one it takes off its end, which grew
 * with the square of their number (a few thousand held the page for a second).
 */
function parseAutolinkBound(cx: InlineContext, next: number, pos: number): number {
  if (next !== 119 /* w */ && next !== 104 /* h */) return -1;
  const at = pos - cx.offset;
  if (at > 0 && /\w/.test(cx.text[at - 1]!)) return -1;
  if (!URL_STARTS.some((start) => cx.text.startsWith(start, at))) return -1;
  const run = parensToRunEnd(cx, at);
  return run.parens > MAX_URL_PARENS ? cx.offset + run.to : -1;
}

/**
 * The closing parentheses from `at` to the end of its run of non-blanks (as the address may reach). Later
 * starts in the same run take the count of the one before less what lies between them, so that a run with
 * many starts of addresses is read once.
 */
const lastRun = new WeakMap<InlineContext, { from: number; to: number; parens: number }>();

function parensToRunEnd(cx: InlineContext, at: number): { to: number; parens: number } {
  const text = cx.text;
  const known = lastRun.get(cx);
  if (known && at >= known.from && at < known.to) {
    for (let i = known.from; i < at; i++) if (text.charCodeAt(i) === 41) known.parens--;
    known.from = at;
    return known;
  }
  let parens = 0;
  let end = at;
  for (; end < text.length; end++) {
    const code = text.charCodeAt(end);
    if (code === 32 || code === 9 || code === 10 || code === 60 /* < */) break;
    if (code === 41 /* ) */) parens++;
  }
  const run = { from: at, to: end, parens };
  lastRun.set(cx, run);
  return run;
}

/**
 * Takes a run of blanks as plain text, unless it ends its line (a hard break, which the parser's own rule
 * takes): that rule reads the run on from each of its blanks, which grew with the square of its length.
 */
function parseBlankRun(cx: InlineContext, next: number, pos: number): number {
  if (next !== 32) return -1;
  let end = pos + 1;
  while (cx.char(end) === 32) end++;
  if (cx.char(end) === 10 && end >= pos + 2) return -1;
  return end;
}

/** The page's own syntax, as one extension of the Markdown parser. */
export const mirelpadSyntax: MarkdownConfig = {
  defineNodes: [
    { name: "Frontmatter", block: true },
    { name: "FrontmatterMark", style: tags.processingInstruction },
    { name: "FrontmatterContent", style: tags.monospace },
    { name: "MathBlock", block: true, style: markdownTags.math },
    { name: "MathMark", style: tags.processingInstruction },
    { name: "InlineMath", style: markdownTags.math },
    { name: "Highlight", style: markdownTags.highlight },
    { name: "HighlightMark", style: tags.processingInstruction },
    { name: "Wikilink", style: tags.link },
    { name: "WikiEmbed", style: tags.link },
    { name: "WikilinkMark", style: tags.processingInstruction },
  ],
  parseBlock: [
    { name: "Frontmatter", parse: parseFrontmatter, before: "HorizontalRule" },
    {
      name: "MathBlock",
      parse: parseMathBlock,
      endLeaf: (_cx, line) => line.text.slice(line.pos).startsWith("$$"),
      before: "FencedCode",
    },
  ],
  parseInline: [
    { name: "InlineBudget", parse: parseInlineBudget, before: "Escape" },
    { name: "AutolinkBound", parse: parseAutolinkBound, before: "Escape" },
    { name: "BlankRun", parse: parseBlankRun, before: "Escape" },
    { name: "InlineMath", parse: parseInlineMath, before: "Emphasis" },
    { name: "Highlight", parse: parseHighlight, after: "Emphasis" },
    { name: "Wikilink", parse: parseWikilink, before: "Link" },
  ],
};

/** What the brackets of a wiki link say. */
export interface WikiTarget {
  target: string;
  display: string;
  file: string;
  heading: string;
}

export function wikiTarget(inner: string): WikiTarget {
  const bar = inner.indexOf("|");
  const target = (bar < 0 ? inner : inner.slice(0, bar)).trim();
  const written = bar < 0 ? "" : inner.slice(bar + 1).trim();
  const hash = target.indexOf("#");
  const file = hash < 0 ? target : target.slice(0, hash);
  const heading = hash < 0 ? "" : target.slice(hash + 1).replace(/^\^/, "");
  const display = written || (file && heading ? `${file} > ${heading}` : file || heading);
  return { target, display, file, heading };
}

/** The inner text of a `Wikilink` or `WikiEmbed` node's source. */
export function wikiInner(source: string): string {
  const open = source.indexOf("[[");
  return source.slice(open + 2, source.endsWith("]]") ? -2 : undefined);
}

/** The parser for text processing: outline texts, the HTML serializer, cell rendering. */
export const markdownParser: MarkdownParser = commonmarkParser.configure([GFM, mirelpadSyntax]);

let documentLanguage: LanguageSupport | null = null;

/** The document language with chunks of the given size (tests use small ones). */
export function chunkedDocumentLanguage(chunkSize = CHUNK_SIZE): LanguageSupport {
  return chunkedMarkdown(
    markdown({ base: commonmarkLanguage, codeLanguages: languages, extensions: [GFM, mirelpadSyntax] }),
    chunkSize,
    { names: ["Frontmatter"], end: frontMatterEndOf },
  );
}

/** The language of Markdown documents, parsing in chunks; built once for every view. */
export function markdownLanguage(): LanguageSupport {
  documentLanguage ??= chunkedDocumentLanguage();
  return documentLanguage;
}

const CELL_REMOVED = [
  "Table", "Frontmatter", "MathBlock", "SetextHeading", "ATXHeading", "Blockquote", "BulletList", "OrderedList",
  "FencedCode", "IndentedCode", "HorizontalRule", "HTMLBlock", "LinkReference",
];

let cellLanguage: LanguageSupport | null = null;

/** The language of a table cell's editor: inline syntax only, no keymap. */
export function inlineMarkdownLanguage(): LanguageSupport {
  cellLanguage ??= markdown({
    base: commonmarkLanguage,
    extensions: [GFM, mirelpadSyntax, { remove: CELL_REMOVED }],
    addKeymap: false,
  });
  return cellLanguage;
}
