/**
 * The headings of a Markdown document as one list, and how a wanted heading or anchor is found in it. The
 * document view scrolls to headings with it and the agents' "outline" and "scrollTo" read it.
 */
import { ensureSyntaxTree, language, syntaxTree } from "@codemirror/language";
import type { EditorState } from "@codemirror/state";
import { Tree, type SyntaxNode } from "@lezer/common";
import { sectionsAround } from "../markdown/count_sections";
import { ChunkedMarkdownParser } from "../markdown/markdown_chunks";

export const OUTLINE_PARSE_MS = 500;

export interface HeadingEntry {
  level: number;
  text: string;
  line: number;
}

const ENTERED = new Set(["Document", "Blockquote", "ListItem", "BulletList", "OrderedList"]);

function headingOf(state: EditorState, node: SyntaxNode): HeadingEntry | null {
  const atx = /^ATXHeading([1-6])$/.exec(node.name);
  const setext = /^SetextHeading([12])$/.exec(node.name);
  if (!atx && !setext) return null;
  const source = state.doc.sliceString(node.from, node.to);
  const text = atx
    ? source.replace(/^[ \t]*#{1,6}[ \t]*/, "").replace(/[ \t]*#*[ \t]*$/, "")
    : (source.split("\n", 1)[0] ?? "");
  return { level: Number((atx ?? setext)![1]), text: text.trim(), line: state.doc.lineAt(node.from).number };
}

/** The headings of a Markdown document's state, in document order. */
export function outline(state: EditorState): HeadingEntry[] {
  return headingsOf(state, parsedTree(state), 0, state.doc.length);
}

function parsedTree(state: EditorState, budget = OUTLINE_PARSE_MS): Tree {
  return ensureSyntaxTree(state, state.doc.length, budget) ?? syntaxTree(state);
}

/** The headings of the top-level blocks of a tree that start in [from, to). */
function headingsOf(state: EditorState, tree: Tree, from: number, to: number): HeadingEntry[] {
  const headings: HeadingEntry[] = [];
  const walk = (node: SyntaxNode, top: boolean): void => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (top && (child.from < from || child.from >= to)) continue;
      const heading = headingOf(state, child);
      if (heading) headings.push(heading);
      else if (ENTERED.has(child.name)) walk(child, false);
    }
  };
  walk(tree.topNode, true);
  return headings;
}

/** How many sections past the parsed part that hold the wanted text are parsed on their own, at most. */
const SECTIONS_LOOKED_AT = 64;

/**
 * The heading a wanted text names (as `findHeading` finds it), past the part of a long note that the
 * background parse has reached too. Soon after a long note opened its tree ends megabytes before its end, and
 * a heading there was not found. Past the last section start the tree holds, the sections that hold the
 * wanted text are parsed on their own (no block reaches across a section's start, so each reads as in the
 * whole text): a heading that names the text holds it, so no other section can hold one. So the parse is
 * given no time of its own here (`budget`, ms): the jump waits for none.
 */
export function headingNamed(state: EditorState, wanted: string, budget = 0): HeadingEntry | null {
  const tree = parsedTree(state, budget);
  const { doc } = state;
  const parser = state.facet(language)?.parser;
  if (tree.length >= doc.length || !(parser instanceof ChunkedMarkdownParser))
    return findHeading(headingsOf(state, tree, 0, doc.length), wanted);
  const cut = sectionsAround(doc, tree.length, tree.length).from;
  const headings = headingsOf(state, tree, 0, cut);
  const rest = doc.sliceString(cut).toLowerCase();
  const text = wanted.trim().replace(/^#+[ \t]*/, "").toLowerCase();
  let known = cut;
  let parsedTo = cut;
  for (let found = text ? rest.indexOf(text) : -1, looked = 0; found >= 0 && looked < SECTIONS_LOOKED_AT; looked++) {
    const at = cut + found;
    const span = sectionsAround(doc, Math.max(at, parsedTo), at + text.length, known);
    const own = parser.parseSection(doc.sliceString(span.from, span.to), span.from);
    const placed = new Tree(own.type, own.children, own.positions.map((pos) => pos + span.from), doc.length);
    headings.push(...headingsOf(state, placed, Math.max(span.from, parsedTo), span.to));
    known = span.from;
    parsedTo = span.to;
    found = rest.indexOf(text, span.to - cut);
  }
  return findHeading(headings, wanted);
}

/** The anchor name of a heading: lower case, blanks as hyphens, punctuation other than "-" and "_" dropped. */
export function headingSlug(text: string): string {
  return text.trim().toLowerCase().replace(/[^\p{L}\p{N}\s_-]/gu, "").replace(/\s/g, "-");
}

/** The heading a wanted text names: exact, then ignoring case, then the first that contains it. */
export function findHeading(headings: readonly HeadingEntry[], wanted: string): HeadingEntry | null {
  const text = wanted.trim().replace(/^#+[ \t]*/, "");
  const lower = text.toLowerCase();
  return (
    headings.find((heading) => heading.text === text) ??
      headings.find((heading) => heading.text.toLowerCase() === lower) ??
      headings.find((heading) => heading.text.toLowerCase().includes(lower)) ??
      null
  );
}
