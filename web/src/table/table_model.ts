/**
 * Tables as text: the two dialects (pipe tables of Markdown, CSV and TSV files) that turn a table's text into
 * rows and cells with their offsets and back, and the pure operations on a grid of raw cell texts. The grid
 * view edits every table through a dialect, so it never knows which syntax it writes.
 */

export type Align = "left" | "center" | "right" | null;

export interface TableCell {
  /** The cell's text as written (a pipe table's cell without its surrounding blanks). */
  raw: string;
  from: number;
  to: number;
  /** Where the cell's area begins: right after the separator before it, or the row's start. */
  slot: number;
}

export interface TableRow {
  cells: TableCell[];
  from: number;
  to: number;
  /** The row ends with a cell separator (always for CSV). */
  closed: boolean;
}

export interface TableModel {
  rows: TableRow[];
  aligns: Align[];
  columns: number;
  indent: string;
}

export interface TableGrid {
  cells: string[][];
  aligns: Align[];
}

export interface TableChange {
  from: number;
  to: number;
  insert: string;
}

/** The change of a cell write (none when nothing changes) and the cell's range afterwards. */
export interface CellWritePlan {
  change: TableChange | null;
  from: number;
  to: number;
  /** The change lays the whole table out again, not only the cell. */
  table?: boolean;
}

export interface TableDialect {
  readonly kind: "gfm" | "csv";
  /** What stands before a pipe table on each of its lines (a block quote's markers), when anything does. */
  readonly prefix?: string;
  parse(text: string): TableModel | null;
  readonly unescape: (raw: string) => string;
  escape(text: string, previousRaw: string): string;
  rawOffset(raw: string, displayOffset: number): number;
  displayOffset(raw: string, rawOffset: number): number;
  /** `text` holds the cell at from..to with at least its neighbours; offsets are in `text`'s frame. */
  planCellWrite(text: string, from: number, to: number, newRaw: string): CellWritePlan;
  planAppendCell(row: TableRow, rowEnd: number, col: number, raw: string): CellWritePlan;
  serialize(grid: TableGrid, indent: string): string;
}

function isBlank(ch: string | undefined): boolean {
  return ch === " " || ch === "\t";
}

/** The change between the common prefix and suffix of the old and new raw of a cell at `from`. */
function minimalCellChange(from: number, oldRaw: string, newRaw: string): TableChange | null {
  if (oldRaw === newRaw) return null;
  let start = 0;
  const shorter = Math.min(oldRaw.length, newRaw.length);
  while (start < shorter && oldRaw[start] === newRaw[start]) start++;
  let end = 0;
  while (end < shorter - start && oldRaw[oldRaw.length - 1 - end] === newRaw[newRaw.length - 1 - end]) end++;
  return { from: from + start, to: from + oldRaw.length - end, insert: newRaw.slice(start, newRaw.length - end) };
}

function widestRow(rows: readonly { cells: readonly unknown[] }[]): number {
  let widest = 0;
  for (const row of rows) widest = Math.max(widest, row.cells.length);
  return widest;
}

// ---------------------------------------------------------------------------------------------------------
// Pipe tables

/** Code point ranges that count two columns wide in an aligned pipe table. */
const WIDE_RANGES: readonly [number, number][] = [
  [0x1100, 0x115f],
  [0x2e80, 0xa4cf],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe30, 0xfe4f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x1f300, 0x1f64f],
  [0x1f900, 0x1f9ff],
  [0x20000, 0x3fffd],
];

export function displayWidth(text: string): number {
  let width = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    width += WIDE_RANGES.some(([low, high]) => code >= low && code <= high) ? 2 : 1;
  }
  return width;
}

function trimmedRange(line: string, from: number, to: number): [number, number] {
  let start = from;
  let end = to;
  while (start < end && isBlank(line[start])) start++;
  while (end > start && isBlank(line[end - 1])) end--;
  // A trailing backslash would escape the separator after it once the blank is gone.
  if (end < to && line[end - 1] === "\\") end++;
  return [start, end];
}

/** One line of a pipe table as a row; `offset` is the line's offset in the table text. */
export function parseGfmRow(line: string, offset: number): TableRow {
  let start = 0;
  while (isBlank(line[start])) start++;
  const separators: number[] = [];
  for (let i = start; i < line.length; i++) {
    if (line[i] === "\\") i++;
    else if (line[i] === "|") separators.push(i);
  }
  const segments: [number, number][] = [];
  let from = start;
  for (const at of separators) {
    segments.push([from, at]);
    from = at + 1;
  }
  segments.push([from, line.length]);
  let closed = false;
  const blank = ([a, b]: [number, number]) => line.slice(a, b).trim() === "";
  if (separators.length > 0) {
    if (blank(segments[0]!)) segments.shift();
    if (segments.length > 0 && blank(segments[segments.length - 1]!)) {
      segments.pop();
      closed = true;
    }
  }
  const cells = segments.map(([a, b]): TableCell => {
    const [s, e] = trimmedRange(line, a, b);
    if (s === e) {
      const at = b > a ? a + 1 : a;
      return { raw: "", from: offset + at, to: offset + at, slot: offset + a };
    }
    return { raw: line.slice(s, e), from: offset + s, to: offset + e, slot: offset + a };
  });
  return { cells, from: offset, to: offset + line.length, closed };
}

function alignOf(spec: string): Align {
  const s = spec.trim();
  if (s.length > 1 && s.startsWith(":") && s.endsWith(":")) return "center";
  if (s.length > 1 && s.endsWith(":")) return "right";
  if (s.startsWith(":")) return "left";
  return null;
}

/** The blanks before a cell's text when it is padded to a width in its alignment. */
function leftPad(text: string, width: number, align: Align): number {
  const pad = Math.max(0, width - displayWidth(text));
  return align === "right" ? pad : align === "center" ? Math.floor(pad / 2) : 0;
}

function padCell(text: string, width: number, align: Align): string {
  const left = leftPad(text, width, align);
  return " ".repeat(left) + text + " ".repeat(Math.max(0, width - displayWidth(text) - left));
}

function delimiterCell(width: number, align: Align): string {
  if (align === "left") return ":" + "-".repeat(width - 1);
  if (align === "right") return "-".repeat(width - 1) + ":";
  if (align === "center") return ":" + "-".repeat(width - 2) + ":";
  return "-".repeat(width);
}

function gfmLine(indent: string, cells: readonly string[]): string {
  return `${indent}| ${cells.join(" | ")} |`;
}

function gfmSerialize(grid: TableGrid, indent: string): string {
  const n = Math.max(1, grid.aligns.length, ...grid.cells.map((row) => row.length));
  const rows = grid.cells.map((row) => Array.from({ length: n }, (_, c) => (row[c] ?? "").trim()));
  const widths = Array.from({ length: n }, (_, c) => Math.max(3, ...rows.map((row) => displayWidth(row[c]!))));
  const align = (c: number) => grid.aligns[c] ?? null;
  const lines = rows.map((row) => gfmLine(indent, row.map((cell, c) => padCell(cell, widths[c]!, align(c)))));
  lines.splice(1, 0, gfmLine(indent, widths.map((w, c) => delimiterCell(w, align(c)))));
  return lines.join("\n");
}

/** The column widths a table's delimiter row lays its columns out at, when it is laid out as serialized. */
function laidOutWidths(model: TableModel, text: string): number[] | null {
  const line = text.split("\n", 2)[1];
  if (line === undefined || !line.startsWith(model.indent)) return null;
  const widths = line.trim().slice(1, -1).split("|").map((cell) => cell.trim().length);
  if (widths.length !== model.columns) return null;
  const ruler = gfmLine(model.indent, widths.map((w, c) => delimiterCell(w, model.aligns[c] ?? null)));
  return ruler === line ? widths : null;
}

/** Tables longer than this are not laid out again for a text wider than its column: that walks every row. */
const RELAID_ROWS = 500;

/** The change from one text to another, between their common start and end. */
function textDiff(before: string, after: string): TableChange | null {
  if (before === after) return null;
  let start = 0;
  while (start < before.length && start < after.length && before[start] === after[start]) start++;
  let end = 0;
  while (end < before.length - start && end < after.length - start &&
    before[before.length - 1 - end] === after[after.length - 1 - end]) end++;
  return { from: start, to: before.length - end, insert: after.slice(start, after.length - end) };
}

/**
 * A write of a pipe table's cell that keeps the table laid out as the serializer lays it out (every cell
 * padded to its column's width, which the delimiter row shows), when it is laid out so: the cells of a row
 * added in the grid are typed into padded blanks, and a plain write would leave that row unlike the others.
 * A text that fits its column pads the cell alone; a wider one lays the whole table out again (`table`
 * set). Null when the table is not laid out so (the plain write then goes as it is).
 */
export function gfmLaidOutWrite(model: TableModel, text: string, rowIndex: number, row: TableRow, col: number,
  newRaw: string): CellWritePlan | null {
  const cell = row.cells[col];
  const widths = cell && row.cells.length === model.columns ? laidOutWidths(model, text) : null;
  if (!cell || !widths) return null;
  const align = (c: number) => model.aligns[c] ?? null;
  const padded = row.cells.map((other, c) => padCell(other.raw, widths[c]!, align(c)));
  if (text.slice(row.from, row.to) !== gfmLine(model.indent, padded)) return null;
  const width = widths[col]!;
  if (displayWidth(newRaw) > width) {
    if (model.rows.length > RELAID_ROWS || text.length !== model.rows.at(-1)!.to) return null;
    const grid = tableGrid(model);
    grid.cells[rowIndex]![col] = newRaw;
    const relaid = gfmSerialize(grid, model.indent);
    const written = gfmParse(relaid, 0)?.rows[rowIndex]?.cells[col];
    if (!written) return null;
    return { change: textDiff(text, relaid), from: written.from, to: written.from + newRaw.trim().length, table: true };
  }
  const insert = ` ${padCell(newRaw, width, align(col))} `;
  const from = cell.slot + 1 + leftPad(newRaw, width, align(col));
  const change = { from: cell.slot, to: cell.slot + padded[col]!.length + 2, insert };
  return { change: insert === text.slice(change.from, change.to) ? null : change, from, to: from + newRaw.length };
}

function gfmRawOffset(raw: string, displayOffset: number): number {
  let shown = 0;
  let i = 0;
  while (i < raw.length && shown < displayOffset) {
    i += raw[i] === "\\" && raw[i + 1] === "|" ? 2 : 1;
    shown++;
  }
  return i;
}

function gfmDisplayOffset(raw: string, rawOffset: number): number {
  let shown = 0;
  let i = 0;
  while (i < raw.length && i < rawOffset) {
    i += raw[i] === "\\" && raw[i + 1] === "|" && i + 1 < rawOffset ? 2 : 1;
    shown++;
  }
  return shown;
}

function gfmEscape(text: string): string {
  const flat = text.replace(/\r?\n/g, " ");
  let out = "";
  let backslashes = 0;
  for (const ch of flat) {
    if (ch === "|" && backslashes % 2 === 0) out += "\\";
    out += ch;
    backslashes = ch === "\\" ? backslashes + 1 : 0;
  }
  return out;
}

/**
 * Whether a pipe table's text parses: any text of two lines or more does. The note's widgets ask this of the
 * table a key changed, which is cheaper than parsing every row of it again.
 */
export function isGfmTableText(text: string): boolean {
  return text.includes("\n");
}

/** Parses a pipe table whose lines after the first may begin with block-quote markers (`depth` of them at most). */
function gfmParse(text: string, depth: number): TableModel | null {
  if (!isGfmTableText(text)) return null;
  const lines = text.split("\n");
  const markers = depth > 0 ? new RegExp(`^(?:[ \\t]*>[ \\t]?){0,${depth}}`) : null;
  const rows: TableRow[] = [];
  let aligns: Align[] = [];
  let offset = 0;
  lines.forEach((line, i) => {
    const skip = i > 0 && markers ? markers.exec(line)![0].length : 0;
    const row = parseGfmRow(line.slice(skip), offset + skip);
    if (i === 1) aligns = row.cells.map((cell) => alignOf(cell.raw));
    else rows.push(row);
    offset += line.length + 1;
  });
  const indent = /^[ \t]*/.exec(lines[0]!)![0];
  return { rows, aligns, columns: Math.max(1, aligns.length, widestRow(rows)), indent };
}

export const GfmTableDialect: TableDialect = {
  kind: "gfm",
  parse: (text) => gfmParse(text, 0),
  unescape: (raw) => raw.replace(/\\\|/g, "|"),
  escape: (text) => gfmEscape(text),
  rawOffset: gfmRawOffset,
  displayOffset: gfmDisplayOffset,
  planCellWrite(text, from, to, newRaw) {
    const left = text[from - 1] === "|";
    const right = text[to] === "|";
    if (newRaw !== "" && (left || right)) {
      const insert = (left ? " " : "") + newRaw + (right ? " " : "");
      const start = from + (left ? 1 : 0);
      return { change: { from, to, insert }, from: start, to: start + newRaw.length };
    }
    const change = minimalCellChange(from, text.slice(from, to), newRaw);
    return { change, from, to: from + newRaw.length };
  },
  planAppendCell(row, rowEnd, col, raw) {
    const missing = Math.max(0, col - row.cells.length);
    const head = (row.closed ? "" : " |") + "  |".repeat(missing) + " ";
    const from = rowEnd + head.length;
    return { change: { from: rowEnd, to: rowEnd, insert: head + raw + " |" }, from, to: from + raw.length };
  },
  serialize: gfmSerialize,
};

const prefixedDialects = new Map<string, TableDialect>();

/**
 * The pipe-table dialect of a table that does not begin its line: `prefix` is what stands before it there (a
 * block quote's markers, a list item's blanks), and every further line of the table carries it too. Its
 * offsets stay those of the table's own text; a rewritten table puts the prefix back before each further line.
 * One dialect per prefix, so a widget of the same table compares equal.
 */
export function prefixedGfmDialect(prefix: string): TableDialect {
  if (prefix === "") return GfmTableDialect;
  let dialect = prefixedDialects.get(prefix);
  if (!dialect) {
    const depth = prefix.split(">").length - 1;
    dialect = {
      ...GfmTableDialect,
      prefix,
      parse: (text) => gfmParse(text, depth),
      serialize: (grid, indent) =>
        gfmSerialize(grid, indent).split("\n").map((line, i) => (i > 0 ? prefix + line : line)).join("\n"),
    };
    prefixedDialects.set(prefix, dialect);
  }
  return dialect;
}

// ---------------------------------------------------------------------------------------------------------
// CSV and TSV

export type Delimiter = "," | ";" | "\t" | "|";
const CANDIDATES: readonly Delimiter[] = [",", ";", "\t", "|"];
const SNIFF_LINES = 50;

/** The delimiter of a CSV or TSV text: TAB for a .tsv, else the one most lines agree on. */
export function sniffDelimiter(text: string, fileType: string | null): Delimiter {
  if (fileType === "tsv") return "\t";
  const lines: number[][] = [];
  let counts = CANDIDATES.map(() => 0);
  let quoted = false;
  let i = 0;
  for (; i < text.length && lines.length < SNIFF_LINES; i++) {
    const ch = text[i]!;
    if (ch === '"') quoted = !quoted;
    else if (ch === "\n" && !quoted) {
      lines.push(counts);
      counts = CANDIDATES.map(() => 0);
    } else if (!quoted) {
      const k = CANDIDATES.indexOf(ch as Delimiter);
      if (k >= 0) counts[k]!++;
    }
  }
  if (lines.length < SNIFF_LINES && counts.some((count) => count > 0)) lines.push(counts);
  // Lines agreeing equally often are told apart by the count they agree on: a comma inside every line of a
  // semicolon file is text, not a separator.
  let best: Delimiter = ",";
  let bestScore = 0;
  let bestCount = 0;
  CANDIDATES.forEach((candidate, k) => {
    const tally = new Map<number, number>();
    for (const line of lines) if (line[k]! > 0) tally.set(line[k]!, (tally.get(line[k]!) ?? 0) + 1);
    let score = 0;
    let count = 0;
    for (const [value, lineCount] of tally) {
      if (lineCount > score || (lineCount === score && value > count)) [score, count] = [lineCount, value];
    }
    if (score > bestScore || (score === bestScore && score > 0 && count > bestCount)) {
      best = candidate;
      bestScore = score;
      bestCount = count;
    }
  });
  return best;
}

function csvParse(text: string, d: string): TableModel {
  const rows: TableRow[] = [];
  let cells: TableCell[] = [];
  let rowFrom = 0;
  let i = 0;
  const n = text.length;
  for (;;) {
    const from = i;
    if (text[i] === '"') {
      i++;
      while (i < n) {
        if (text[i] === '"') {
          if (text[i + 1] === '"') i += 2;
          else {
            i++;
            break;
          }
        } else i++;
      }
    }
    while (i < n && text[i] !== d && text[i] !== "\n") i++;
    cells.push({ raw: text.slice(from, i), from, to: i, slot: from });
    if (i < n && text[i] === d) {
      i++;
      continue;
    }
    rows.push({ cells, from: rowFrom, to: i, closed: true });
    cells = [];
    if (i >= n - 1) break;
    i++;
    rowFrom = i;
  }
  return { rows, aligns: [], columns: Math.max(1, widestRow(rows)), indent: "" };
}

function csvUnescape(raw: string): string {
  if (!raw.startsWith('"')) return raw;
  const body = raw.length >= 2 && raw.endsWith('"') ? raw.slice(1, -1) : raw.slice(1);
  return body.replace(/""/g, '"');
}

function csvRawOffset(raw: string, displayOffset: number): number {
  if (!raw.startsWith('"')) return Math.min(displayOffset, raw.length);
  const end = raw.length >= 2 && raw.endsWith('"') ? raw.length - 1 : raw.length;
  let i = 1;
  for (let shown = 0; shown < displayOffset && i < end; shown++) i += raw[i] === '"' && raw[i + 1] === '"' ? 2 : 1;
  return Math.min(i, end);
}

function csvDisplayOffset(raw: string, rawOffset: number): number {
  if (!raw.startsWith('"')) return Math.min(rawOffset, raw.length);
  const end = raw.length >= 2 && raw.endsWith('"') ? raw.length - 1 : raw.length;
  let i = 1;
  let shown = 0;
  while (i < end && i < rawOffset) {
    i += raw[i] === '"' && raw[i + 1] === '"' && i + 1 < rawOffset ? 2 : 1;
    shown++;
  }
  return shown;
}

export interface CsvDialect extends TableDialect {
  readonly delimiter: string;
}

export function csvDialect(delimiter: string): CsvDialect {
  const d = delimiter;
  return {
    kind: "csv",
    delimiter: d,
    parse: (text) => csvParse(text, d),
    unescape: csvUnescape,
    escape(text, previousRaw) {
      const quote = text.includes(d) || /["\n\r]/.test(text) || previousRaw.startsWith('"');
      return quote ? `"${text.replace(/"/g, '""')}"` : text;
    },
    rawOffset: csvRawOffset,
    displayOffset: csvDisplayOffset,
    planCellWrite(text, from, to, newRaw) {
      return { change: minimalCellChange(from, text.slice(from, to), newRaw), from, to: from + newRaw.length };
    },
    planAppendCell(row, rowEnd, col, raw) {
      const head = d.repeat(Math.max(1, col - row.cells.length + 1));
      const from = rowEnd + head.length;
      return { change: { from: rowEnd, to: rowEnd, insert: head + raw }, from, to: from + raw.length };
    },
    serialize(grid) {
      const n = Math.max(1, grid.aligns.length, ...grid.cells.map((row) => row.length));
      return grid.cells
        .map((row) => Array.from({ length: n }, (_, c) => row[c] ?? "").join(d))
        .join("\n");
    },
  };
}

/** The table a text that does not parse shows as: one empty row. */
export function emptyModel(): TableModel {
  return { rows: [{ cells: [{ raw: "", from: 0, to: 0, slot: 0 }], from: 0, to: 0, closed: true }], aligns: [],
    columns: 1, indent: "" };
}

// ---------------------------------------------------------------------------------------------------------
// Grid operations (row 0 is the header: it is never removed or moved)

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

export function tableGrid(model: TableModel): TableGrid {
  const n = model.columns;
  return {
    cells: model.rows.map((row) => Array.from({ length: n }, (_, c) => row.cells[c]?.raw ?? "")),
    aligns: Array.from({ length: n }, (_, c) => model.aligns[c] ?? null),
  };
}

export function insertRow(grid: TableGrid, at: number): TableGrid {
  const index = clamp(at, 1, grid.cells.length);
  const cells = [...grid.cells];
  cells.splice(index, 0, grid.aligns.map(() => ""));
  return { cells, aligns: grid.aligns };
}

export function deleteRows(grid: TableGrid, from: number, to: number): TableGrid {
  const start = Math.max(1, from);
  return { cells: grid.cells.filter((_, r) => r < start || r > to), aligns: grid.aligns };
}

export function insertColumn(grid: TableGrid, at: number): TableGrid {
  const index = clamp(at, 0, grid.aligns.length);
  const insert = <T>(list: readonly T[], value: T) => [...list.slice(0, index), value, ...list.slice(index)];
  return { cells: grid.cells.map((row) => insert(row, "")), aligns: insert(grid.aligns, null) };
}

export function deleteColumns(grid: TableGrid, from: number, to: number): TableGrid {
  const last = grid.aligns.length - 1;
  const end = Math.min(to, last);
  const start = from <= 0 && end >= last ? 1 : from;
  const keep = <T>(list: readonly T[]) => list.filter((_, c) => c < start || c > end);
  return { cells: grid.cells.map(keep), aligns: keep(grid.aligns) };
}

export function setAlignment(grid: TableGrid, from: number, to: number, align: Align): TableGrid {
  return { cells: grid.cells, aligns: grid.aligns.map((a, c) => (c >= from && c <= to ? align : a)) };
}

/** Moves list[from..to] before `target` (an index counted before removal); none when nothing moves. */
function moveRange<T>(list: readonly T[], from: number, to: number, target: number): { list: T[]; from: number }
  | null {
  if (target >= from && target <= to + 1) return null;
  const moving = list.slice(from, to + 1);
  const rest = [...list.slice(0, from), ...list.slice(to + 1)];
  const at = target > to ? target - moving.length : target;
  rest.splice(at, 0, ...moving);
  return { list: rest, from: at };
}

export function moveRows(grid: TableGrid, from: number, to: number, target: number): { grid: TableGrid; from: number }
  | null {
  if (!(from >= 1 && from <= to && to < grid.cells.length)) return null;
  const moved = moveRange(grid.cells, from, to, clamp(target, 1, grid.cells.length));
  return moved && { grid: { cells: moved.list, aligns: grid.aligns }, from: moved.from };
}

export function moveColumns(grid: TableGrid, from: number, to: number, target: number): { grid: TableGrid;
  from: number } | null {
  const n = grid.aligns.length;
  if (!(from >= 0 && from <= to && to < n)) return null;
  const at = clamp(target, 0, n);
  const aligns = moveRange(grid.aligns, from, to, at);
  if (!aligns) return null;
  const cells = grid.cells.map((row) => moveRange(row, from, to, at)!.list);
  return { grid: { cells, aligns: aligns.list }, from: aligns.from };
}

// ---------------------------------------------------------------------------------------------------------
// Cell ranges

export interface CellPos {
  row: number;
  col: number;
}

export interface CellRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export function cellRect(anchor: CellPos, head: CellPos): CellRect {
  return {
    top: Math.min(anchor.row, head.row),
    bottom: Math.max(anchor.row, head.row),
    left: Math.min(anchor.col, head.col),
    right: Math.max(anchor.col, head.col),
  };
}

export function rectContains(rect: CellRect, row: number, col: number): boolean {
  return row >= rect.top && row <= rect.bottom && col >= rect.left && col <= rect.right;
}

export type BackspacePlan =
  | { kind: "rows"; from: number; to: number; clearHeader: boolean }
  | { kind: "columns"; from: number; to: number }
  | { kind: "clear" };

/** What Backspace does to a cell selection: whole rows or columns go, anything else is emptied. */
export function backspacePlan(rect: CellRect, rows: number, columns: number): BackspacePlan {
  if (rect.left === 0 && rect.right >= columns - 1) {
    return { kind: "rows", from: Math.max(1, rect.top), to: rect.bottom, clearHeader: rect.top === 0 };
  }
  if (rect.top === 0 && rect.bottom >= rows - 1) return { kind: "columns", from: rect.left, to: rect.right };
  return { kind: "clear" };
}

export function clearChanges(model: TableModel, rect: CellRect): TableChange[] {
  const changes: TableChange[] = [];
  model.rows.forEach((row, r) => {
    row.cells.forEach((cell, c) => {
      if (rectContains(rect, r, c) && cell.raw !== "") changes.push({ from: cell.from, to: cell.to, insert: "" });
    });
  });
  return changes;
}

export function copyText(model: TableModel, rect: CellRect, unescape: (raw: string) => string): string {
  const lines: string[] = [];
  for (let r = rect.top; r <= rect.bottom; r++) {
    const row = model.rows[r];
    const cells: string[] = [];
    for (let c = rect.left; c <= rect.right; c++) {
      cells.push(unescape(row?.cells[c]?.raw ?? "").replace(/[\t\n]/g, " "));
    }
    lines.push(cells.join("\t"));
  }
  return lines.join("\n");
}

/** The cell holding a table-text offset, and the offset inside its raw text. */
export function cellAt(model: TableModel, offset: number): { row: number; col: number; offset: number } {
  let r = 0;
  model.rows.forEach((row, i) => {
    if (row.from <= offset) r = i;
  });
  const row = model.rows[r]!;
  if (r === 0 && offset > row.to) return { row: 0, col: 0, offset: 0 };
  let c = 0;
  row.cells.forEach((cell, i) => {
    if (cell.slot <= offset) c = i;
  });
  const cell = row.cells[c];
  if (!cell) return { row: r, col: 0, offset: 0 };
  return { row: r, col: c, offset: clamp(offset - cell.from, 0, cell.raw.length) };
}
