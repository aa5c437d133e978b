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
import type { ChangeDesc, Extension, Text } from "@codemirror/state";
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
 * The most brackets and emphasis marks one line of a block may hold for its inline parse: the engine draws
 * a line's marks and spans in one step, and that step grows faster than their number (a line of 1,000
 * emphases took about 0.3 s, of 2,000 a second, and 2,500 on two lines of one paragraph 12 s in the editor).
 */
export const MAX_LINE_MARKS = 1_000;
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
 * each within the bounds, can still hold a hundred thousand emphasis marks, and one line of a short paragraph
 * a few thousand, which the engine draws in one step. The parser then reads the block as plain text. A block
 * shorter than the most marks of one line is always within: its work stays below the bounds.
 */
export function inlineOverBudget(text: string): boolean {
  if (text.length <= MAX_LINE_MARKS) return false;
  if (text.length > MAX_LINE) return true;
  return marksOf(text) > MAX_MARKS || lineMarksOver(text) || readersOf(text) * text.length > MAX_INLINE_WORK;
}

/** Whether one line of the text holds more than MAX_LINE_MARKS marks. */
function lineMarksOver(text: string): boolean {
  let marks = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === 10) marks = 0;
    else if (isMark(code) && ++marks > MAX_LINE_MARKS) return true;
  }
  return false;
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
    if (isMark(line.charCodeAt(i))) marks++;
  }
  return marks;
}

/** Whether the character opens or closes a link or an emphasis: [ ] * _ ~ = ` < > */
function isMark(code: number): boolean {
  return code === 91 || code === 93 || code === 42 || code === 95 || code === 126 || code === 61 || code === 96 ||
    code === 60 || code === 62;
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
 * row: the grid lays out every column of the rows it shows. Cells are counted by the separator alone, as a
 * quoted separator still costs no more; but a row ends only at a line break outside quotes, as the grid reads
 * it, so a quoted field of many lines makes one long row. The check reads a file's lines in order from its
 * first: each check made by this is for one such reading.
 */
export function rowOverBudget(separator: string): LineCheck {
  const code = separator.charCodeAt(0);
  // Where the reading is: inside a quoted field, at a field's start, and how long and wide the row so far is.
  let quoted = false;
  let fieldStart = true;
  let length = 0;
  let cells = 1;
  return (line) => {
    length += line.length;
    if (length > MAX_ROW) return true;
    for (let i = 0; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (quoted) {
        if (c === 34 /* " */) {
          if (line.charCodeAt(i + 1) === 34) i++;
          else quoted = false;
        }
        continue;
      }
      if (c === code) {
        if (++cells > MAX_CELLS) return true;
        fieldStart = true;
        continue;
      }
      if (c === 34 && fieldStart) quoted = true;
      fieldStart = false;
    }
    if (quoted) {
      // The line break is the quoted field's own: the row goes on.
      length++;
      return false;
    }
    length = 0;
    cells = 1;
    fieldStart = true;
    return false;
  };
}

/**
 * What a view looks at its lines for: `make` gives the check of one reading. A check that reads lines `inOrder`
 * (a table file's rows) is only ever given the whole document from its first line, and after a change reads
 * it again from there.
 */
export interface BudgetCheck {
  make: () => LineCheck;
  inOrder: boolean;
}

/** A note's lines: each is within the bounds or not on its own. */
export const noteBudget: BudgetCheck = { make: () => lineOverBudget, inOrder: false };

/** A CSV or TSV file's rows, read in order. */
export const tableBudget = (separator: string): BudgetCheck => ({ make: () => rowOverBudget(separator),
  inOrder: true });

/** Whether a line of the document between the lines holding `from` and `to` is past the bounds. */
export function overBudgetIn(doc: Text, from = 0, to = doc.length, check: LineCheck = lineOverBudget): boolean {
  return scanLines(doc, from, to, check).over;
}

/**
 * How long one slice of a look over a document's lines may hold the page: a frame's share, so that keys, other
 * tabs and the shell's calls are answered between slices however many lines the document has.
 */
export const SLICE_MS = 8;
/** How many characters (a line counting as at least 64) are looked at between two looks at the clock. */
const CLOCK_EVERY = 1 << 16;

/** What a look over lines found: a line past the bounds, or none up to `next` (null: none to the end asked). */
export type LineScan = { over: true } | { over: false; next: number | null };

/**
 * Looks at the lines that hold `from` to `to` until one is past the bounds or the clock passes `until`; then
 * `next` is the start of the first line not looked at.
 */
export function scanLines(doc: Text, from: number, to: number, check: LineCheck, until = Infinity,
  now: () => number = () => performance.now()): LineScan {
  const first = doc.lineAt(from);
  const last = doc.lineAt(to).number;
  let at = first.from;
  let since = 0;
  for (const line of doc.iterLines(first.number, last + 1)) {
    if (check(line)) return { over: true };
    at += line.length + 1;
    since += Math.max(64, line.length);
    if (since >= CLOCK_EVERY) {
      since = 0;
      if (at <= to && now() >= until) return { over: false, next: at };
    }
  }
  return { over: false, next: null };
}

/** When the next slice of a scan runs: at once after what the page has waiting (keys, messages, a frame). */
const nextSlice = (run: () => void): ReturnType<typeof setTimeout> => setTimeout(run, 0);

/**
 * The stretches of a document still to be looked at, kept in the document's current positions through its
 * changes, and looked at in slices of SLICE_MS: `over` is told once a line past the bounds is found (and the
 * rest dropped), `clean` once every stretch is looked at without one.
 */
class SlicedScan {
  private stretches: { from: number; to: number }[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private check: LineCheck;

  constructor(
    private readonly doc: () => Text,
    private readonly budget: BudgetCheck,
    private readonly over: () => void,
    private readonly clean: () => void = () => {},
  ) {
    this.check = budget.make();
  }

  /** Looks at the whole document again from its start, with a check that has read nothing yet. */
  restart(): void {
    this.drop();
    this.check = this.budget.make();
    this.stretches = [{ from: 0, to: this.doc().length }];
  }

  /** What changed goes first: a line typed past the bounds is found at once, not after the rest of a long look. */
  add(from: number, to: number): void {
    this.stretches.unshift({ from, to });
  }

  /** Whether a slice is waiting: work added now is done by it. */
  get waiting(): boolean {
    return this.timer !== null;
  }

  /** Follows a change of the document: what was still to look at moves with the text around it. */
  map(changes: ChangeDesc): void {
    this.stretches = this.stretches.map(({ from, to }) => ({ from: changes.mapPos(from, -1),
      to: changes.mapPos(to, 1) })
    );
  }

  /** Looks at the stretches for one slice; what is left waits for the next one. */
  run(): void {
    this.cancel();
    const until = performance.now() + SLICE_MS;
    while (this.stretches.length > 0) {
      const { from, to } = this.stretches[0]!;
      const found = scanLines(this.doc(), from, to, this.check, until);
      if (found.over) {
        this.stretches = [];
        this.over();
        return;
      }
      if (found.next !== null) {
        this.stretches[0] = { from: found.next, to };
        this.soon();
        return;
      }
      this.stretches.shift();
    }
    this.clean();
  }

  /** Looks at the stretches from the next slice on. */
  soon(): void {
    this.cancel();
    this.timer = nextSlice(() => this.run());
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  drop(): void {
    this.cancel();
    this.stretches = [];
  }
}

/**
 * Watches the changed lines of a previewed note (or a table's grid): once one is past the bounds, `over` is
 * called (never inside an update, which may not be followed by another inside it). The parser has read that
 * line as blank already. The lines from `from` on are looked at first, when the look at the whole document on
 * open stopped there for time. A change of many lines (a paste, a text set by an agent) is looked at in
 * slices too: until one is found the preview shows with such lines read as blank, and then turns once.
 */
export function previewBudget(over: () => void, budget: BudgetCheck = noteBudget,
  from: number | null = null): Extension {
  return ViewPlugin.define((view) => {
    const scan = new SlicedScan(() => view.state.doc, budget, () => queueMicrotask(over));
    if (from !== null) {
      if (budget.inOrder) scan.restart();
      else scan.add(from, view.state.doc.length);
      scan.soon();
    }
    return {
      update(update: ViewUpdate): void {
        if (!update.docChanged) return;
        if (budget.inOrder) {
          // A change may end or start a quoted field, and so move where every later row ends.
          scan.restart();
          scan.soon();
          return;
        }
        scan.map(update.changes);
        update.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => scan.add(fromB, toB));
        if (!scan.waiting) scan.run();
      },
      destroy: () => scan.drop(),
    };
  });
}

/** After an edit pause, how soon a note shown as source is looked at again. */
const RETRY_DELAY_MS = 400;

/**
 * Watches a note shown as source: once no line is past the bounds after an edit, `fits` is called. The look
 * goes over the whole document in slices, and starts again after the next pause when the text changes under
 * it.
 */
export function previewReturn(fits: () => void, budget: BudgetCheck = noteBudget): Extension {
  return ViewPlugin.define((view) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const scan = new SlicedScan(() => view.state.doc, budget, () => {}, fits);
    return {
      update(update: ViewUpdate): void {
        if (!update.docChanged) return;
        scan.drop();
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          scan.restart();
          scan.run();
        }, RETRY_DELAY_MS);
      },
      destroy(): void {
        if (timer !== null) clearTimeout(timer);
        scan.drop();
      },
    };
  });
}
