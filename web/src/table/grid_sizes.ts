/** The grid's column widths and row heights: fitted, measured, kept per table. */
import { DEFAULT_WIDTH, fitSizes, lineCount, noteTableRows, sizesEmpty, tableShapeKey,
  type TableSizes } from "../view/table_sizes";
import { GridDrawing, zoom, el } from "./grid_drawing";

export const MAX_FIT_WIDTH = 480;
/** The rows whose texts give a wide table its columns' widths: enough to be read within a few milliseconds. */
const MOST_CELLS_MEASURED = 200_000;
const LONG_CELL_EM = 16;
const MIN_TEXT_WIDTH = 48;

export abstract class GridSizes extends GridDrawing {
  protected override applySizes(): void {
    const sizes = this.sizes ? fitSizes(this.sizes, this.model.columns, this.model.rows.length) : null;
    const set = sizes?.w.some((w) => w !== null) ?? false;
    const widths = set ? sizes!.w.map((w) => w ?? DEFAULT_WIDTH) : this.heldWidths;
    const z = zoom();
    // A new column group lays the whole table out again, so one that would not change stays.
    const columns = widths ? widths.map((w) => w * z).join() : "";
    const group = this.table.querySelector("colgroup");
    if (columns !== (group?.dataset.widths ?? "")) {
      group?.remove();
      if (widths) {
        const next = el("colgroup");
        next.dataset.widths = columns;
        for (const w of widths) {
          const col = el("col");
          col.style.width = `${w * z}px`;
          next.append(col);
        }
        this.table.prepend(next);
        this.table.style.width = `${widths.reduce((a, b) => a + b, 0) * z}px`;
      } else this.table.style.width = "";
    }
    this.table.classList.toggle("has-widths", set);
    this.scroller.classList.toggle("has-widths", set);
    this.table.classList.toggle("is-held", !set && widths !== null);
    this.rowsEls.forEach((tr, r) => {
      const h = sizes?.h[r] ?? null;
      tr.style.height = h === null ? "" : `${h * z}px`;
    });
  }

  /**
   * A long table's widths come from the rows made first; a column whose text fits on one line there is
   * widened to the longest line any of its cells holds further down, so that those rows do not wrap and grow
   * taller than the rest. Columns that wrap already keep their width. Widths are in unzoomed pixels.
   */
  protected override widenedForAllRows(widths: number[]): number[] {
    const head = this.rowsEls[0];
    // The body's cells, not the header's bold ones, give the font.
    const inner = this.rowsEls[this.shown.from]?.querySelector<HTMLElement>(".cm-table-cell");
    const context = inner ? document.createElement("canvas").getContext("2d") : null;
    if (!head || !inner || !context) return widths;
    // The shorthand "font" of a computed style may be empty; its parts are not.
    const style = getComputedStyle(inner);
    context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const z = zoom();
    const lineWidth = (text: string) => Math.max(0, ...text.split("\n").map((line) => context.measureText(line).width));
    return widths.map((width, c) => {
      // A body cell's box is the column's width inside the padding (a header's text may be narrower).
      const shownInner =
        (this.rowsEls[this.shown.from]?.children[c]?.querySelector(".cm-table-cell") as HTMLElement | null)
          ?.getBoundingClientRect().width ?? 0;
      const shownWidest = Math.max(0, ...this.longestCells(c, this.shown.from, this.shown.to).map(lineWidth));
      if (shownInner <= 0 || shownWidest > shownInner + 0.5) return width;
      const widest = Math.max(0, ...this.longestCells(c, 1, this.model.rows.length).map(lineWidth));
      const wanted = width + (widest - shownInner) / z + 1;
      return widest > shownInner ? Math.max(width, Math.min(Math.ceil(wanted), Math.max(width, MAX_FIT_WIDTH))) : width;
    });
  }

  /**
   * A wide table's widths from its texts: each column as wide as the longest line of its longest cells (the
   * header's in its own weight), within the widths a fitted column may take, so that no cell of it has to be
   * laid out. Null until the grid is in the page (its fonts are not known before).
   */
  protected override widthsByText(): number[] | null {
    const th = this.cellElement(0, this.cols.from);
    const inner = th?.firstElementChild as HTMLElement | null;
    const context = inner?.isConnected ? document.createElement("canvas").getContext("2d") : null;
    if (!th || !inner || !context) return null;
    const style = getComputedStyle(inner);
    const cellStyle = getComputedStyle(th);
    const extra = (parseFloat(cellStyle.paddingLeft) || 0) + (parseFloat(cellStyle.paddingRight) || 0) +
      (parseFloat(cellStyle.borderRightWidth) || 0) + 2;
    const fontSize = parseFloat(style.fontSize) || 15;
    const font = (weight: string) => `${style.fontStyle} ${weight} ${style.fontSize} ${style.fontFamily}`;
    const bodyFont = font("400");
    const headFont = font(style.fontWeight);
    const lineWidth = (text: string) => Math.max(0, ...text.split("\n").map((line) => context.measureText(line).width));
    const z = zoom();
    const rows = Math.min(this.model.rows.length, 1 + Math.ceil(MOST_CELLS_MEASURED / Math.max(1, this.model.columns)));
    return Array.from({ length: this.model.columns }, (_, c) => {
      context.font = headFont;
      let widest = lineWidth(this.dialect.unescape(this.model.rows[0]?.cells[c]?.raw ?? ""));
      context.font = bodyFont;
      const longest = this.longestCells(c, 1, rows);
      for (const text of longest) widest = Math.max(widest, lineWidth(text));
      // A cell of a long text keeps a width of its own (see the style sheet's is-long).
      if (longest.some((text) => text.length > 40)) widest = Math.max(widest, LONG_CELL_EM * fontSize);
      // The style sheet's least width of a cell's text holds too.
      return Math.min(MAX_FIT_WIDTH, Math.ceil((Math.max(widest, MIN_TEXT_WIDTH) + extra) / z));
    });
  }

  /** The shown texts of the few cells of a column with the longest raw text among the rows from..to-1. */
  protected longestCells(col: number, from: number, to: number): string[] {
    const KEEP = 8;
    const best: string[] = [];
    for (let r = from; r < to; r++) {
      const raw = this.model.rows[r]?.cells[col]?.raw ?? "";
      if (best.length === KEEP && raw.length <= best[KEEP - 1]!.length) continue;
      best.push(raw);
      best.sort((a, b) => b.length - a.length);
      if (best.length > KEEP) best.pop();
    }
    return best.map((raw) => this.dialect.unescape(raw));
  }

  /** The columns' widths as laid out now, in unzoomed pixels. */
  protected override measuredWidths(): number[] {
    if (this.colsWindowed) return [...(this.knownWidths() ?? this.widthsByText() ?? [])];
    const z = zoom();
    return Array.from(this.rowsEls[0]?.children ?? [],
      (cell) => (cell as HTMLElement).getBoundingClientRect().width / z);
  }

  protected override measure(): void {
    const box = this.dom.getBoundingClientRect();
    this.measuredFor = box.width;
    this.noteHeight(box.height);
    this.noteRows();
  }

  /**
   * A pipe table's rows as drawn in this view: the lowest is a row of one line, and the rest of the grid's
   * height is what it adds to its rows. Grids of shapes not measured yet are reckoned from these. False
   * when this grid cannot tell (a table file, a long table drawn in part, a grid not in the page).
   */
  noteRows(): boolean {
    if (this.dialect.kind === "csv" || this.windowed || this.rowsEls.length === 0 || !this.dom.isConnected)
      return false;
    const height = this.dom.getBoundingClientRect().height;
    const rows = this.rowsEls.map((row) => row.getBoundingClientRect().height);
    if (!(height > 0) || rows.some((h) => !(h > 0))) return false;
    noteTableRows(this.context().tableHeights, Math.min(...rows), height - rows.reduce((a, b) => a + b, 0));
    return true;
  }

  /** The height the next widget of this table takes as its estimate; for a pipe table also by its shape. */
  noteHeight(height: number): void {
    const heights = this.context().tableHeights;
    heights.set(this.key, height);
    if (this.dialect.kind !== "csv") heights.set(tableShapeKey(lineCount(this.source), this.source), height);
  }

  protected override saveSizes(): void {
    const context = this.context();
    context.sizes.set(this.key, this.sizes);
    context.sizesChanged();
  }

  restoreSizes(sizes: TableSizes | null): void {
    this.sizes = sizes && !sizesEmpty(sizes) ? { w: [...sizes.w], h: [...sizes.h] } : null;
    this.applySizes();
    this.saveSizes();
  }

  resetSizes(): void {
    this.sizes = null;
    this.heldWidths = null;
    this.applySizes();
    this.saveSizes();
    this.measure();
  }

  override get hasSizes(): boolean {
    return !sizesEmpty(this.sizes);
  }
}
