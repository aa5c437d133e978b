/**
 * Column widths and row heights the user gave a table, kept per document by table key and stored in the
 * document's view state, so that they survive rebuilds, closing and reopening.
 */

export type Size = number | null;

export interface TableSizes {
  w: Size[];
  h: Size[];
}

const MIN_SIZE = 1;
const MAX_SIZE = 4000;
const MAX_ENTRIES = 1000;
const KEY_LINE_LIMIT = 200;
export const DEFAULT_WIDTH = 120;

/** The key of a table: its index among the document's tables and its first line. */
/** A text's first line, without splitting the rest of a long text. */
export function firstLine(text: string): string {
  const end = text.indexOf("\n");
  return end < 0 ? text : text.slice(0, end);
}

export function tableKey(index: number, firstLine: string): string {
  return `${index}|${firstLine.trim().slice(0, KEY_LINE_LIMIT)}`;
}

/**
 * The key of a pipe table's height by its shape (its count of lines, its length and its first line): a
 * widget built anew for a table whose index the builder counted differently (the preview of a stretch of
 * text counts the tables from the stretch's start) takes the height measured for a table of its shape as
 * its estimate, and the lines in view do not move while the editor measures it again.
 */
export function tableShapeKey(lines: number, source: string): string {
  return `shape|${lines}|${source.length}|${firstLine(source).trim().slice(0, KEY_LINE_LIMIT)}`;
}

/** Where the heights of a view's tables keep the height of a grid's row of one line and what a grid adds to its rows. */
const ROW_KEY = "rows|row";
const BASE_KEY = "rows|base";

/** Notes a grid's measured row of one line and what it adds to its rows, at the view's zoom and font. */
export function noteTableRows(heights: Map<string, number>, row: number, base: number): void {
  heights.set(ROW_KEY, row);
  heights.set(BASE_KEY, base);
}

/**
 * A pipe table's height before any of its shape was measured, from its count of lines: its delimiter row
 * is not drawn, every other row holds one line of the grid's text. Once a grid of the view was measured,
 * from the height of a row of one line and what the grid adds to its rows as drawn there (its zoom, its
 * font); before, from the style sheet's figures at the page's own zoom (15 px at a line height of 1.45, 5 px
 * of padding above and below and a border, the grid's top border and the widget's 4 px above and below).
 * The preview of a stretch of a long note, whose tables are mostly out of view and never measured, reckons
 * with the heights they will have: a guess that was off moved the lines in view when the tables were built
 * again with their measured heights.
 */
export function pipeTableHeight(lines: number, heights?: ReadonlyMap<string, number>): number {
  const rows = Math.max(1, lines - 1);
  const row = heights?.get(ROW_KEY);
  const base = heights?.get(BASE_KEY);
  if (row !== undefined && base !== undefined) return base + rows * row;
  return rows * (15 * 1.45 + 11) + 9;
}

/** A text's count of lines. */
export function lineCount(text: string): number {
  let count = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

function readList(value: unknown): Size[] {
  if (!Array.isArray(value)) return [];
  return value.slice(0, MAX_ENTRIES).map((entry) =>
    typeof entry === "number" && Number.isFinite(entry) ? Math.min(MAX_SIZE, Math.max(MIN_SIZE, Math.round(entry)))
      : null
  );
}

export function sizesEmpty(sizes: TableSizes | null): boolean {
  return !sizes || (sizes.w.every((v) => v === null) && sizes.h.every((v) => v === null));
}

/** A stored sizes value read leniently; none when it holds no size at all. */
export function readSizes(value: unknown): TableSizes | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const sizes = { w: readList(record.w), h: readList(record.h) };
  return sizesEmpty(sizes) ? null : sizes;
}

const copySizes = (sizes: TableSizes): TableSizes => ({ w: [...sizes.w], h: [...sizes.h] });

const afterIndex = (key: string) => key.slice(key.indexOf("|") + 1);

export class TableSizeStore {
  private readonly entries = new Map<string, TableSizes>();

  load(object: unknown): void {
    this.entries.clear();
    if (typeof object !== "object" || object === null || Array.isArray(object)) return;
    for (const [key, value] of Object.entries(object as Record<string, unknown>)) {
      const sizes = readSizes(value);
      if (sizes) this.entries.set(key, sizes);
    }
  }

  /** The sizes of a key; a table that moved to another index finds its entry by its first line when only one matches. */
  get(key: string): TableSizes | null {
    const own = this.entries.get(key);
    if (own) return copySizes(own);
    const line = afterIndex(key);
    const matches = [...this.entries.keys()].filter((other) => afterIndex(other) === line);
    if (matches.length !== 1) return null;
    const found = this.entries.get(matches[0]!)!;
    this.entries.delete(matches[0]!);
    this.entries.set(key, found);
    return copySizes(found);
  }

  set(key: string, sizes: TableSizes | null): void {
    if (sizesEmpty(sizes)) this.entries.delete(key);
    else this.entries.set(key, copySizes(sizes!));
  }

  rename(oldKey: string, newKey: string): void {
    const entry = this.entries.get(oldKey);
    if (!entry || oldKey === newKey) return;
    this.entries.delete(oldKey);
    this.entries.set(newKey, entry);
  }

  toJSON(keys?: readonly string[]): Record<string, TableSizes> {
    const out: Record<string, TableSizes> = {};
    for (const [key, sizes] of this.entries) if (!keys || keys.includes(key)) out[key] = copySizes(sizes);
    return out;
  }

  get size(): number {
    return this.entries.size;
  }
}

function fitList(list: readonly Size[], length: number, fill: Size): Size[] {
  return Array.from({ length }, (_, i) => (i < list.length ? list[i]! : fill));
}

/** Sizes cut or extended to a grid: new widths 120 when any width is set, new heights automatic. */
export function fitSizes(sizes: TableSizes, columns: number, rows: number): TableSizes {
  const anyWidth = sizes.w.some((v) => v !== null);
  return { w: fitList(sizes.w, columns, anyWidth ? DEFAULT_WIDTH : null), h: fitList(sizes.h, rows, null) };
}

export function insertSize(list: readonly Size[], at: number, value: Size): Size[] {
  const out = [...list];
  while (out.length < at) out.push(null);
  out.splice(at, 0, value);
  return out;
}

export function removeSizes(list: readonly Size[], from: number, to: number): Size[] {
  return list.filter((_, i) => i < from || i > to);
}

export function moveSizes(list: readonly Size[], from: number, to: number, target: number): Size[] {
  const out = [...list];
  while (out.length <= Math.max(to, target - 1)) out.push(null);
  const moving = out.splice(from, to - from + 1);
  const at = target > to ? target - moving.length : target;
  out.splice(at, 0, ...moving);
  return out;
}

/** Column widths carried over by header text when a table's columns changed through a text edit. */
export function remapByHeader(widths: readonly Size[], oldHeaders: readonly string[],
  newHeaders: readonly string[]): Size[] {
  const fallback = widths.some((v) => v !== null) ? DEFAULT_WIDTH : null;
  const oldTrim = oldHeaders.map((h) => h.trim());
  const newTrim = newHeaders.map((h) => h.trim());
  const count = (list: string[], text: string) => list.filter((h) => h === text).length;
  return newTrim.map((header, i) => {
    if (header !== "" && count(oldTrim, header) === 1 && count(newTrim, header) === 1) {
      return widths[oldTrim.indexOf(header)] ?? fallback;
    }
    if (oldTrim[i] === header && i < widths.length) return widths[i] ?? null;
    return fallback;
  });
}
