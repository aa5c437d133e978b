/** The grid's shared state, and its drawing: the table's rows and cells, the window of rows a long table shows. */
import { EditorView } from "@codemirror/view";
import { DocumentContext } from "../view/document_context";
import { inlineMarkdownDom } from "../markdown/html_render";
import { definitionsIn } from "../markdown/link_references";
import { lookAtDrawnLinks, markMissingLinks } from "../markdown/missing_links";
import { markRenderedWords, spellErrorsInRange } from "../spell/spell_marks";
import { text as uiText } from "../state/language";
import {
  emptyModel,
  type CellPos,
  type TableChange,
  type TableDialect,
  type TableModel,
  type TableRow,
} from "./table_model";
import { DEFAULT_WIDTH, firstLine, fitSizes, remapByHeader, tableKey, type TableSizes } from "../view/table_sizes";
import { firstStrongDirection } from "../view/text_direction";
import { columnStart, columnsAround, rangeCovers, type ColumnRange } from "./column_window";

/** Tables longer than this show only the rows around the visible part (see windowSize). */
const WINDOW_FROM_ROWS = 150;
/**
 * The most cells a grid lays out at once. The engine lays out a table's every cell in one step whenever one
 * changes size, at about a tenth of a millisecond each on a busy machine: a table of more cells than this
 * shows only the rows around the visible part too, and keeps fewer of them the more columns it has, so that one
 * layout stays within a few hundred milliseconds whatever the table's shape.
 */
const MOST_CELLS_LAID_OUT = 2400;
/**
 * A long table of more columns than this makes only the columns around the visible part of its rows, between
 * two spacer cells: the cells of a row of a hundred columns cost layout time on each key and each scroll even
 * where nobody can see them. Such a grid's columns take widths worked out from their texts (see
 * widthsByText), so the spacers hold the grid's whole width without its cells being laid out.
 */
const WINDOW_FROM_COLUMNS = 24;
/**
 * The most cells a grid whose columns are windowed too lays out: its window holds hardly more than a screen's
 * cells already, and the rows it keeps beyond those make each layout slower still.
 */
const MOST_CELLS_WINDOWED = 800;
/** The width of a column not measured yet, for the first window of columns, in unzoomed pixels. */
const ESTIMATED_COLUMN_WIDTH = 60;
/**
 * The columns made each side of those in view, in screens' widths: a scroll sideways by a good part of a
 * screen lands on cells already made, and the window moves once the view comes within half of that.
 */
const COLUMN_SLACK_SCREENS = 0.5;
const ESTIMATED_ROW_HEIGHT = 33;
const LONG_CELL = 40;
const LONG_WORD = /\S{31,}/g;

export type Caret = "start" | "end" | number | { x: number; y: number };

interface ActiveCell {
  row: number;
  col: number;
  view: EditorView;
  td: HTMLTableCellElement;
  /** The cell's own box in the grid, whose height the row keeps while typing goes on. */
  inner: HTMLElement;
  /** The box the cell editor lies in, over the grid from the cell's corner. */
  float: HTMLElement;
}

/** The text of the open cell that the document has still to take, with its caret and the key's kind. */
export interface PendingWrite {
  text: string;
  head: number;
  event: string;
  /** The cell's raw text in the document the write was made against. */
  raw: string;
  /** The cell editor it came from: it goes into no other cell. */
  view: EditorView;
}

interface CellPatch {
  row: number;
  col: number;
  change: TableChange;
  raw: string;
  from: number;
  to: number;
}

export interface Hover {
  row: number;
  col: number;
  insertRow: number;
  insertCol: number;
  sizeCol: number;
  sizeRow: number;
}

type ControlName = "rowHandle" | "colHandle" | "insertRow" | "insertCol" | "insertLine" | "dropLine" | "addRow"
  | "addCol" | "sizeCol" | "sizeRow";

export const NO_HOVER: Hover = { row: -1, col: -1, insertRow: -1, insertCol: -1, sizeCol: -1, sizeRow: -1 };

export function zoom(): number {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--mp-zoom"));
  return Number.isFinite(value) && value > 0 ? value : 1;
}

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = ""): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  return node;
}

const PLUS_ICON =
  '<svg viewBox="0 0 16 16" width="10" height="10" aria-hidden="true"><path d="M8 2v12M2 8h12" stroke="currentColor" stroke-width="2" fill="none"/></svg>';

function button(className: string, titleKey: string, icon = false): HTMLElement {
  const node = el("div", className);
  node.title = uiText(titleKey);
  if (icon) node.innerHTML = PLUS_ICON;
  return node;
}

/** Text with every run of 31 or more non-blank characters in a span that may break anywhere. */
function fillWithLongWords(target: HTMLElement, shown: string): void {
  if (shown.length <= 30 || !LONG_WORD.test(shown)) {
    target.textContent = shown;
    return;
  }
  LONG_WORD.lastIndex = 0;
  let at = 0;
  for (const match of shown.matchAll(LONG_WORD)) {
    if (match.index > at) target.append(shown.slice(at, match.index));
    const span = el("span", "cm-long-word");
    span.textContent = match[0];
    target.append(span);
    at = match.index + match[0].length;
  }
  if (at < shown.length) target.append(shown.slice(at));
}

/** The same for every long text node of rendered Markdown. */
function wrapLongWords(root: HTMLElement): void {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const long: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.length > 30 && /\S{31,}/.test((node as Text).data)) long.push(node as Text);
  }
  for (const node of long) {
    const span = document.createElement("span");
    fillWithLongWords(span, node.data);
    node.replaceWith(...Array.from(span.childNodes));
  }
}

/** Moves rows and their cells by `by` in the table's text. */
function moveRows(rows: readonly TableRow[], by: number): void {
  for (const row of rows) {
    for (const cell of row.cells) {
      cell.from += by;
      cell.to += by;
      cell.slot += by;
    }
    row.from += by;
    row.to += by;
  }
}

/** A cell standing for the columns not made on one side of a row's window of columns. */
function spacerCell(): HTMLTableCellElement {
  const td = document.createElement("td");
  td.className = "cm-table-col-spacer";
  td.setAttribute("aria-hidden", "true");
  return td;
}

function spacerRow(): HTMLTableRowElement {
  const tr = document.createElement("tr");
  tr.className = "cm-table-spacer";
  tr.setAttribute("aria-hidden", "true");
  tr.append(document.createElement("td"));
  return tr;
}

export interface GridOptions {
  view: EditorView;
  source: string;
  dir: string | null;
  dialect: TableDialect;
  index: number;
  html: boolean;
}

export abstract class GridDrawing {
  // Provided by the layers above.
  protected abstract applySizes(): void;
  protected abstract paintSelection(): void;
  abstract get hasSizes(): boolean;
  protected abstract widenedForAllRows(widths: number[]): number[];
  protected abstract measuredWidths(): number[];
  abstract deactivate(write?: boolean): void;
  protected abstract measure(): void;
  protected abstract saveSizes(): void;
  protected abstract widthsByText(): number[] | null;

  readonly view: EditorView;
  readonly dialect: TableDialect;
  readonly dom: HTMLElement;
  source: string;
  dir: string | null;
  index: number;
  html: boolean;
  protected parsed!: TableModel;
  /** Rows from `from` on still owe `by` to all their offsets: the cell writes before them moved them. */
  protected owed: { from: number; by: number } | null = null;
  protected readonly gutter: HTMLElement;
  protected readonly scroller: HTMLElement;
  protected readonly table: HTMLTableElement;
  protected readonly controls: Record<ControlName, HTMLElement>;
  protected rowsEls: HTMLTableRowElement[] = [];
  protected body: HTMLTableSectionElement = el("tbody");
  /** A long table shows only some of its body rows: from..to-1, between two spacers. */
  protected windowed = false;
  protected shown = { from: 1, to: 1 };
  /** A wide long table makes only the columns from..to-1 of its rows, the same in every row made. */
  protected colsWindowed = false;
  protected cols: ColumnRange = { from: 0, to: 0 };
  protected rowHeight = ESTIMATED_ROW_HEIGHT;
  /**
   * The height the spacer above stands for, unzoomed: the rows that leave above give it their own heights,
   * and the rows made above take theirs from it. Worked out again from the rows' average at every shift, it
   * moved the rows in view by the average's drift times every row above (hundreds of pixels deep in a long
   * table): the frame after each page scrolled showed other rows than the page had brought.
   */
  protected topSpace = 0;
  protected windowFrame = 0;
  /** The cell write in flight, which the next text can take without a parse. */
  protected cellPatch: CellPatch | null = null;
  protected pendingWrite: PendingWrite | null = null;
  protected windowWidthsHeld = false;
  protected readonly topSpacer = spacerRow();
  protected readonly bottomSpacer = spacerRow();
  protected readonly onScroll = () => this.scheduleWindow(true);
  protected active: ActiveCell | null = null;
  protected selection: { anchor: CellPos; head: CellPos } | null = null;
  protected key: string;
  protected sizes: TableSizes | null;
  protected heldWidths: number[] | null = null;
  protected measuredFor = -1;
  protected hover: Hover = NO_HOVER;
  // Where the pointer last hovered over the grid, to place the controls again when the grid changes size under it.
  protected pointer: { clientX: number; clientY: number } | null = null;
  /** Whether the hover controls show for a pointer above the table, outside the widget. */
  protected hoverAbove = false;
  protected changed: CellPos[] = [];
  protected resync: "focus" | "keep" | null = null;
  protected quiet = false;
  protected destroyed = false;
  /** The marked words each rendered pipe-table cell shows, by "row:col". */
  protected readonly cellSpell = new Map<string, string>();
  /** Whether the columns run from right to left (see applyDirection). */
  protected rtl = false;

  constructor(options: GridOptions) {
    this.view = options.view;
    this.dialect = options.dialect;
    this.source = options.source;
    this.dir = options.dir;
    this.index = options.index;
    this.html = options.html;
    this.model = this.parse(options.source);
    this.key = this.keyOf(options.source);
    this.sizes = this.context().sizes.get(this.key);

    this.dom = el("div", "cm-table-widget" + (this.dialect.kind === "csv" ? " is-csv" : ""));
    this.dom.classList.toggle("is-quoted", this.dialect.prefix?.includes(">") ?? false);
    this.dom.tabIndex = -1;
    this.gutter = el("div", "cm-table-gutter");
    this.scroller = el("div", "cm-table-scroll");
    this.table = el("table", "cm-table");
    this.scroller.append(this.table);
    this.controls = {
      rowHandle: button("cm-table-handle cm-table-row-handle", "editor.table.row_handle"),
      colHandle: button("cm-table-handle cm-table-col-handle", "editor.table.col_handle"),
      insertRow: button("cm-table-insert", "editor.table.insert_row", true),
      insertCol: button("cm-table-insert", "editor.table.insert_column", true),
      insertLine: el("div", "cm-table-insert-line"),
      dropLine: el("div", "cm-table-insert-line cm-table-drop-line"),
      addRow: button("cm-table-add cm-table-add-row", "editor.table.add_row", true),
      addCol: button("cm-table-add cm-table-add-col", "editor.table.add_column", true),
      sizeCol: button("cm-table-resize cm-table-resize-col", "editor.table.col_resize"),
      sizeRow: button("cm-table-resize cm-table-resize-row", "editor.table.row_resize"),
    };
    this.gutter.append(this.scroller, ...Object.values(this.controls));
    this.dom.append(this.gutter);
  }

  /** The table's model, every offset up to date. */
  get model(): TableModel {
    if (this.owed) this.settleOffsets();
    return this.parsed;
  }

  set model(model: TableModel) {
    this.owed = null;
    this.parsed = model;
  }

  /** A row whose offsets are current, without settling what later rows are owed. */
  protected rowAt(r: number): TableRow | undefined {
    return (this.owed && this.owed.from <= r ? this.model : this.parsed).rows[r];
  }

  protected settleOffsets(): void {
    const { from, by } = this.owed!;
    this.owed = null;
    moveRows(this.parsed.rows.slice(from), by);
  }

  protected context() {
    return this.view.state.facet(DocumentContext);
  }

  protected parse(source: string): TableModel {
    return this.dialect.parse(source) ?? emptyModel();
  }

  protected keyOf(source: string): string {
    return tableKey(this.index, firstLine(source));
  }

  get tableKey(): string {
    return this.key;
  }

  get rowCount(): number {
    return this.model.rows.length;
  }

  get columnCount(): number {
    return this.model.columns;
  }

  /** The table's offset in the document, −1 once the widget is no longer in it. */
  tableFrom(): number {
    if (this.destroyed || !this.dom.isConnected) return -1;
    try {
      const pos = this.view.posAtDOM(this.dom);
      // A pipe table's widget covers whole lines; its text may begin after a list's or a quote's marks.
      const line = this.view.state.doc.lineAt(pos);
      return pos + Math.max(0, line.text.indexOf(firstLine(this.source)));
    } catch {
      return -1;
    }
  }

  /** The row at height d below the document's top, among the rows made: its first line and d's depth in it. */
  placeAt(d: number): { line: number; offset: number } | null {
    const from = this.tableFrom();
    if (from < 0) return null;
    const top = this.view.documentTop;
    const made = [0, ...Array.from({ length: this.shown.to - this.shown.from }, (_, i) => this.shown.from + i)];
    for (const r of made) {
      const rect = this.rowsEls[r]?.getBoundingClientRect();
      if (!rect || rect.bottom - top <= d) continue;
      const line = this.view.state.doc.lineAt(from + this.model.rows[r]!.from).number;
      return { line, offset: Math.max(0, Math.round(d - (rect.top - top))) };
    }
    return null;
  }

  /** Scrolls the editor so that the row holding the line lies offset pixels above its top; false until laid out. */
  scrollToRowOf(line: number, offset: number): boolean {
    const from = this.tableFrom();
    if (from < 0 || this.dom.getBoundingClientRect().height === 0) return false;
    const pos = this.view.state.doc.line(line).from - from;
    const rows = this.model.rows;
    let low = 0;
    let high = rows.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (rows[mid]!.from <= pos) low = mid;
      else high = mid - 1;
    }
    this.showRow(low);
    const tr = this.rowsEls[low];
    if (!tr) return false;
    const scroller = this.view.scrollDOM;
    scroller.scrollTop += tr.getBoundingClientRect().top - scroller.getBoundingClientRect().top + offset;
    return true;
  }

  contains(pos: number): boolean {
    const from = this.tableFrom();
    return from >= 0 && pos >= from && pos <= from + this.source.length;
  }

  // -------------------------------------------------------------------------------------------------------
  // Building and rendering

  protected build(): void {
    const head = el("thead");
    this.body = el("tbody");
    const count = this.model.rows.length;
    const columns = this.model.columns;
    this.windowed = count > WINDOW_FROM_ROWS || count * columns > MOST_CELLS_LAID_OUT;
    const colsWindowed = this.windowed && columns > WINDOW_FROM_COLUMNS;
    if (colsWindowed !== this.colsWindowed || this.heldWidths?.length !== columns) this.heldWidths = null;
    this.colsWindowed = colsWindowed;
    this.cols = { from: 0, to: columns };
    if (colsWindowed) this.cols = this.columnWindow();
    this.rowsEls = [this.makeRow(0)];
    head.append(this.rowsEls[0]!);
    if (this.windowed) {
      // A spacer spans the table's own columns: a wider span would give the table columns of its own.
      for (const spacer of [this.topSpacer, this.bottomSpacer])
        (spacer.firstElementChild as HTMLTableCellElement).colSpan = this.model.columns;
      this.shown = { from: 1, to: Math.min(count, 1 + 2 * this.windowSize().half) };
      this.topSpace = 0;
      this.body.append(this.topSpacer, ...this.rowRange(this.shown.from, this.shown.to), this.bottomSpacer);
      this.sizeSpacers();
    } else {
      this.shown = { from: 1, to: count };
      this.body.append(...this.rowRange(1, count));
    }
    this.table.replaceChildren(head, this.body);
    this.applyDirection();
    this.applyAligns();
    this.applySizes();
    this.paintSelection();
    this.windowWidthsHeld = false;
    // A grid rebuilt in the page has its columns' widths at once: laid out without them, its columns would
    // show too narrow for a frame, and a cell opened before the window's frame would measure those.
    if (this.colsWindowed && this.dom.isConnected) this.holdWindowWidths();
    if (this.windowed) this.scheduleWindow();
  }

  protected makeRow(r: number): HTMLTableRowElement {
    const row = this.model.rows[r]!;
    const tr = el("tr");
    // The marked words of a row are looked up once for all its cells: a row of a hundred cells asked for them
    // a hundred times, each time over the whole row.
    const words = this.rowWords(r);
    const cells = this.makeCells(row, r, this.cols.from, this.cols.to, words);
    if (this.colsWindowed) {
      tr.append(spacerCell(), ...cells, spacerCell());
      this.sizeColumnSpacers(tr);
    } else tr.append(...cells);
    return tr;
  }

  /** The cells of the columns from..to-1 of a row. */
  protected makeCells(row: TableRow, r: number, from: number, to: number, words: string[]): HTMLTableCellElement[] {
    const cells: HTMLTableCellElement[] = [];
    for (let c = from; c < to; c++) {
      const td = el(r === 0 ? "th" : "td");
      // A cell's text runs in the direction of its first strong character, the columns in the table's.
      td.dir = "auto";
      td.dataset.row = String(r);
      td.dataset.col = String(c);
      const inner = el("div", "cm-table-cell");
      td.append(inner);
      this.renderCell(inner, row.cells[c]?.raw ?? "", r, c, words);
      const align = this.model.aligns[c];
      if (align) td.style.textAlign = align;
      cells.push(td);
    }
    return cells;
  }

  /** The spacer cells at a row's ends span the columns not made before and after the window. */
  protected sizeColumnSpacers(tr: HTMLTableRowElement): void {
    const lead = tr.firstElementChild as HTMLTableCellElement;
    const trail = tr.lastElementChild as HTMLTableCellElement;
    const after = this.model.columns - this.cols.to;
    lead.colSpan = Math.max(1, this.cols.from);
    lead.hidden = this.cols.from === 0;
    trail.colSpan = Math.max(1, after);
    trail.hidden = after === 0;
  }

  /** The columns' widths as they stand, unzoomed: the user's own, else those held; null when not known yet. */
  protected knownWidths(): number[] | null {
    if (this.hasSizes) {
      const sizes = fitSizes(this.sizes!, this.model.columns, this.model.rows.length);
      return sizes.w.map((w) => w ?? DEFAULT_WIDTH);
    }
    return this.heldWidths?.length === this.model.columns ? this.heldWidths : null;
  }

  /** The part of the table's width in view, in zoomed pixels from the side its columns start on. */
  protected visibleSpan(): { start: number; width: number } {
    // From the boxes, not the scroll offset: the columns may run from the right in a scroller that does not.
    const box = this.scroller.getBoundingClientRect();
    const table = this.table.getBoundingClientRect();
    const start = table.width > 0 ? Math.max(0, this.rtl ? table.right - box.right : box.left - table.left) : 0;
    const width = box.width || this.view.scrollDOM.clientWidth || 1200;
    return { start, width };
  }

  /** The widths the window of columns is reckoned by: those known, else an estimate of the narrowest. */
  protected windowWidths(): number[] {
    return this.knownWidths() ?? Array.from({ length: this.model.columns }, () => ESTIMATED_COLUMN_WIDTH);
  }

  /**
   * The columns to make: those in view and some more each side (COLUMN_SLACK_SCREENS), or around a column that must be
   * made (one a key or a find moves to).
   */
  protected columnWindow(around?: number): ColumnRange {
    const widths = this.zoomedWidths();
    const { start, width } = this.visibleSpan();
    const centre = around === undefined ? start + width / 2 : columnStart(widths, around) + widths[around]! / 2;
    return columnsAround(widths, centre, (0.5 + COLUMN_SLACK_SCREENS) * width);
  }

  protected zoomedWidths(): number[] {
    const z = zoom();
    return this.windowWidths().map((w) => w * z);
  }

  /** Whether the columns made cover the part in view with a margin to spare (or up to the table's end). */
  protected columnsCover(margin: number): boolean {
    if (!this.colsWindowed) return true;
    const { start, width } = this.visibleSpan();
    return rangeCovers(this.zoomedWidths(), this.cols, start - margin, start + width + margin);
  }

  /** Moves the window of columns: cells leaving are dropped and cells entering made, in every row made. */
  protected shiftColumns(next: ColumnRange): void {
    const old = this.cols;
    if (next.from === old.from && next.to === old.to) return;
    const active = this.active;
    if (active && (active.col < next.from || active.col >= next.to)) this.activeLeaving();
    this.cols = next;
    this.rowsEls.forEach((tr, r) => {
      const row = this.model.rows[r]!;
      const lead = tr.firstElementChild!;
      const trail = tr.lastElementChild!;
      let words: string[] | undefined;
      const make = (from: number, to: number) => this.makeCells(row, r, from, to, words ??= this.rowWords(r));
      if (next.to <= old.from || next.from >= old.to) {
        while (lead.nextElementSibling && lead.nextElementSibling !== trail) lead.nextElementSibling.remove();
        lead.after(...make(next.from, next.to));
      } else {
        for (let c = old.from; c < Math.min(next.from, old.to); c++) lead.nextElementSibling?.remove();
        for (let c = Math.max(next.to, old.from); c < old.to; c++) trail.previousElementSibling?.remove();
        if (next.from < old.from) lead.after(...make(next.from, old.from));
        if (next.to > old.to) trail.before(...make(old.to, next.to));
      }
      this.sizeColumnSpacers(tr);
    });
  }

  /** Makes sure a column of a wide table is among the columns made. */
  protected showColumn(col: number): void {
    if (!this.colsWindowed || (col >= this.cols.from && col < this.cols.to)) return;
    this.shiftColumns(this.columnWindow(col));
    this.afterShift();
  }

  /** A wide table's columns take the widths of their texts, measured once without laying out their cells. */
  protected holdWindowWidths(): void {
    if (this.hasSizes) return;
    const widths = this.widthsByText();
    if (!widths) return;
    this.heldWidths = widths;
    this.windowWidthsHeld = true;
    this.applySizes();
  }

  /** A column's box in client pixels: its header cell's, or for a column not made, reckoned from the widths. */
  protected columnBox(c: number): DOMRect | null {
    const th = this.cellElement(0, c);
    if (th || !this.colsWindowed) return th?.getBoundingClientRect() ?? null;
    const widths = this.zoomedWidths();
    const head = this.rowsEls[0]?.getBoundingClientRect();
    if (!head || c < 0 || c >= widths.length) return null;
    const table = this.table.getBoundingClientRect();
    const x = columnStart(widths, c);
    const width = widths[c]!;
    const left = this.rtl ? head.right - x - width : head.left + x;
    return new DOMRect(Math.max(table.left, Math.min(left, table.right)), head.top, width, head.height);
  }

  /** Makes the rows from..to-1 and records them. */
  protected rowRange(from: number, to: number): HTMLTableRowElement[] {
    const made: HTMLTableRowElement[] = [];
    for (let r = from; r < to; r++) {
      const tr = this.makeRow(r);
      this.rowsEls[r] = tr;
      made.push(tr);
    }
    return made;
  }

  protected sizeSpacers(): void {
    const z = zoom();
    const above = this.shown.from - 1;
    const below = this.model.rows.length - this.shown.to;
    if (above === 0) this.topSpace = 0;
    this.topSpacer.style.height = `${this.topSpace * z}px`;
    this.bottomSpacer.style.height = `${below * this.rowHeight * z}px`;
    this.topSpacer.hidden = above === 0;
    this.bottomSpacer.hidden = below === 0;
  }

  /**
   * The rows a long table keeps each side of the visible middle: one and a half screens, so that a scroll by
   * a whole page still lands on rows already made, and the slack the middle may move before rows are made
   * and dropped. Every row kept costs layout time on each keystroke and each shift, so no more are kept.
   */
  protected windowSize(): { half: number; slack: number } {
    const screen = Math.max(this.view.scrollDOM.clientHeight, 400);
    const visible = Math.ceil(screen / (this.rowHeight * zoom()));
    const slack = Math.max(4, Math.ceil(visible / 3));
    // A wide table keeps only as many rows as its cells allow, but never fewer than cover the screen.
    const made = this.colsWindowed ? this.cols.to - this.cols.from : this.model.columns;
    const budget = this.colsWindowed ? MOST_CELLS_WINDOWED : MOST_CELLS_LAID_OUT;
    const cellsAllow = Math.floor(budget / (2 * Math.max(1, made)));
    const covering = Math.ceil(visible / 2) + slack;
    return { half: Math.max(covering, Math.min(Math.ceil(1.5 * visible) + slack, cellsAllow)), slack };
  }

  /**
   * Rows for a scroll that stays within the rows made are made and dropped right after the paint of the
   * frame that saw it, and laid out there too: the frame that made them also laid them out and painted the
   * whole grid again (a row made or dropped anywhere in a table repaints all of it), the longest frame of a
   * page scrolled. The next frame only paints. A scroll past the rows made (a jump, a drag of the scroll
   * bar) has them made in its own frame, so that no more frames show the spacers in their place.
   */
  protected scheduleWindow(afterScroll = false): void {
    if (this.windowFrame !== 0) return;
    this.windowFrame = requestAnimationFrame(() => {
      const update = (layOut: boolean) => {
        this.windowFrame = 0;
        if (this.updateWindow() && layOut) this.body.getBoundingClientRect();
      };
      if (afterScroll && this.rowsCoverView() && this.columnsCover(0)) setTimeout(() => update(true), 0);
      else update(false);
    });
  }

  /** Whether the rows made reach over the part of the table in view. */
  protected rowsCoverView(): boolean {
    const first = this.rowsEls[this.shown.from];
    const last = this.rowsEls[this.shown.to - 1];
    if (!this.windowed || this.destroyed || !first || !last) return false;
    const visible = this.view.scrollDOM.getBoundingClientRect();
    const topCovered = this.shown.from === 1 || first.getBoundingClientRect().top <= visible.top;
    return topCovered &&
      (this.shown.to === this.model.rows.length || last.getBoundingClientRect().bottom >= visible.bottom);
  }

  /**
   * A long table shows only the rows near the visible part of the editor, with spacers of the rows'
   * average height for the others; rows entering are made and rows leaving are dropped, frame by frame.
   */
  protected updateWindow(around?: number): boolean {
    if (!this.windowed || this.destroyed || !this.dom.isConnected) return false;
    if (this.colsWindowed && !this.hasSizes && !this.windowWidthsHeld) this.holdWindowWidths();
    else if (!this.hasSizes && !this.windowWidthsHeld) {
      // A long table keeps the widths of its first rows, so the columns do not jump as rows come and go.
      this.heldWidths = null;
      this.applySizes();
      const widths = this.widenedForAllRows(this.measuredWidths());
      if (widths.some((w) => w > 0)) {
        this.heldWidths = widths;
        this.windowWidthsHeld = true;
        this.applySizes();
      }
    }
    const count = this.model.rows.length;
    const rendered = this.rowsEls.slice(this.shown.from, this.shown.to).filter(Boolean);
    if (rendered.length > 0) {
      const first = rendered[0]!.getBoundingClientRect();
      const last = rendered[rendered.length - 1]!.getBoundingClientRect();
      const measured = (last.bottom - first.top) / rendered.length / zoom();
      if (measured > 0) this.rowHeight = measured;
    }
    const { half, slack } = this.windowSize();
    const windowAt = (centre: number): { from: number; to: number } => {
      centre = Math.min(Math.max(centre, 1), count - 1);
      const to = Math.min(count, Math.max(1, centre - half) + 2 * half);
      return { from: Math.max(1, to - 2 * half), to };
    };
    let next: { from: number; to: number };
    if (around !== undefined) next = windowAt(around);
    else {
      const step = this.rowHeight * zoom();
      const body = this.body.getBoundingClientRect();
      const visible = this.view.scrollDOM.getBoundingClientRect();
      const middle = (visible.top + visible.bottom) / 2;
      const topSpace = this.topSpacer.hidden ? 0 : this.topSpacer.getBoundingClientRect().height;
      // Near the rows shown, the rows in view are counted from the first of them; a window that leaves them
      // all behind is placed as the spacer above will be made for it, at the average height per row.
      next = windowAt(this.shown.from + Math.floor((middle - body.top - topSpace) / step));
      if (next.to <= this.shown.from || next.from >= this.shown.to)
        next = windowAt(1 + Math.floor((middle - body.top) / step));
    }
    const { from, to } = next;
    const keep = this.active?.row;
    const columnsMoved = this.updateColumns();
    if (Math.abs(from - this.shown.from) < slack && Math.abs(to - this.shown.to) < slack && around === undefined) {
      if (columnsMoved) this.afterShift();
      return columnsMoved;
    }
    if (keep !== undefined && keep > 0 && (keep < from || keep >= to)) this.activeLeaving();
    this.shiftWindow(from, to);
    this.sizeSpacers();
    this.afterShift();
    return true;
  }

  protected afterShift(): void {
    this.applySizes();
    this.paintSelection();
    if (this.dialect.kind === "gfm") lookAtDrawnLinks(this.view);
    this.cellsMade();
  }

  /** The open cell's row or column leaves the cells made (the grid was scrolled far away from it). */
  protected activeLeaving(): void {
    this.deactivate();
  }

  /** The window of cells made has moved. */
  protected cellsMade(): void {}

  /** The window of columns follows the view sideways once it comes within half a screen of its edge. */
  protected updateColumns(): boolean {
    if (!this.colsWindowed || this.columnsCover((COLUMN_SLACK_SCREENS / 2) * this.visibleSpan().width)) return false;
    this.shiftColumns(this.columnWindow());
    return true;
  }

  protected shiftWindow(from: number, to: number): void {
    const old = this.shown;
    if (to <= old.from || from >= old.to) {
      for (let r = old.from; r < old.to; r++) this.rowsEls[r]?.remove();
      this.rowsEls.length = 1;
      this.topSpacer.after(...this.rowRange(from, to));
      this.topSpace = (from - 1) * this.rowHeight;
    } else {
      // Read before any row goes: the layout is still the one the window was measured in.
      const z = zoom();
      for (let r = old.from; r < Math.min(from, old.to); r++)
        this.topSpace += (this.rowsEls[r]?.getBoundingClientRect().height ?? 0) / z;
      for (let r = old.from; r < Math.min(from, old.to); r++) this.dropRow(r);
      for (let r = Math.max(to, old.from); r < old.to; r++) this.dropRow(r);
      if (from < old.from) {
        const made = this.rowRange(from, old.from);
        this.topSpacer.after(...made);
        this.topSpace = Math.max(0,
          this.topSpace - made.reduce((sum, tr) => sum + tr.getBoundingClientRect().height, 0) / z);
      }
      if (to > old.to) this.bottomSpacer.before(...this.rowRange(old.to, to));
    }
    this.shown = { from, to };
  }

  protected dropRow(r: number): void {
    this.rowsEls[r]?.remove();
    // Only the rows in view are drawn: the array is sparse on purpose, and a dropped row leaves a hole.
    // oxlint-disable-next-line no-array-delete
    delete this.rowsEls[r];
  }

  /** Makes sure a row of a long table is among the rows shown. */
  protected showRow(row: number): void {
    if (!this.windowed || row === 0 || (row >= this.shown.from && row < this.shown.to)) return;
    this.updateWindow(row);
  }

  /** The spell words of a row, for a pipe table only (the others mark none). */
  protected rowWords(row: number): string[] {
    return this.dialect.kind === "gfm" ? this.spellWords(row) : [];
  }

  protected renderCell(inner: HTMLElement, raw: string, row: number, col: number, words = this.rowWords(row)): void {
    const shown = this.dialect.unescape(raw);
    inner.replaceChildren();
    if (this.dialect.kind === "gfm") {
      inner.append(inlineMarkdownDom(shown,
        { folder: this.dir, html: this.html, definitions: definitionsIn(this.view.state) }));
      wrapLongWords(inner);
      this.cellSpell.set(`${row}:${col}`, words.join("\n"));
      markRenderedWords(inner, words);
      markMissingLinks(this.view, inner);
      return;
    }
    inner.classList.toggle("is-long", shown.length > LONG_CELL);
    fillWithLongWords(inner, shown);
  }

  /** The words the spell client marks in a row's line of the document (the delimiter row follows the header). */
  protected spellWords(row: number): string[] {
    const from = this.tableFrom();
    if (from < 0) return [];
    const doc = this.view.state.doc;
    const number = doc.lineAt(from).number + (row === 0 ? 0 : row + 1);
    if (number > doc.lines) return [];
    const line = doc.line(number);
    return spellErrorsInRange(this.view, line.from, line.to).map((r) => doc.sliceString(r.from, r.to));
  }

  /** Renders again the pipe-table cells whose marked words changed. */
  protected refreshSpellMarks(): void {
    if (this.dialect.kind !== "gfm" || this.destroyed) return;
    this.rowsEls.forEach((_, r) => {
      const row = this.model.rows[r]!;
      const list = this.spellWords(r);
      const words = list.join("\n");
      for (let c = this.cols.from; c < this.cols.to; c++) {
        if (this.cellSpell.get(`${r}:${c}`) === words || (this.active?.row === r && this.active.col === c)) continue;
        const inner = this.cellElement(r, c)?.firstElementChild as HTMLElement | null;
        if (inner) this.renderCell(inner, row.cells[c]?.raw ?? "", r, c, list);
      }
    });
  }

  cellElement(row: number, col: number): HTMLTableCellElement | null {
    if (col < this.cols.from || col >= this.cols.to) return null;
    const at = col - this.cols.from + (this.colsWindowed ? 1 : 0);
    return (this.rowsEls[row]?.children[at] as HTMLTableCellElement | undefined) ?? null;
  }

  /**
   * The columns run in the direction of the table's first strong character: a pipe table's header row (as a
   * rendered Markdown table takes it; the rows below when it has none), a CSV or TSV file's whole text.
   * Cells keep their own direction.
   */
  protected applyDirection(): void {
    // Read without settling the offsets that the rows after a typed key are owed (see patchModel).
    const header = this.dialect.kind === "csv" ? null
      : firstStrongDirection((this.parsed.rows[0]?.cells ?? []).map((cell) => cell.raw).join(" "));
    const rtl = (header ?? firstStrongDirection(this.source)) === "rtl";
    if (rtl === this.rtl && this.table.dir !== "") return;
    this.rtl = rtl;
    this.table.dir = rtl ? "rtl" : "ltr";
    // The row controls' room goes to the side the rows start on (see the style sheet).
    this.dom.classList.toggle("is-rtl", rtl);
    // A grid wider than its scroller shows its first columns: at the right end where they run from the right.
    if (rtl) requestAnimationFrame(() => this.rtl && (this.scroller.scrollLeft = this.scroller.scrollWidth));
  }

  protected applyAligns(): void {
    const aligns = this.model.aligns;
    this.rowsEls.forEach((_, r) => {
      for (let c = this.cols.from; c < this.cols.to; c++) {
        const cell = this.cellElement(r, c);
        if (cell) cell.style.textAlign = aligns[c] ?? "";
      }
    });
  }

  setSource(source: string, dir: string | null): void {
    const patch = this.cellPatch;
    this.cellPatch = null;
    if (patch && dir === this.dir && this.patchModel(patch, source)) {
      this.source = source;
      this.changed = [{ row: patch.row, col: patch.col }];
      if (patch.row === 0) this.followKey();
      this.applyDirection();
      return;
    }
    if (dir === this.dir && this.growRows(source)) return;
    const before = this.model;
    const dirChanged = dir !== this.dir;
    this.source = source;
    this.dir = dir;
    this.model = this.parse(source);
    this.updateKey(before);
    const shape = before.rows.length !== this.model.rows.length || before.columns !== this.model.columns;
    if (shape) {
      if (this.active) {
        this.resync ??= this.active.view.hasFocus ? "focus" : "keep";
        this.deactivate(false);
      }
      this.selection = null;
      this.build();
      this.measure();
      return;
    }
    this.changed = [];
    this.model.rows.forEach((row, r) => {
      let words: string[] | undefined;
      for (let c = 0; c < this.model.columns; c++) {
        const raw = row.cells[c]?.raw ?? "";
        if (!dirChanged && raw === (before.rows[r]!.cells[c]?.raw ?? "")) continue;
        this.changed.push({ row: r, col: c });
        if (this.active?.row === r && this.active.col === c) continue;
        const inner = this.cellElement(r, c)?.firstElementChild as HTMLElement | null;
        if (inner) this.renderCell(inner, raw, r, c, words ??= this.rowWords(r));
      }
    });
    if (before.aligns.join() !== this.model.aligns.join()) this.applyAligns();
    this.applyDirection();
  }

  /**
   * A long pipe table grows while the document's parse reaches further into it: its text is then the old one
   * and more (the old one may have stopped within a line). Only the new lines are parsed, and the grid keeps
   * every row and cell it made (the open cell and the selection too) and only reckons the rows below again,
   * so that each step costs what the new lines do rather than the whole table. False for any other change.
   */
  protected growRows(source: string): boolean {
    const old = this.source;
    if (!this.windowed || this.dialect.kind !== "gfm" || source.length <= old.length || !source.startsWith(old))
      return false;
    const model = this.model;
    // A last line cut short is parsed again with what follows it.
    const whole = source[old.length] === "\n";
    const kept = whole ? model.rows.length : model.rows.length - 1;
    const from = whole ? old.length + 1 : old.lastIndexOf("\n") + 1;
    const lines = old.split("\n", 2);
    const head = `${lines[0]}\n${lines[1]}\n`;
    if (kept < 1 || lines.length < 2 || from < head.length || (!whole && this.active?.row === kept)) return false;
    // The new lines parsed under the table's own first two, their offsets then moved to where they lie.
    const tail = this.dialect.parse(head + source.slice(from));
    if (!tail || tail.columns > model.columns || tail.rows.length < 2) return false;
    const by = from - head.length;
    const added = tail.rows.slice(1);
    moveRows(added, by);
    this.source = source;
    this.model = { ...model, rows: [...model.rows.slice(0, kept), ...added] };
    const remade = this.rowsEls[kept];
    if (!whole && remade) {
      this.rowsEls[kept] = this.makeRow(kept);
      remade.replaceWith(this.rowsEls[kept]!);
      this.paintSelection();
    }
    this.changed = [];
    this.sizeSpacers();
    this.measure();
    this.scheduleWindow();
    return true;
  }

  /**
   * A write of the open cell changes that cell only (its raw text is escaped, so the table's structure
   * stays): the model takes it by moving the offsets after it instead of parsing a long text again.
   */
  protected patchModel(patch: CellPatch, source: string): boolean {
    const { change } = patch;
    const delta = change.insert.length - (change.to - change.from);
    if (source.length !== this.source.length + delta) return false;
    if (source.slice(change.from, change.from + change.insert.length) !== change.insert) return false;
    // The rows after the written one all lie past the change and move by the same amount: that is owed to
    // them, so a key typed into the first rows of a long table does not walk every row after them.
    const rows = this.owed && this.owed.from !== patch.row + 1 ? this.model.rows : this.parsed.rows;
    const row = rows[patch.row];
    if (!row?.cells[patch.col]) return false;
    const move = (at: number) => (at >= change.to ? at + delta : at);
    for (const cell of row.cells) {
      cell.from = move(cell.from);
      cell.to = move(cell.to);
      cell.slot = move(cell.slot);
    }
    row.from = move(row.from);
    row.to = move(row.to);
    this.owed = { from: patch.row + 1, by: (this.owed?.by ?? 0) + delta };
    const cell = row.cells[patch.col]!;
    cell.raw = patch.raw;
    cell.from = patch.from;
    cell.to = patch.to;
    return true;
  }

  /** The key follows the first line; widths follow their header text when columns change by a text edit. */
  protected updateKey(before: TableModel): void {
    this.followKey();
    if (before.columns !== this.model.columns && !this.lastWriteStructural && this.sizes &&
      this.sizes.w.some((w) => w !== null)) {
      const headers = (m: TableModel) =>
        Array.from({ length: m.columns }, (_, c) => this.dialect.unescape(m.rows[0]?.cells[c]?.raw ?? ""));
      const widths = fitSizes(this.sizes, before.columns, before.rows.length).w;
      this.sizes = { w: remapByHeader(widths, headers(before), headers(this.model)), h: this.sizes.h };
      this.saveSizes();
    }
    this.lastWriteStructural = false;
  }

  protected lastWriteStructural = false;

  /** The sizes stay with the table when its first line, part of its key, changes. */
  protected followKey(): void {
    const key = this.keyOf(this.source);
    if (key === this.key) return;
    const context = this.context();
    context.sizes.rename(this.key, key);
    const height = context.tableHeights.get(this.key);
    if (height !== undefined) {
      context.tableHeights.delete(this.key);
      context.tableHeights.set(key, height);
    }
    this.key = key;
  }

  setIndex(index: number): void {
    if (index === this.index) return;
    this.index = index;
    this.followKey();
  }

  setHtml(flag: boolean): void {
    if (flag === this.html) return;
    this.html = flag;
    this.build();
  }
}
