/**
 * The formatting commands of a Markdown document: inline styles, block types, clear formatting and links.
 * Each is a pure function of the editor state that gives the transaction to dispatch, or null when there
 * is nothing to change, so the menus, the keymap and the format bar all run the same edits.
 */
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { EditorSelection, type ChangeSpec, type EditorState, type TransactionSpec } from "@codemirror/state";
import type { SyntaxNode, Tree } from "@lezer/common";

export type InlineStyle = "bold" | "italic" | "strikethrough" | "highlight" | "inlineCode";
export type HeadingType = "heading1" | "heading2" | "heading3" | "heading4" | "heading5" | "heading6";
export type BlockType = HeadingType | "normalText" | "bulletList" | "numberedList" | "taskList" | "quote";

interface StyleSyntax {
  mark: string;
  node: string;
  markNode: string;
}

export const INLINE_STYLES: Readonly<Record<InlineStyle, StyleSyntax>> = {
  bold: { mark: "**", node: "StrongEmphasis", markNode: "EmphasisMark" },
  italic: { mark: "*", node: "Emphasis", markNode: "EmphasisMark" },
  strikethrough: { mark: "~~", node: "Strikethrough", markNode: "StrikethroughMark" },
  highlight: { mark: "==", node: "Highlight", markNode: "HighlightMark" },
  inlineCode: { mark: "`", node: "InlineCode", markNode: "CodeMark" },
};

export const BLOCK_TYPES: readonly BlockType[] = [
  "heading1", "heading2", "heading3", "heading4", "heading5", "heading6", "normalText", "bulletList",
  "numberedList", "taskList", "quote",
];

export function isInlineStyle(action: string): action is InlineStyle {
  return Object.prototype.hasOwnProperty.call(INLINE_STYLES, action);
}

export function isBlockType(action: string): action is BlockType {
  return (BLOCK_TYPES as readonly string[]).includes(action);
}

const FORMAT_EVENT = "input.format";
/** How long a command may parse to see the whole document before it works with what is parsed. */
const COMMAND_PARSE_MS = 500;

/** How long asking whether a style is active (the format bar, on every selection change) may parse. */
const QUERY_PARSE_MS = 20;

function commandTree(state: EditorState): Tree {
  return ensureSyntaxTree(state, state.doc.length, COMMAND_PARSE_MS) ?? syntaxTree(state);
}

/** The tree up to the selection's end: enough to tell a style, without parsing a long document to its end. */
function queryTree(state: EditorState): Tree {
  return ensureSyntaxTree(state, state.selection.main.to, QUERY_PARSE_MS) ?? syntaxTree(state);
}

interface Range {
  from: number;
  to: number;
}

/** The nodes of a kind that overlap a range (for an empty range: that contain it). */
function nodesOf(tree: Tree, name: string, from: number, to: number): SyntaxNode[] {
  const found: SyntaxNode[] = [];
  tree.iterate({
    from,
    to,
    enter: (ref) => {
      if (ref.name !== name) return;
      const overlaps = from === to ? ref.from <= from && ref.to >= to : ref.from < to && ref.to > from;
      if (overlaps) found.push(ref.node);
    },
  });
  return found;
}

/** A node's opening and closing marks: its first and last mark child, or none with fewer than two. */
function marksOf(node: SyntaxNode, markNode: string): Range[] {
  const marks = node.getChildren(markNode);
  if (marks.length < 2) return [];
  const first = marks[0]!;
  const last = marks[marks.length - 1]!;
  return [{ from: first.from, to: first.to }, { from: last.from, to: last.to }];
}

function removeMarks(nodes: readonly SyntaxNode[], markNode: (node: SyntaxNode) => string): ChangeSpec[] {
  const seen = new Set<number>();
  const changes: ChangeSpec[] = [];
  for (const node of nodes) {
    for (const mark of marksOf(node, markNode(node))) {
      if (seen.has(mark.from)) continue;
      seen.add(mark.from);
      changes.push({ from: mark.from, to: mark.to });
    }
  }
  return changes;
}

/** The range cut into one piece per line, each trimmed of white space; empty pieces are dropped. */
function segmentsOf(state: EditorState, from: number, to: number): Range[] {
  const segments: Range[] = [];
  for (let pos = from; pos <= to;) {
    const line = state.doc.lineAt(pos);
    const start = Math.max(from, line.from);
    const end = Math.min(to, line.to);
    const piece = state.doc.sliceString(start, end);
    const lead = piece.length - piece.trimStart().length;
    const trail = piece.length - piece.trimEnd().length;
    if (start + lead < end - trail) segments.push({ from: start + lead, to: end - trail });
    pos = line.to + 1;
  }
  return segments;
}

function coveredBy(segment: Range, nodes: readonly SyntaxNode[]): boolean {
  let reach = segment.from;
  for (const node of [...nodes].sort((a, b) => a.from - b.from)) {
    if (node.from > reach) break;
    reach = Math.max(reach, node.to);
  }
  return reach >= segment.to;
}

/** The innermost node of the style that holds the position strictly inside it. */
function nodeAround(tree: Tree, name: string, pos: number): SyntaxNode | null {
  const inside = nodesOf(tree, name, pos, pos).filter((node) => node.from < pos && pos < node.to);
  return inside.sort((a, b) => a.to - a.from - (b.to - b.from))[0] ?? null;
}

interface StyleTarget {
  tree: Tree;
  style: StyleSyntax;
  range: Range;
  /** The cursor a word was taken around, when the selection was empty. */
  cursor: number | null;
  segments: Range[];
  overlapping: SyntaxNode[][];
}

function styleTarget(state: EditorState, styleName: InlineStyle, range: Range, cursor: number | null,
  tree = commandTree(state)): StyleTarget {
  const style = INLINE_STYLES[styleName];
  const segments = segmentsOf(state, range.from, range.to);
  const overlapping = segments.map((segment) => nodesOf(tree, style.node, segment.from, segment.to));
  return { tree, style, range, cursor, segments, overlapping };
}

function fullyCovered(target: StyleTarget): boolean {
  return target.segments.length > 0 &&
    target.segments.every((segment, i) => coveredBy(segment, target.overlapping[i]!));
}

export function toggleInlineStyle(state: EditorState, styleName: InlineStyle): TransactionSpec | null {
  const style = INLINE_STYLES[styleName];
  const main = state.selection.main;
  let range: Range = { from: main.from, to: main.to };
  let cursor: number | null = null;
  if (main.empty) {
    const tree = commandTree(state);
    const around = nodeAround(tree, style.node, main.head);
    if (around) {
      const changes = state.changes(removeMarks([around], () => style.markNode));
      return { changes, selection: { anchor: changes.mapPos(main.head, -1) }, userEvent: FORMAT_EVENT };
    }
    const word = state.wordAt(main.head);
    if (!word) {
      return {
        changes: { from: main.head, insert: style.mark + style.mark },
        selection: { anchor: main.head + style.mark.length },
        userEvent: FORMAT_EVENT,
      };
    }
    range = { from: word.from, to: word.to };
    cursor = main.head;
  }
  const target = styleTarget(state, styleName, range, cursor);
  if (target.segments.length === 0) return null;
  const all = target.overlapping.flat();
  if (fullyCovered(target)) {
    const changes = state.changes(removeMarks(all, () => style.markNode));
    const selection = cursor !== null
      ? EditorSelection.cursor(changes.mapPos(cursor, -1))
      : EditorSelection.range(changes.mapPos(range.from, 1),
        Math.max(changes.mapPos(range.from, 1), changes.mapPos(range.to, -1)));
    return { changes, selection, userEvent: FORMAT_EVENT };
  }
  const specs: ChangeSpec[] = [];
  const wrapped: Range[] = [];
  target.segments.forEach((segment, i) => {
    const nodes = target.overlapping[i]!;
    const from = Math.min(segment.from, ...nodes.map((node) => node.from));
    const to = Math.max(segment.to, ...nodes.map((node) => node.to));
    specs.push(...removeMarks(nodes, () => style.markNode));
    specs.push({ from, insert: style.mark }, { from: to, insert: style.mark });
    wrapped.push({ from, to });
  });
  const changes = state.changes(specs);
  const start = changes.mapPos(wrapped[0]!.from, 1);
  const end = changes.mapPos(wrapped[wrapped.length - 1]!.to, -1);
  const selection = cursor !== null ? EditorSelection.cursor(Math.min(end, cursor + style.mark.length))
    : EditorSelection.range(start, end);
  return { changes, selection, userEvent: FORMAT_EVENT };
}

export function inlineStyleActive(state: EditorState, styleName: InlineStyle): boolean {
  const main = state.selection.main;
  const tree = queryTree(state);
  if (main.empty) return nodeAround(tree, INLINE_STYLES[styleName].node, main.head) !== null;
  return fullyCovered(styleTarget(state, styleName, { from: main.from, to: main.to }, null, tree));
}

export function clearFormatting(state: EditorState): TransactionSpec | null {
  const main = state.selection.main;
  const word = main.empty ? state.wordAt(main.head) : null;
  const range = word ?? main;
  const tree = commandTree(state);
  const styles = Object.values(INLINE_STYLES);
  const nodes = styles.flatMap((style) => nodesOf(tree, style.node, range.from, range.to));
  const markOf = (node: SyntaxNode): string => styles.find((style) => style.node === node.name)!.markNode;
  const removals = removeMarks(nodes, markOf);
  if (removals.length === 0) return null;
  const changes = state.changes(removals);
  return { changes, selection: state.selection.map(changes), userEvent: FORMAT_EVENT };
}

/** The prefix of a line as the block commands read it. */
export interface LinePrefix {
  quote: string;
  indent: string;
  heading: number;
  headingMarks: string;
  list: "bullet" | "numbered" | null;
  listMarker: string;
  task: " " | "x" | null;
  taskBox: string;
  length: number;
}

export function parseLinePrefix(line: string): LinePrefix {
  const quote = /^(?:[ \t]*>[ \t]?)+/.exec(line)?.[0] ?? "";
  let rest = line.slice(quote.length);
  const indent = /^[ \t]*/.exec(rest)![0];
  rest = rest.slice(indent.length);
  const headingMatch = /^(#{1,6})[ \t]+/.exec(rest);
  const heading = headingMatch ? headingMatch[1]!.length : 0;
  const headingMarks = headingMatch?.[0] ?? "";
  rest = rest.slice(headingMarks.length);
  let list: LinePrefix["list"] = null;
  let listMarker = "";
  let task: LinePrefix["task"] = null;
  let taskBox = "";
  if (heading === 0) {
    const marker = /^(?:([-*+])|\d{1,9}[.)])[ \t]+/.exec(rest);
    if (marker) {
      list = marker[1] ? "bullet" : "numbered";
      listMarker = marker[0];
      rest = rest.slice(listMarker.length);
      const box = /^\[([ xX])\](?:[ \t]+|$)/.exec(rest);
      if (box) {
        task = box[1] === " " ? " " : "x";
        taskBox = box[0];
      }
    }
  }
  const length = quote.length + indent.length + headingMarks.length + listMarker.length + taskBox.length;
  return { quote, indent, heading, headingMarks, list, listMarker, task, taskBox, length };
}

interface BlockLine {
  from: number;
  text: string;
  prefix: LinePrefix;
}

function blockLines(state: EditorState): BlockLine[] {
  const main = state.selection.main;
  const first = state.doc.lineAt(main.from);
  let last = state.doc.lineAt(main.to);
  if (!main.empty && main.to === last.from && last.number > first.number) last = state.doc.line(last.number - 1);
  const lines: BlockLine[] = [];
  for (let n = first.number; n <= last.number; n++) {
    const line = state.doc.line(n);
    if (last.number > first.number && line.text.trim() === "") continue;
    lines.push({ from: line.from, text: line.text, prefix: parseLinePrefix(line.text) });
  }
  return lines;
}

function headingOf(type: BlockType): number {
  return type.startsWith("heading") ? Number(type.slice(7)) : 0;
}

function isOfType(prefix: LinePrefix, type: BlockType): boolean {
  switch (type) {
    case "bulletList":
      return prefix.list === "bullet" && prefix.task === null;
    case "numberedList":
      return prefix.list === "numbered";
    case "taskList":
      return prefix.task !== null;
    case "quote":
      return prefix.quote !== "";
    case "normalText":
      return prefix.heading === 0 && prefix.list === null && prefix.quote === "";
    default:
      return prefix.heading === headingOf(type);
  }
}

function keptListMarker(prefix: LinePrefix): string {
  if (prefix.list === null) return "";
  const marker = prefix.list === "bullet" ? "- " : "1. ";
  return prefix.task === null ? marker : `${marker}[${prefix.task}] `;
}

function removedPrefix(prefix: LinePrefix, type: BlockType): string {
  if (type !== "quote") return prefix.quote + prefix.indent;
  const quote = prefix.quote.replace(/^([ \t]*)>[ \t]?/, "$1");
  return quote + prefix.indent + prefix.headingMarks + prefix.listMarker + prefix.taskBox;
}

function addedPrefix(prefix: LinePrefix, type: BlockType, index: number): string {
  const { quote, indent } = prefix;
  switch (type) {
    case "normalText":
      return "";
    case "quote":
      return `> ${quote}${indent}${prefix.headingMarks}${keptListMarker(prefix)}`;
    case "bulletList":
      return `${quote}${indent}- `;
    case "numberedList":
      return `${quote}${indent}${index + 1}. `;
    case "taskList":
      return `${quote}${indent}- [${prefix.task ?? " "}] `;
    default:
      return `${quote}${"#".repeat(headingOf(type))} `;
  }
}

export function setBlockType(state: EditorState, type: BlockType): TransactionSpec | null {
  const lines = blockLines(state);
  if (lines.length === 0) return null;
  const remove = type !== "normalText" && lines.every((line) => isOfType(line.prefix, type));
  const changes: ChangeSpec[] = [];
  lines.forEach((line, index) => {
    const next = remove ? removedPrefix(line.prefix, type) : addedPrefix(line.prefix, type, index);
    const old = line.text.slice(0, line.prefix.length);
    if (next !== old) changes.push({ from: line.from, to: line.from + line.prefix.length, insert: next });
  });
  if (changes.length === 0) return null;
  const set = state.changes(changes);
  return { changes: set, selection: state.selection.map(set, 1), userEvent: FORMAT_EVENT };
}

export function blockTypeActive(state: EditorState, type: BlockType): boolean {
  const lines = blockLines(state);
  return lines.length > 0 && lines.every((line) => isOfType(line.prefix, type));
}

/** The heading level all selected lines share (0 for normal text), or null when they differ. */
export function headingLevel(state: EditorState): number | null {
  const levels = new Set(blockLines(state).map((line) => line.prefix.heading));
  return levels.size === 1 ? [...levels][0]! : null;
}

/** A Markdown link that holds the whole selection. */
export interface LinkAtSelection {
  from: number;
  to: number;
  text: string;
  url: string;
}

export function findLink(state: EditorState): LinkAtSelection | null {
  const main = state.selection.main;
  const tree = commandTree(state);
  for (const side of [1, -1] as const) {
    for (let node: SyntaxNode | null = tree.resolveInner(main.from, side); node; node = node.parent) {
      if (node.name !== "Link" || node.from > main.from || node.to < main.to) continue;
      const marks = node.getChildren("LinkMark");
      const url = node.getChild("URL");
      if (marks.length < 2 || !url) continue;
      return {
        from: node.from,
        to: node.to,
        text: state.doc.sliceString(marks[0]!.to, marks[1]!.from),
        url: state.doc.sliceString(url.from, url.to),
      };
    }
  }
  return null;
}

/** Brackets in a link's text get a backslash, unless one already escapes them. */
function escapeLinkText(text: string): string {
  return text.replace(/(\\*)([[\]])/g,
    (_all, slashes: string, bracket: string) =>
      slashes.length % 2 === 1 ? slashes + bracket : `${slashes}\\${bracket}`);
}

function linkUrl(url: string): string {
  const trimmed = url.trim();
  const wrapped = trimmed.startsWith("<") && trimmed.endsWith(">");
  return /[\s()]/.test(trimmed) && !wrapped ? `<${trimmed}>` : trimmed;
}

export function linkMarkdown(state: EditorState, text: string, url: string,
  link: LinkAtSelection | null): TransactionSpec {
  const range = link ?? state.selection.main;
  const shown = text.trim() === "" ? url.trim() : text;
  const insert = `[${escapeLinkText(shown)}](${linkUrl(url)})`;
  return {
    changes: { from: range.from, to: range.to, insert },
    selection: { anchor: range.from + insert.length },
    userEvent: FORMAT_EVENT,
  };
}

export function removeLink(_state: EditorState, link: LinkAtSelection): TransactionSpec {
  return {
    changes: { from: link.from, to: link.to, insert: link.text },
    selection: { anchor: link.from, head: link.from + link.text.length },
    userEvent: FORMAT_EVENT,
  };
}
