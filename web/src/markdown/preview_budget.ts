/**
 * What the live preview can render in time. The Markdown parser reads one line, and the inline text of one
 * block, in a single step that cannot yield, and some of that work grows faster than the text: a line that
 * opens thousands of quotes or list items, is indented as deep, or holds thousands of brackets and emphasis marks, held the page
 * for minutes. A line past these bounds is one the preview does not take on: the parser reads it as blank
 * (which costs nothing), and the document shows the whole note as source until no such line is left.
 *
 * Each bound looks at one line alone, so whether a line is within them never depends on other text: a tree
 * parsed with a line blanked stays right for as long as that line is unchanged.
 */
import type { Extension, Text } from "@codemirror/state";
import { ViewPlugin, type ViewUpdate } from "@codemirror/view";

/** The most quotes and list items one line may open. Real notes stay far below; past it the cost climbs. */
export const MAX_NESTING = 32;
/** The deepest indent, in columns: lists nest by indent too, and each level costs every line below it. */
export const MAX_INDENT = 128;
/** The most brackets and emphasis marks one line may hold: resolving them grows with their square. */
export const MAX_MARKS = 10_000;
/**
 * The longest line, and the longest inline text of one block: a single step of the parse reads it whole, at
 * about a millisecond per two thousand characters on a busy machine, so this holds that step near 150 ms.
 */
export const MAX_LINE = 250_000;
/** The most cells a table's row may have: the grid lays out every column of the rows it shows. */
export const MAX_CELLS = 128;
/**
 * The longest row of a table: the engine lays out a cell's text in one step that cannot yield, and a cell of a
 * few hundred thousand characters held the page for seconds. A line of a note counts as a row when it holds a
 * cell separator.
 */
export const MAX_ROW = 20_000;
/**
 * The most work one block's inline parse may take in marks that read on to the block's end ("<", a
 * backtick, a link's "](") times its length: a tag, code span or address that is never closed is looked for
 * up to there.
 */
export const MAX_INLINE_WORK = 200_000_000;

/** Whether a line is past what the preview renders in time. Each count is taken only where the line is long enough to pass it. */
export function lineOverBudget(line: string): boolean {
  if (line.length > MAX_LINE) return true;
  if (line.length > MAX_NESTING && nestingOf(line) > MAX_NESTING) return true;
  if (line.length > MAX_INDENT / 4 && indentOf(line) > MAX_INDENT) return true;
  if (line.length > MAX_CELLS && pipesOf(line) > MAX_CELLS) return true;
  if (line.length > MAX_ROW && line.includes("|")) return true;
  return line.length > MAX_MARKS && marksOf(line) > MAX_MARKS;
}

/**
 * Whether the inline text of one block is past what its parse takes in time: a paragraph of many lines,
 * each within the bounds, can still hold a hundred thousand emphasis marks. The parser then reads the
 * block as plain text. A block shorter than the most marks is always within: its work stays below the bound.
 */
export function inlineOverBudget(text: string): boolean {
  if (text.length <= MAX_MARKS) return false;
  if (text.length > MAX_LINE) return true;
  return marksOf(text) > MAX_MARKS || readersOf(text) * text.length > MAX_INLINE_WORK;
}

/** How many characters of the text open a tag, a code span or a link's address ("](", read on to its ")"). */
function readersOf(text: string): number {
  let readers = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === 60 || code === 96 || (code === 40 && text.charCodeAt(i - 1) === 93)) readers++;
  }
  return readers;
}

/** The shortest line that can break a bound: anything shorter is taken at once. */
const SHORTEST_OVER = Math.min(MAX_NESTING, MAX_INDENT / 4) + 1;

const SPACE = 32;
const TAB = 9;

/** How many quotes and list items the start of a line opens (`>`, `-`, `+`, `*`, `1.`, `1)`). */
export function nestingOf(line: string): number {
  let depth = 0;
  let at = 0;
  for (;;) {
    while (line.charCodeAt(at) === SPACE || line.charCodeAt(at) === TAB) at++;
    const next = markerEnd(line, at);
    if (next < 0) return depth;
    depth++;
    if (depth > MAX_NESTING) return depth;
    at = next;
  }
}

/** The columns of white space a line starts with (a tab reaches the next multiple of four). */
function indentOf(line: string): number {
  let columns = 0;
  for (let at = 0; at < line.length; at++) {
    const code = line.charCodeAt(at);
    if (code === SPACE) columns++;
    else if (code === TAB) columns += 4 - (columns % 4);
    else break;
  }
  return columns;
}

/** Where a quote or list marker that starts at `at` ends, or -1 when none starts there. */
function markerEnd(line: string, at: number): number {
  const code = line.charCodeAt(at);
  if (code === 62 /* > */) return at + 1;
  let end = at;
  if (code === 45 /* - */ || code === 43 /* + */ || code === 42 /* * */) end = at + 1;
  else {
    while (end - at < 9 && line.charCodeAt(end) >= 48 && line.charCodeAt(end) <= 57) end++;
    if (end === at || (line.charCodeAt(end) !== 46 /* . */ && line.charCodeAt(end) !== 41 /* ) */)) return -1;
    end++;
  }
  const after = line.charCodeAt(end);
  return after === SPACE || after === TAB || end === line.length ? end : -1;
}

/** How many cell separators the line holds. */
function pipesOf(line: string): number {
  let pipes = 0;
  for (let i = 0; i < line.length; i++) if (line.charCodeAt(i) === 124) pipes++;
  return pipes;
}

/** How many characters of the text open or close a link or an emphasis. */
function marksOf(line: string): number {
  let marks = 0;
  for (let i = 0; i < line.length; i++) {
    const code = line.charCodeAt(i);
    // [ ] * _ ~ = ` < >
    if (code === 91 || code === 93 || code === 42 || code === 95 || code === 126 || code === 61 || code === 96 ||
      code === 60 || code === 62) marks++;
  }
  return marks;
}

/**
 * The text with every line past the bounds turned into spaces, for the parser: it reads such a line as a
 * blank one at once. The same text when every line is within them.
 */
export function withinBudget(text: string): string {
  let out: string[] | null = null;
  let done = 0;
  for (let start = 0; start <= text.length;) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    if (end - start >= SHORTEST_OVER && lineOverBudget(text.slice(start, end))) {
      out ??= [];
      out.push(text.slice(done, start), " ".repeat(end - start));
      done = end;
    }
    start = end + 1;
  }
  if (!out) return text;
  out.push(text.slice(done));
  return out.join("");
}

/** Whether one line is past what a view shows in time. */
export type LineCheck = (line: string) => boolean;

/**
 * A row of a CSV or TSV file with more than the most cells a grid row may have, or longer than the longest
 * row: the grid lays out every column of the rows it shows. Counted by the separator alone, as a quoted
 * separator still costs no more.
 */
export function rowOverBudget(separator: string): LineCheck {
  const code = separator.charCodeAt(0);
  return (line) => {
    if (line.length <= MAX_CELLS) return false;
    if (line.length > MAX_ROW) return true;
    let cells = 1;
    for (let i = 0; i < line.length; i++) if (line.charCodeAt(i) === code && ++cells > MAX_CELLS) return true;
    return false;
  };
}

/** Whether a line of the document between the lines holding `from` and `to` is past the bounds. */
export function overBudgetIn(doc: Text, from = 0, to = doc.length, check: LineCheck = lineOverBudget): boolean {
  const first = doc.lineAt(from).number;
  const last = doc.lineAt(to).number;
  for (const line of doc.iterLines(first, last + 1)) if (check(line)) return true;
  return false;
}

/**
 * Watches the changed lines of a previewed note (or a table's grid): once one is past the bounds, `over` is
 * called (after the update, which may not be followed by another inside it). The parser has read that line
 * as blank already.
 */
export function previewBudget(over: () => void, check: LineCheck = lineOverBudget): Extension {
  return ViewPlugin.define(() => ({
    update(update: ViewUpdate): void {
      if (!update.docChanged) return;
      let found = false;
      update.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
        found ||= overBudgetIn(update.state.doc, fromB, toB, check);
      });
      if (found) queueMicrotask(over);
    },
  }));
}

/** After an edit pause, how soon a note shown as source is looked at again. */
const RETRY_DELAY_MS = 400;

/** Watches a note shown as source: once no line is past the bounds after an edit, `fits` is called. */
export function previewReturn(fits: () => void, check: LineCheck = lineOverBudget): Extension {
  return ViewPlugin.define((view) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    return {
      update(update: ViewUpdate): void {
        if (!update.docChanged) return;
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          if (!overBudgetIn(view.state.doc, 0, view.state.doc.length, check)) fits();
        }, RETRY_DELAY_MS);
      },
      destroy(): void {
        if (timer !== null) clearTimeout(timer);
      },
    };
  });
}
