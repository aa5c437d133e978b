/**
 * One step of Backspace, Delete or an arrow key goes over one character as the writer sees it: a grapheme
 * cluster (an emoji with its skin tone, a sequence joined by zero-width joiners, a flag, a keycap, a letter
 * with its combining marks). The editor's own steps keep some of these apart on purpose (Backspace takes a
 * skin tone or an accent off the character before it) and miss sequences newer than their tables, so every
 * deletion by a key and every caret step is widened here to the clusters that the platform's segmenter
 * finds. Both the document editors and the grid's cell editor carry this.
 */
import {
  EditorSelection,
  EditorState,
  Transaction,
  type ChangeSpec,
  type Extension,
  type SelectionRange,
  type Text,
  type TransactionSpec,
} from "@codemirror/state";

/** How far around a position the text is searched for a sure boundary before the segmenter reads it. */
const REACH = 1024;

/**
 * The platform's grapheme segmenter, made on first need. The bundle defines the segmenter's usual name
 * away (web/build.mjs), so that the editor's commands make no word segmenter while the page loads; this one
 * is reached by its property and costs nothing until a key needs it.
 */
let segmenter: { segment(text: string): Iterable<{ index: number; segment: string }> } | null | undefined;
function graphemes() {
  if (segmenter === undefined) {
    const Segmenter = typeof Intl === "undefined" ? undefined :
      Reflect.get(Intl, "Segmenter") as
        | (new (locale: undefined, options: { granularity: "grapheme" }) => NonNullable<typeof segmenter>)
        | undefined;
    segmenter = typeof Segmenter === "function" ? new Segmenter(undefined, { granularity: "grapheme" }) : null;
  }
  return segmenter;
}

/**
 * Characters that never join the character beside them into one cluster: letters, digits, punctuation,
 * symbols and spaces, less those that the cluster rules do join (emoji and their modifiers, regional
 * indicators, Hangul jamo and syllables, the few letters that extend or prepend, and spacing vowels written
 * as letters). Between two of them there is always a boundary, so most text needs no segmenter at all.
 */
const PLAIN = /[\p{L}\p{N}\p{P}\p{S}\p{Zs}]/u;
const JOINING =
  /[\p{Extended_Pictographic}\p{Regional_Indicator}\p{Script=Hangul}\u{1F3FB}-\u{1F3FF}\uFF9E\uFF9F\u0E33\u0EB3\u0D4E\u{111C2}\u{111C3}\u{11A3A}\u{11A84}-\u{11A89}\u{11D46}\u{11F02}]/u;

function codePointBefore(text: string, pos: number): string {
  const low = text.charCodeAt(pos - 1);
  if (low >= 0xdc00 && low < 0xe000 && pos >= 2) {
    const high = text.charCodeAt(pos - 2);
    if (high >= 0xd800 && high < 0xdc00) return text.slice(pos - 2, pos);
  }
  return text.slice(pos - 1, pos);
}

function codePointAt(text: string, pos: number): string {
  return String.fromCodePoint(text.codePointAt(pos) ?? 0);
}

function plain(char: string): boolean {
  return PLAIN.test(char) && !JOINING.test(char);
}

/** Whether a boundary between clusters surely lies at pos (0 < pos < length), without the segmenter. */
function sureBoundary(text: string, pos: number): boolean {
  const next = text.charCodeAt(pos);
  if (next >= 0xdc00 && next < 0xe000) {
    const previous = text.charCodeAt(pos - 1);
    if (previous >= 0xd800 && previous < 0xdc00) return false;
  }
  return plain(codePointBefore(text, pos)) && plain(codePointAt(text, pos));
}

/**
 * The cluster that holds pos strictly inside it, as offsets into the line's text; null when pos lies on a
 * boundary. Only the stretch between the nearest sure boundaries on either side is segmented.
 */
export function clusterAround(text: string, pos: number): { from: number; to: number } | null {
  if (pos <= 0 || pos >= text.length || sureBoundary(text, pos)) return null;
  const segments = graphemes();
  if (!segments) {
    const next = text.charCodeAt(pos);
    const split = next >= 0xdc00 && next < 0xe000;
    return split ? { from: pos - 1, to: pos + 1 } : null;
  }
  let start = pos - 1;
  while (start > 0 && pos - start < REACH && !sureBoundary(text, start)) start--;
  let end = pos + 1;
  while (end < text.length && end - pos < REACH && !sureBoundary(text, end)) end++;
  for (const { index, segment } of segments.segment(text.slice(start, end))) {
    const from = start + index;
    const to = from + segment.length;
    if (to <= pos) continue;
    return from < pos ? { from, to } : null;
  }
  return null;
}

/** The nearest cluster boundary at or beyond pos, in the given direction (-1 back, 1 on, 0 the nearer). */
export function clusterEdge(doc: Text, pos: number, direction: -1 | 0 | 1): number {
  const line = doc.lineAt(pos);
  const cluster = clusterAround(line.text, pos - line.from);
  if (!cluster) return pos;
  const from = line.from + cluster.from;
  const to = line.from + cluster.to;
  if (direction < 0) return from;
  if (direction > 0) return to;
  return pos - from <= to - pos ? from : to;
}

/** A deletion by a key: its ranges widened to whole clusters; null when none splits one. */
function wholeDeletion(tr: Transaction): TransactionSpec | null {
  // A key's deletion inserts nothing, so the widened ranges are the whole change.
  let inserts = false;
  tr.changes.iterChanges((_fromA, _toA, _fromB, _toB, inserted) => (inserts ||= inserted.length > 0));
  if (inserts) return null;
  const doc = tr.startState.doc;
  const ranges: { from: number; to: number }[] = [];
  let widened = false;
  tr.changes.iterChangedRanges((fromA, toA) => {
    const from = clusterEdge(doc, fromA, -1);
    const to = clusterEdge(doc, toA, 1);
    if (from !== fromA || to !== toA) widened = true;
    const last = ranges[ranges.length - 1];
    if (last && from <= last.to) last.to = Math.max(last.to, to);
    else ranges.push({ from, to });
  });
  if (!widened) return null;
  const changes = tr.startState.changes(ranges as ChangeSpec[]);
  return {
    changes,
    selection: tr.startState.selection.map(changes),
    effects: tr.effects,
    scrollIntoView: tr.scrollIntoView,
    annotations: carriedAnnotations(tr),
  };
}

function carriedAnnotations(tr: Transaction) {
  const event = tr.annotation(Transaction.userEvent);
  const history = tr.annotation(Transaction.addToHistory);
  return [
    ...(event !== undefined ? [Transaction.userEvent.of(event)] : []),
    ...(history !== undefined ? [Transaction.addToHistory.of(history)] : []),
  ];
}

/** A caret step or a pointer selection: ends that fell inside a cluster move to its edge; null when none did. */
function wholeSelection(tr: Transaction): TransactionSpec | null {
  const selection = tr.selection!;
  const doc = tr.state.doc;
  const before = tr.startState.selection;
  const pointer = tr.isUserEvent("select.pointer");
  let moved = false;
  const ranges = selection.ranges.map((range: SelectionRange, i: number): SelectionRange => {
    const old = before.ranges.length === selection.ranges.length ? before.ranges[i]! : before.main;
    // A key moves on in the direction it went; a press goes to the nearer edge.
    const step = (pos: number, from: number): -1 | 0 | 1 => (pointer ? 0 : pos > from ? 1 : pos < from ? -1 : 0);
    const head = clusterEdge(doc, range.head, step(range.head, old.head));
    const anchor = range.empty ? head : clusterEdge(doc, range.anchor, step(range.anchor, old.anchor));
    if (head === range.head && anchor === range.anchor) return range;
    moved = true;
    return EditorSelection.range(anchor, head, range.goalColumn, range.bidiLevel ?? undefined);
  });
  if (!moved) return null;
  return {
    selection: EditorSelection.create(ranges, selection.mainIndex),
    effects: tr.effects,
    scrollIntoView: tr.scrollIntoView,
    annotations: carriedAnnotations(tr),
  };
}

const KEY_DELETIONS = new Set(["delete.backward", "delete.forward"]);
/** Caret steps by key ("select") and presses; a search's or an agent's selection is taken as it is. */
const CARET_STEPS = new Set(["select", "select.pointer"]);

export const wholeCharacters: Extension = EditorState.transactionFilter.of((tr) => {
  const event = tr.annotation(Transaction.userEvent);
  if (event === undefined) return tr;
  if (tr.docChanged) return KEY_DELETIONS.has(event) ? wholeDeletion(tr) ?? tr : tr;
  if (tr.selection && CARET_STEPS.has(event)) return wholeSelection(tr) ?? tr;
  return tr;
});
