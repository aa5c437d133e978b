/**
 * The headings of a Markdown document as one list, and how a wanted heading or anchor is found in it. The
 * document view scrolls to headings with it and the agents' "outline" and "scrollTo" read it.
 */
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { EditorState } from "@codemirror/state";
import type { SyntaxNode } from "@lezer/common";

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
  const tree = ensureSyntaxTree(state, state.doc.length, OUTLINE_PARSE_MS) ?? syntaxTree(state);
  const headings: HeadingEntry[] = [];
  const walk = (node: SyntaxNode): void => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      const heading = headingOf(state, child);
      if (heading) headings.push(heading);
      else if (ENTERED.has(child.name)) walk(child);
    }
  };
  walk(tree.topNode);
  return headings;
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
