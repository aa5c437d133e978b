/**
 * One table shown and edited as an HTML grid inside a document's editor. A cell is edited in a small nested
 * editor whose every change is written straight back into the document's text through the table's dialect,
 * so undo, autosave, agents and outside changes all work on the text; the grid only mirrors it.
 */
import { defaultKeymap, isolateHistory, redo, undo } from "@codemirror/commands";
import { Annotation, EditorSelection, EditorState, Prec, Transaction, type Extension } from "@codemirror/state";
import { drawSelection, EditorView, keymap, type KeyBinding, type ViewUpdate } from "@codemirror/view";
import { DocumentContext } from "../document/document_context";
import { inline_markdown_dom } from "../markdown/html_render";
import { flash_duration_ms, flash_seconds } from "../editing/change_flash";
import { mark_rendered_words, spell_errors_in_range, spell_extension, spell_menu, spellClient } from "../editing/spell_marks";
import { inline_markdown_language } from "../markdown/markdown_extensions";
import { markdownHighlightStyle } from "../markdown/preview_theme";
import { viewHighlighting } from "../markdown/view_highlight";
import { selectionLayer } from "../markdown/selection_layer";
import { text as uiText, pluralText } from "../state/language";
import {
  backspace_plan,
  cell_at,
  cell_rect,
  clear_changes,
  copy_text,
  delete_columns,
  delete_rows,
  empty_model,
  insert_column,
  insert_row,
  move_columns,
  move_rows,
  rect_contains,
  set_alignment,
  table_grid,
  type Align,
  type CellPos,
  type CellRect,
  type TableChange,
  type TableDialect,
  type TableGrid,
  type TableModel,
  type TableRow,
} from "./table_model";
import { pasted_grid } from "./table_paste";
import {
  DEFAULT_WIDTH,
  first_line,
  fit_sizes,
  insert_size,
  move_sizes,
  remap_by_header,
  remove_sizes,
  sizes_empty,
  table_key,
  type TableSizes,
} from "./table_sizes";
import { gridWrite, sizesEffect, setTableSource, structuralWrite } from "./table_state";
import { close_popup, PopupMenu, take_menu_event, type MenuItem } from "../chrome/popup_menu";

/** Text put into a cell editor from the document; it is not written back. */
const cellSync = Annotation.define<boolean>();
/** The one way a line break gets into a CSV cell (Alt-Enter). */
const lineBreak = Annotation.define<boolean>();
/** A cell transaction that asked to scroll its selection into view; the grid does that itself. */
const revealCaret = Annotation.define<boolean>();
/** The margin the open cell's caret keeps from the edges of the scrolled boxes, in pixels. */
const CARET_MARGIN = 5;

/**
 * A cell editor's own scrolling into view walks every box from the cell up to the page and takes one more
 * pass of its measuring, which lays the whole grid out once again after the pass has moved its cursor: on
 * each key. The cell's transactions drop the request and mark it; the grid keeps the caret in view with a
 * few reads of the same pass (TableGridView.revealCaret).
 */
const ownScroll = EditorState.transactionFilter.of((tr) => {
  if (!tr.scrollIntoView) return tr;
  const event = tr.annotation(Transaction.userEvent);
  const history = tr.annotation(Transaction.addToHistory);
  return {
    changes: tr.changes,
    ...(tr.selection ? { selection: tr.selection } : {}),
    effects: tr.effects,
    annotations: [
      revealCaret.of(true),
      ...(event !== undefined ? [Transaction.userEvent.of(event)] : []),
      ...(history !== undefined ? [Transaction.addToHistory.of(history)] : []),
      ...(tr.annotation(lineBreak) ? [lineBreak.of(true)] : []),
      ...(tr.annotation(cellSync) ? [cellSync.of(true)] : []),
    ],
  };
});

/** The longest a cell's text waits for the paint of its key before it goes into the document anyway. */
const WRITE_DELAY_MS = 50;
/** How long typing in a cell must pause before its row takes the height of the cell's text (see holdRow). */
const ROW_HOLD_MS = 500;
const MIN_WIDTH = 48;
/** Tables longer than this show only the rows around the visible part (see windowSize). */
const WINDOW_FROM_ROWS = 150;
const ESTIMATED_ROW_HEIGHT = 33;
const MAX_FIT_WIDTH = 480;
const MIN_HEIGHT = 24;
const LONG_CELL = 40;
const LONG_WORD = /\S{31,}/g;

/** Every live grid view of the page; an editor's updates reach the ones of its own view. */
export const liveGridViews = new Set<TableGridView>();

type Caret = "start" | "end" | number | { x: number; y: number };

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
interface PendingWrite {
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

interface Hover {
  row: number;
  col: number;
  insertRow: number;
  insertCol: number;
  sizeCol: number;
  sizeRow: number;
}

type ControlName =
  | "rowHandle" | "colHandle" | "insertRow" | "insertCol" | "insertLine" | "dropLine" | "addRow" | "addCol" | "sizeCol" | "sizeRow";

const NO_HOVER: Hover = { row: -1, col: -1, insertRow: -1, insertCol: -1, sizeCol: -1, sizeRow: -1 };

function zoom(): number {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--mp-zoom"));
  return Number.isFinite(value) && value > 0 ? value : 1;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = ""): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  return node;
}

const PLUS_ICON = '<svg viewBox="0 0 16 16" width="10" height="10" aria-hidden="true"><path d="M8 2v12M2 8h12" stroke="currentColor" stroke-width="2" fill="none"/></svg>';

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

function spacerRow(): HTMLTableRowElement {
  const tr = document.createElement("tr");
  tr.className = "cm-table-spacer";
  tr.setAttribute("aria-hidden", "true");
  tr.append(document.createElement("td"));
  return tr;
}

function shift(change: TableChange, by: number): TableChange {
  return { from: change.from + by, to: change.to + by, insert: change.insert };
}

/** The change turning one text into another: the part between their common prefix and suffix. */
function textChange(before: string, after: string): TableChange | null {
  if (before === after) return null;
  let start = 0;
  const shorter = Math.min(before.length, after.length);
  while (start < shorter && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  let end = 0;
  while (end < shorter - start && before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)) end++;
  return { from: start, to: before.length - end, insert: after.slice(start, after.length - end) };
}

async function writeClipboard(value: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(value);
  } catch {
    const area = el("textarea");
    area.value = value;
    area.style.cssText = "position:fixed;left:-1000px;top:0;opacity:0";
    document.body.append(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  }
}

interface Drag {
  end(cancelled: boolean): void;
}

let runningDrag: Drag | null = null;

/** How far above the table the pointer shows the controls that sit there (the insert buttons reach 21 px). */
const ABOVE_TABLE = 24;

export interface GridOptions {
  view: EditorView;
  source: string;
  dir: string | null;
  dialect: TableDialect;
  index: number;
  html: boolean;
}

export class TableGridView {
  readonly view: EditorView;
  readonly dialect: TableDialect;
  readonly dom: HTMLElement;
  source: string;
  dir: string | null;
  index: number;
  html: boolean;
  private parsed!: TableModel;
  /** Rows from `from` on still owe `by` to all their offsets: the cell writes before them moved them. */
  private owed: { from: number; by: number } | null = null;
  private readonly gutter: HTMLElement;
  private readonly scroller: HTMLElement;
  private readonly table: HTMLTableElement;
  private readonly controls: Record<ControlName, HTMLElement>;
  private rowsEls: HTMLTableRowElement[] = [];
  private body: HTMLTableSectionElement = el("tbody");
  /** A long table shows only some of its body rows: from..to-1, between two spacers. */
  private windowed = false;
  private shown = { from: 1, to: 1 };
  private rowHeight = ESTIMATED_ROW_HEIGHT;
  /**
   * The height the spacer above stands for, unzoomed: the rows that leave above give it their own heights,
   * and the rows made above take theirs from it. Worked out again from the rows' average at every shift, it
   * moved the rows in view by the average's drift times every row above (hundreds of pixels deep in a long
   * table): the frame after each page scrolled showed other rows than the page had brought.
   */
  private topSpace = 0;
  private windowFrame = 0;
  /** The cell write in flight, which the next text can take without a parse. */
  private cellPatch: CellPatch | null = null;
  private pendingWrite: PendingWrite | null = null;
  private windowWidthsHeld = false;
  private readonly topSpacer = spacerRow();
  private readonly bottomSpacer = spacerRow();
  private readonly onScroll = () => this.scheduleWindow(true);
  private active: ActiveCell | null = null;
  private selection: { anchor: CellPos; head: CellPos } | null = null;
  private key: string;
  private sizes: TableSizes | null;
  private heldWidths: number[] | null = null;
  private measuredFor = -1;
  private hover: Hover = NO_HOVER;
  // Where the pointer last hovered over the grid, to place the controls again when the grid changes size under it.
  private pointer: { clientX: number; clientY: number } | null = null;
  /** Whether the hover controls show for a pointer above the table, outside the widget. */
  private hoverAbove = false;
  private changed: CellPos[] = [];
  private resync: "focus" | "keep" | null = null;
  private quiet = false;
  private destroyed = false;
  private readonly resizeObserver: ResizeObserver | null;
  /** The marked words each rendered pipe-table cell shows, by "row:col". */
  private readonly cellSpell = new Map<string, string>();
  private readonly stopSpell: () => void;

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
    this.listen();
    this.build();
    liveGridViews.add(this);
    this.stopSpell = spellClient.onMarksChanged(() => this.refreshSpellMarks());
    this.view.scrollDOM.addEventListener("scroll", this.onScroll, { passive: true });
    this.resizeObserver = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.observedResize()) : null;
    this.resizeObserver?.observe(this.dom);
    window.addEventListener("keydown", this.flushOnInput, true);
    window.addEventListener("pointerdown", this.flushOnInput, true);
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
  private rowAt(r: number): TableRow | undefined {
    return (this.owed && this.owed.from <= r ? this.model : this.parsed).rows[r];
  }

  private settleOffsets(): void {
    const { from, by } = this.owed!;
    this.owed = null;
    const rows = this.parsed.rows;
    for (let r = from; r < rows.length; r++) {
      const row = rows[r]!;
      for (const cell of row.cells) {
        cell.from += by;
        cell.to += by;
        cell.slot += by;
      }
      row.from += by;
      row.to += by;
    }
  }

  private context() {
    return this.view.state.facet(DocumentContext);
  }

  private parse(source: string): TableModel {
    return this.dialect.parse(source) ?? empty_model();
  }

  private keyOf(source: string): string {
    return table_key(this.index, first_line(source));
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
      return pos + Math.max(0, line.text.indexOf(first_line(this.source)));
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

  private build(): void {
    const head = el("thead");
    this.body = el("tbody");
    this.rowsEls = [this.makeRow(0)];
    head.append(this.rowsEls[0]!);
    const count = this.model.rows.length;
    this.windowed = count > WINDOW_FROM_ROWS;
    if (this.windowed) {
      // A spacer spans the table's own columns: a wider span would give the table columns of its own.
      for (const spacer of [this.topSpacer, this.bottomSpacer]) (spacer.firstElementChild as HTMLTableCellElement).colSpan = this.model.columns;
      this.shown = { from: 1, to: Math.min(count, 1 + 2 * this.windowSize().half) };
      this.topSpace = 0;
      this.body.append(this.topSpacer, ...this.rowRange(this.shown.from, this.shown.to), this.bottomSpacer);
      this.sizeSpacers();
    } else {
      this.shown = { from: 1, to: count };
      this.body.append(...this.rowRange(1, count));
    }
    this.table.replaceChildren(head, this.body);
    this.applyAligns();
    this.applySizes();
    this.paintSelection();
    this.windowWidthsHeld = false;
    if (this.windowed) this.scheduleWindow();
  }

  private makeRow(r: number): HTMLTableRowElement {
    const row = this.model.rows[r]!;
    const tr = el("tr");
    for (let c = 0; c < this.model.columns; c++) {
      const td = el(r === 0 ? "th" : "td");
      td.dataset.row = String(r);
      td.dataset.col = String(c);
      const inner = el("div", "cm-table-cell");
      td.append(inner);
      this.renderCell(inner, row.cells[c]?.raw ?? "", r, c);
      const align = this.model.aligns[c];
      if (align) td.style.textAlign = align;
      tr.append(td);
    }
    return tr;
  }

  /** Makes the rows from..to-1 and records them. */
  private rowRange(from: number, to: number): HTMLTableRowElement[] {
    const made: HTMLTableRowElement[] = [];
    for (let r = from; r < to; r++) {
      const tr = this.makeRow(r);
      this.rowsEls[r] = tr;
      made.push(tr);
    }
    return made;
  }

  private sizeSpacers(): void {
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
  private windowSize(): { half: number; slack: number } {
    const screen = Math.max(this.view.scrollDOM.clientHeight, 400);
    const visible = Math.ceil(screen / (this.rowHeight * zoom()));
    const slack = Math.max(4, Math.ceil(visible / 3));
    return { half: Math.ceil(1.5 * visible) + slack, slack };
  }

  /**
   * Rows for a scroll that stays within the rows made are made and dropped right after the paint of the
   * frame that saw it, and laid out there too: the frame that made them also laid them out and painted the
   * whole grid again (a row made or dropped anywhere in a table repaints all of it), the longest frame of a
   * page scrolled. The next frame only paints. A scroll past the rows made (a jump, a drag of the scroll
   * bar) has them made in its own frame, so that no more frames show the spacers in their place.
   */
  private scheduleWindow(afterScroll = false): void {
    if (this.windowFrame !== 0) return;
    this.windowFrame = requestAnimationFrame(() => {
      const update = (layOut: boolean) => {
        this.windowFrame = 0;
        if (this.updateWindow() && layOut) this.body.getBoundingClientRect();
      };
      if (afterScroll && this.rowsCoverView()) setTimeout(() => update(true), 0);
      else update(false);
    });
  }

  /** Whether the rows made reach over the part of the table in view. */
  private rowsCoverView(): boolean {
    const first = this.rowsEls[this.shown.from];
    const last = this.rowsEls[this.shown.to - 1];
    if (!this.windowed || this.destroyed || !first || !last) return false;
    const visible = this.view.scrollDOM.getBoundingClientRect();
    const topCovered = this.shown.from === 1 || first.getBoundingClientRect().top <= visible.top;
    return topCovered && (this.shown.to === this.model.rows.length || last.getBoundingClientRect().bottom >= visible.bottom);
  }

  /**
   * A long table shows only the rows near the visible part of the editor, with spacers of the rows'
   * average height for the others; rows entering are made and rows leaving are dropped, frame by frame.
   */
  private updateWindow(around?: number): boolean {
    if (!this.windowed || this.destroyed || !this.dom.isConnected) return false;
    if (!this.hasSizes && !this.windowWidthsHeld) {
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
      if (next.to <= this.shown.from || next.from >= this.shown.to) next = windowAt(1 + Math.floor((middle - body.top) / step));
    }
    const { from, to } = next;
    const keep = this.active?.row;
    if (Math.abs(from - this.shown.from) < slack && Math.abs(to - this.shown.to) < slack && around === undefined) return false;
    if (keep !== undefined && keep > 0 && (keep < from || keep >= to)) this.deactivate();
    this.shiftWindow(from, to);
    this.sizeSpacers();
    this.applySizes();
    this.paintSelection();
    return true;
  }

  private shiftWindow(from: number, to: number): void {
    const old = this.shown;
    if (to <= old.from || from >= old.to) {
      for (let r = old.from; r < old.to; r++) this.rowsEls[r]?.remove();
      this.rowsEls.length = 1;
      this.topSpacer.after(...this.rowRange(from, to));
      this.topSpace = (from - 1) * this.rowHeight;
    } else {
      // Read before any row goes: the layout is still the one the window was measured in.
      const z = zoom();
      for (let r = old.from; r < Math.min(from, old.to); r++) this.topSpace += (this.rowsEls[r]?.getBoundingClientRect().height ?? 0) / z;
      for (let r = old.from; r < Math.min(from, old.to); r++) this.dropRow(r);
      for (let r = Math.max(to, old.from); r < old.to; r++) this.dropRow(r);
      if (from < old.from) {
        const made = this.rowRange(from, old.from);
        this.topSpacer.after(...made);
        this.topSpace = Math.max(0, this.topSpace - made.reduce((sum, tr) => sum + tr.getBoundingClientRect().height, 0) / z);
      }
      if (to > old.to) this.bottomSpacer.before(...this.rowRange(old.to, to));
    }
    this.shown = { from, to };
  }

  private dropRow(r: number): void {
    this.rowsEls[r]?.remove();
    delete this.rowsEls[r];
  }

  /** Makes sure a row of a long table is among the rows shown. */
  private showRow(row: number): void {
    if (!this.windowed || row === 0 || (row >= this.shown.from && row < this.shown.to)) return;
    this.updateWindow(row);
  }

  private renderCell(inner: HTMLElement, raw: string, row: number, col: number): void {
    const shown = this.dialect.unescape(raw);
    inner.replaceChildren();
    if (this.dialect.kind === "gfm") {
      inner.append(inline_markdown_dom(shown, { folder: this.dir, html: this.html }));
      wrapLongWords(inner);
      const words = this.spellWords(row);
      this.cellSpell.set(`${row}:${col}`, words.join("\n"));
      mark_rendered_words(inner, words);
      return;
    }
    inner.classList.toggle("is-long", shown.length > LONG_CELL);
    fillWithLongWords(inner, shown);
  }

  /** The words the spell client marks in a row's line of the document (the delimiter row follows the header). */
  private spellWords(row: number): string[] {
    const from = this.tableFrom();
    if (from < 0) return [];
    const doc = this.view.state.doc;
    const number = doc.lineAt(from).number + (row === 0 ? 0 : row + 1);
    if (number > doc.lines) return [];
    const line = doc.line(number);
    return spell_errors_in_range(this.view, line.from, line.to).map((r) => doc.sliceString(r.from, r.to));
  }

  /** Renders again the pipe-table cells whose marked words changed. */
  private refreshSpellMarks(): void {
    if (this.dialect.kind !== "gfm" || this.destroyed) return;
    this.model.rows.forEach((row, r) => {
      const words = this.spellWords(r).join("\n");
      for (let c = 0; c < this.model.columns; c++) {
        if (this.cellSpell.get(`${r}:${c}`) === words || (this.active?.row === r && this.active.col === c)) continue;
        const inner = this.cellElement(r, c)?.firstElementChild as HTMLElement | null;
        if (inner) this.renderCell(inner, row.cells[c]?.raw ?? "", r, c);
      }
    });
  }

  cellElement(row: number, col: number): HTMLTableCellElement | null {
    return (this.rowsEls[row]?.children[col] as HTMLTableCellElement | undefined) ?? null;
  }

  private applyAligns(): void {
    const aligns = this.model.aligns;
    for (const tr of this.rowsEls.filter(Boolean)) {
      Array.from(tr.children).forEach((cell, c) => ((cell as HTMLElement).style.textAlign = aligns[c] ?? ""));
    }
  }

  setSource(source: string, dir: string | null): void {
    const patch = this.cellPatch;
    this.cellPatch = null;
    if (patch && dir === this.dir && this.patchModel(patch, source)) {
      this.source = source;
      this.changed = [{ row: patch.row, col: patch.col }];
      if (patch.row === 0) this.followKey();
      return;
    }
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
      for (let c = 0; c < this.model.columns; c++) {
        const raw = row.cells[c]?.raw ?? "";
        if (!dirChanged && raw === (before.rows[r]!.cells[c]?.raw ?? "")) continue;
        this.changed.push({ row: r, col: c });
        if (this.active?.row === r && this.active.col === c) continue;
        const inner = this.cellElement(r, c)?.firstElementChild as HTMLElement | null;
        if (inner) this.renderCell(inner, raw, r, c);
      }
    });
    if (before.aligns.join() !== this.model.aligns.join()) this.applyAligns();
  }

  /**
   * A write of the open cell changes that cell only (its raw text is escaped, so the table's structure
   * stays): the model takes it by moving the offsets after it instead of parsing a long text again.
   */
  private patchModel(patch: CellPatch, source: string): boolean {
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
  private updateKey(before: TableModel): void {
    this.followKey();
    if (before.columns !== this.model.columns && !this.lastWriteStructural && this.sizes && this.sizes.w.some((w) => w !== null)) {
      const headers = (m: TableModel) => Array.from({ length: m.columns }, (_, c) => this.dialect.unescape(m.rows[0]?.cells[c]?.raw ?? ""));
      const widths = fit_sizes(this.sizes, before.columns, before.rows.length).w;
      this.sizes = { w: remap_by_header(widths, headers(before), headers(this.model)), h: this.sizes.h };
      this.saveSizes();
    }
    this.lastWriteStructural = false;
  }

  private lastWriteStructural = false;

  /** The sizes stay with the table when its first line, part of its key, changes. */
  private followKey(): void {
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

  // -------------------------------------------------------------------------------------------------------
  // Sizes

  private applySizes(): void {
    const sizes = this.sizes ? fit_sizes(this.sizes, this.model.columns, this.model.rows.length) : null;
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
  private widenedForAllRows(widths: number[]): number[] {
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
      const shownInner = (head.children[c]?.querySelector(".cm-table-cell") as HTMLElement | null)?.getBoundingClientRect().width ?? 0;
      const shownWidest = Math.max(0, ...this.longestCells(c, this.shown.from, this.shown.to).map(lineWidth));
      if (shownInner <= 0 || shownWidest > shownInner + 0.5) return width;
      const widest = Math.max(0, ...this.longestCells(c, 1, this.model.rows.length).map(lineWidth));
      const wanted = width + (widest - shownInner) / z + 1;
      return widest > shownInner ? Math.max(width, Math.min(Math.ceil(wanted), Math.max(width, MAX_FIT_WIDTH))) : width;
    });
  }

  /** The shown texts of the few cells of a column with the longest raw text among the rows from..to-1. */
  private longestCells(col: number, from: number, to: number): string[] {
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
  private measuredWidths(): number[] {
    const z = zoom();
    return Array.from(this.rowsEls[0]?.children ?? [], (cell) => (cell as HTMLElement).getBoundingClientRect().width / z);
  }

  private measure(): void {
    this.measuredFor = this.dom.getBoundingClientRect().width;
    this.context().tableHeights.set(this.key, this.dom.getBoundingClientRect().height);
  }

  private observedResize(): void {
    // A row that grew or shrank (a cell closed, a text from elsewhere) moves the controls' places under a
    // pointer that has not moved.
    if (this.pointer && !runningDrag && this.hoverShown()) this.updateHover(this.pointer);
    const width = this.dom.getBoundingClientRect().width;
    if (Math.abs(width - this.measuredFor) < 1) return;
    // A grid made narrower may need its scrolling sideways again.
    this.scroller.classList.remove("lets-cell-grow");
    this.measure();
  }

  private saveSizes(): void {
    const context = this.context();
    context.sizes.set(this.key, this.sizes);
    context.sizesChanged();
  }

  restoreSizes(sizes: TableSizes | null): void {
    this.sizes = sizes && !sizes_empty(sizes) ? { w: [...sizes.w], h: [...sizes.h] } : null;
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

  get hasSizes(): boolean {
    return !sizes_empty(this.sizes);
  }

  // -------------------------------------------------------------------------------------------------------
  // The cell editor

  activate(row: number, col: number, caret: Caret, focus: boolean): void {
    if (this.tableFrom() < 0) return;
    row = Math.min(Math.max(row, 0), this.model.rows.length - 1);
    col = Math.min(Math.max(col, 0), this.model.columns - 1);
    if (this.active && this.active.row === row && this.active.col === col) {
      this.placeCaret(caret);
      if (focus) this.active.view.focus();
      return;
    }
    this.clearSelection();
    this.deactivate();
    this.showRow(row);
    const td = this.cellElement(row, col);
    if (!td) return;
    if (!this.hasSizes) {
      this.heldWidths = this.measuredWidths();
      this.applySizes();
    }
    const inner = td.firstElementChild as HTMLElement;
    inner.style.height = `${inner.getBoundingClientRect().height}px`;
    const float = el("div", "cm-table-float");
    inner.replaceChildren(float);
    const raw = this.model.rows[row]!.cells[col]?.raw ?? "";
    const cellView = new EditorView({
      state: EditorState.create({ doc: this.dialect.unescape(raw), extensions: this.cellExtensions() }),
      parent: float,
    });
    td.classList.add("is-editing");
    this.active = { row, col, view: cellView, td, inner, float };
    this.placeCaret(caret);
    if (focus) cellView.focus();
    this.revealColumn(td);
    // Below a CSV file's grid lies nothing of the document: a grid that needs no scrolling sideways lets the
    // cell grow past its bottom edge too.
    this.scroller.classList.toggle("lets-cell-grow", this.dialect.kind === "csv" && this.scroller.scrollWidth <= this.scroller.clientWidth);
    if (this.editorResize) this.editorResize.observe(cellView.dom);
    else cellView.requestMeasure(this.rowHeightRequest);
  }

  private placeCaret(caret: Caret): void {
    const cellView = this.active?.view;
    if (!cellView) return;
    const length = cellView.state.doc.length;
    let pos: number;
    if (caret === "start") pos = 0;
    else if (caret === "end") pos = length;
    else if (typeof caret === "number") pos = Math.min(Math.max(caret, 0), length);
    else pos = cellView.posAtCoords(caret, false) ?? length;
    cellView.dispatch({ selection: { anchor: pos } });
  }

  private revealColumn(td: HTMLElement): void {
    const box = td.getBoundingClientRect();
    const scroller = this.scroller.getBoundingClientRect();
    if (box.left < scroller.left) this.scroller.scrollLeft -= scroller.left - box.left;
    else if (box.right > scroller.right) this.scroller.scrollLeft += Math.min(box.right - scroller.right, box.left - scroller.left);
  }

  /** Closes the open cell; its text goes into the document first unless the document is in the middle of an update. */
  deactivate(write = true): void {
    if (write) this.flushWrite();
    const active = this.active;
    if (!active) return;
    this.active = null;
    this.stopHold();
    this.scroller.classList.remove("lets-cell-grow");
    active.td.classList.remove("is-editing");
    active.view.destroy();
    active.inner.style.height = "";
    this.renderCell(active.inner, this.model.rows[active.row]?.cells[active.col]?.raw ?? "", active.row, active.col);
    if (this.heldWidths && !this.hasSizes && !this.windowed) {
      this.heldWidths = null;
      this.applySizes();
    }
  }

  activateAt(pos: number, focus: boolean): void {
    const from = this.tableFrom();
    if (from < 0) return;
    const at = cell_at(this.model, pos - from);
    const raw = this.model.rows[at.row]!.cells[at.col]?.raw ?? "";
    this.activate(at.row, at.col, this.dialect.displayOffset(raw, at.offset), focus);
  }

  /** Opens the first ("top") or last row at the cell under x, 8 px inside it. */
  enterFrom(direction: "top" | "bottom", x: number): void {
    const row = direction === "top" ? 0 : this.model.rows.length - 1;
    this.showRow(row);
    let col = 0;
    for (let c = 0; c < this.model.columns; c++) {
      const box = this.cellElement(row, c)?.getBoundingClientRect();
      if (box && x >= box.left) col = c;
    }
    const box = this.cellElement(row, col)?.getBoundingClientRect();
    const y = box ? (direction === "top" ? box.top + 8 : box.bottom - 8) : 0;
    this.activate(row, col, box ? { x: Math.max(box.left + 8, x), y } : "end", true);
  }

  get activeCell(): CellPos | null {
    return this.active && { row: this.active.row, col: this.active.col };
  }

  private cellExtensions(): Extension[] {
    const singleLine = EditorState.transactionFilter.of((tr) => {
      if (!tr.docChanged || tr.annotation(lineBreak) || tr.annotation(cellSync)) return tr;
      let breaks = false;
      tr.changes.iterChanges((_a, _b, _c, _d, inserted) => (breaks ||= /[\r\n]/.test(inserted.toString())));
      if (!breaks) return tr;
      const changes: TableChange[] = [];
      tr.changes.iterChanges((from, to, _c, _d, inserted) =>
        changes.push({ from, to, insert: inserted.toString().replace(/\r\n?|\n/g, " ") }),
      );
      const event = tr.annotation(Transaction.userEvent);
      return { changes, ...(event ? { userEvent: event } : {}) };
    });
    const markdownCell =
      this.dialect.kind === "gfm" ? [inline_markdown_language(), viewHighlighting(markdownHighlightStyle), spell_extension(false)] : [];
    return [
      markdownCell,
      // The document's own selection layers are hidden by the page's style sheet; the page draws its own.
      drawSelection(),
      selectionLayer(),
      EditorView.lineWrapping,
      singleLine,
      ownScroll,
      EditorView.contentAttributes.of({ "aria-label": uiText("editor.table.cell"), spellcheck: "false" }),
      Prec.highest(keymap.of(this.cellKeymap())),
      keymap.of(defaultKeymap),
      EditorView.updateListener.of((update) => this.cellUpdated(update)),
      EditorView.domEventHandlers({
        paste: (event) => this.paste(event),
        blur: (event) => {
          const next = event.relatedTarget as Node | null;
          if (next && (this.dom.contains(next) || (next as Element).closest?.(".mp-popup-menu"))) return false;
          queueMicrotask(() => {
            if (this.active && !this.active.view.hasFocus && !document.querySelector(".mp-popup-menu")) this.deactivate();
          });
          return false;
        },
      }),
    ];
  }

  private cellUpdated(update: ViewUpdate): void {
    if (!this.active || update.view !== this.active.view) return;
    // A find match shown in the cell is the document's selection already.
    if (this.quiet || update.transactions.some((tr) => tr.annotation(cellSync))) return;
    if (update.transactions.some((tr) => tr.annotation(revealCaret))) this.revealCaret(update.view);
    if (update.transactions.length > 0) this.flushWrite();
    if (update.docChanged) this.holdRow(update.view);
    if (update.docChanged) this.deferWrite(update);
    else if (update.selectionSet) this.mirrorSelection();
  }

  /**
   * A key typed into a cell is painted before its text goes into the document: the document's editor
   * takes each write with an update and a measuring pass of its own, and in the key's frame that work only
   * delays the paint. The write follows right after the paint (or within WRITE_DELAY_MS when no frame comes),
   * and before anything else that may read or change the document: the next key or press anywhere in the
   * page, the next change of the cell, and any change of the document from elsewhere.
   */
  private deferWrite(update: ViewUpdate): void {
    const cellView = update.view;
    const event = update.transactions.map((tr) => tr.annotation(Transaction.userEvent)).find((e) => e) ?? "input";
    const active = this.active!;
    const raw = this.rowAt(active.row)?.cells[active.col]?.raw ?? "";
    const pending = { text: cellView.state.doc.toString(), head: cellView.state.selection.main.head, event, raw, view: cellView };
    this.pendingWrite = pending;
    const flush = () => {
      if (this.pendingWrite === pending) this.flushWrite();
    };
    requestAnimationFrame(() => setTimeout(flush, 0));
    setTimeout(flush, WRITE_DELAY_MS);
  }

  /** Writes the open cell's text that still waits for it into the document. */
  flushWrite(): void {
    const pending = this.pendingWrite;
    if (!pending) return;
    this.pendingWrite = null;
    if (this.active?.view === pending.view && !this.destroyed) this.writeActive(pending);
  }

  /**
   * A change from elsewhere that reached the document while the open cell's text was still waiting: the text
   * goes in after it, into the same cell, unless that change rewrote the cell (then the change stands, as it
   * would had it come a moment later).
   */
  private resumeWrite(waiting: PendingWrite | null): void {
    if (!waiting || (this.pendingWrite !== null && this.pendingWrite !== waiting)) return;
    const active = this.active;
    if (!active || (this.rowAt(active.row)?.cells[active.col]?.raw ?? "") !== waiting.raw) {
      if (this.pendingWrite === waiting) this.pendingWrite = null;
      if (active) this.syncActive();
      return;
    }
    // A change of the table's shape opened the cell anew, in a new editor.
    const resumed = { ...waiting, view: active.view };
    this.pendingWrite = resumed;
    queueMicrotask(() => {
      if (this.pendingWrite === resumed) this.flushWrite();
    });
  }

  private readonly flushOnInput = () => this.flushWrite();

  private readonly revealRequest = {
    key: this,
    read: (cellView: EditorView) => {
      const caret = cellView.coordsAtPos(cellView.state.selection.main.head);
      return caret && { caret, outer: this.view.scrollDOM.getBoundingClientRect(), inner: this.scroller.getBoundingClientRect() };
    },
    write: (boxes: { caret: { top: number; bottom: number; left: number; right: number }; outer: DOMRect; inner: DOMRect } | null) => {
      if (!boxes) return;
      const { caret, outer, inner } = boxes;
      const down = caret.bottom + CARET_MARGIN - outer.bottom;
      const up = outer.top - (caret.top - CARET_MARGIN);
      if (up > 0) this.view.scrollDOM.scrollTop -= up;
      else if (down > 0) this.view.scrollDOM.scrollTop += Math.min(down, -up);
      const right = caret.right + CARET_MARGIN - inner.right;
      const left = inner.left - (caret.left - CARET_MARGIN);
      if (left > 0) this.scroller.scrollLeft -= left;
      else if (right > 0) this.scroller.scrollLeft += Math.min(right, -left);
    },
  };

  /** Runs while typing goes on in the open cell (see holdRow). */
  private rowHoldTimer: ReturnType<typeof setTimeout> | undefined;
  /** Follows the open cell editor's size: its row takes it whenever no typing is going on. */
  private readonly editorResize = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.followEditor()) : null;

  /**
   * While keys come in, the open cell's row keeps its height and the cell editor, laid over the grid from
   * the cell's corner, grows over the rows below: a row that grew with a key moved every row under it, and
   * the grid and the document were laid out and painted again from there down, the costliest keys of all.
   * The row takes the text's height once typing pauses, when the cell closes, and at once where the grown
   * editor would reach past the grid's bottom edge where that clips it (the grid scrolls sideways).
   */
  private holdRow(cellView: EditorView): void {
    // The grown editor lies over the rows below, where the add-row bar would cover its text: typing hides the
    // hover controls until the pointer moves again.
    if (this.hoverShown()) this.setHover(NO_HOVER);
    clearTimeout(this.rowHoldTimer);
    this.rowHoldTimer = setTimeout(() => {
      this.rowHoldTimer = undefined;
      if (this.active?.view === cellView) cellView.requestMeasure(this.rowHeightRequest);
    }, ROW_HOLD_MS);
    cellView.requestMeasure(this.rowClipRequest);
  }

  private stopHold(): void {
    clearTimeout(this.rowHoldTimer);
    this.rowHoldTimer = undefined;
    this.editorResize?.disconnect();
  }

  /** A change of the editor's size that no key made (a text from elsewhere, the zoom, the window's width). */
  private followEditor(): void {
    const cellView = this.active?.view;
    if (cellView && this.rowHoldTimer === undefined) this.setRowHeight(cellView, cellView.dom.getBoundingClientRect().height);
  }

  /** The row of the open cell takes the height of the cell's text. */
  private readonly rowHeightRequest = {
    key: "rowHeight",
    read: (cellView: EditorView) => cellView.dom.getBoundingClientRect().height,
    write: (height: number, cellView: EditorView) => this.setRowHeight(cellView, height),
  };

  /** The same, where the cell editor grown over the rows below would reach past the grid's bottom edge. */
  private readonly rowClipRequest = {
    key: "rowClip",
    read: (cellView: EditorView) => {
      const float = this.active?.view === cellView ? this.active.float.getBoundingClientRect().bottom : 0;
      const clips = !this.scroller.classList.contains("lets-cell-grow");
      return { height: cellView.dom.getBoundingClientRect().height, clipped: clips && float > this.scroller.getBoundingClientRect().bottom + 0.5 };
    },
    write: ({ height, clipped }: { height: number; clipped: boolean }, cellView: EditorView) => {
      if (clipped) this.setRowHeight(cellView, height);
    },
  };

  private setRowHeight(cellView: EditorView, height: number): void {
    const active = this.active;
    if (active?.view !== cellView) return;
    const value = `${height}px`;
    if (active.inner.style.height === value) return;
    active.inner.style.height = value;
    // The grid's height changed without a change of the document: the document's editor measures it.
    this.view.requestMeasure();
  }

  /** Keeps the open cell's caret inside the document's scroller and the grid's own, in the cell's measuring. */
  private revealCaret(cellView: EditorView): void {
    cellView.requestMeasure(this.revealRequest);
  }

  /** Writes a text of the open cell, with its caret, into the document. */
  private writeActive({ text, head, event }: PendingWrite): void {
    const active = this.active!;
    const base = this.tableFrom();
    if (base < 0) return;
    const row = this.rowAt(active.row)!;
    const cell = row.cells[active.col];
    const raw = this.dialect.escape(text, cell?.raw ?? "");
    const plan = cell
      ? this.dialect.planCellWrite(this.source, cell.from, cell.to, raw)
      : this.dialect.planAppendCell(row, row.to, active.col, raw);
    if (!plan.change) return;
    const caret = plan.from + this.dialect.rawOffset(raw, head);
    if (cell) this.cellPatch = { row: active.row, col: active.col, change: plan.change, raw, from: plan.from, to: plan.to };
    try {
      this.view.dispatch({
        changes: shift(plan.change, base),
        selection: { anchor: base + caret },
        annotations: [gridWrite.of(this), Transaction.userEvent.of(event)],
      });
    } finally {
      this.cellPatch = null;
    }
  }

  /** The document's selection follows the cell caret, outside the undo history. */
  private mirrorSelection(): void {
    const active = this.active!;
    const base = this.tableFrom();
    if (base < 0) return;
    const row = this.rowAt(active.row)!;
    const cell = row.cells[active.col];
    const at = cell ? cell.from + this.dialect.rawOffset(cell.raw, active.view.state.selection.main.head) : row.to;
    this.view.dispatch({
      selection: { anchor: base + at },
      annotations: [gridWrite.of(this), Transaction.addToHistory.of(false)],
    });
  }

  private cellKeymap(): KeyBinding[] {
    return [
      { key: "Tab", run: () => this.moveBy(1), shift: () => this.moveBy(-1) },
      { key: "Enter", run: () => this.moveDown() },
      { key: "Shift-Enter", run: () => this.moveUp() },
      { key: "Alt-Enter", run: (v) => this.insertBreak(v) },
      { key: "ArrowUp", run: (v) => this.arrowVertical(v, -1) },
      { key: "ArrowDown", run: (v) => this.arrowVertical(v, 1) },
      { key: "ArrowLeft", run: (v) => this.arrowSide(v, -1) },
      { key: "ArrowRight", run: (v) => this.arrowSide(v, 1) },
      { key: "Escape", run: () => this.selectCell() },
      { key: "Mod-z", run: () => this.history("undo") },
      { key: "Mod-y", run: () => this.history("redo") },
      { key: "Mod-Shift-z", run: () => this.history("redo") },
    ];
  }

  moveBy(step: number): boolean {
    const active = this.active;
    if (!active) return false;
    const columns = this.model.columns;
    const next = active.row * columns + active.col + step;
    if (next < 0) return true;
    if (next >= this.model.rows.length * columns) {
      this.insertRowAt(this.model.rows.length, 0);
      return true;
    }
    this.activate(Math.floor(next / columns), next % columns, step > 0 ? "end" : "end", true);
    return true;
  }

  moveDown(): boolean {
    const active = this.active;
    if (!active) return false;
    if (active.row < this.model.rows.length - 1) {
      this.activate(active.row + 1, active.col, "end", true);
      return true;
    }
    const row = this.model.rows[active.row]!;
    const blankRow = row.cells.every((cell) => this.dialect.unescape(cell.raw).trim() === "");
    if (this.dialect.kind === "gfm" && active.row > 0 && blankRow && active.view.state.doc.length === 0) {
      const grid = delete_rows(table_grid(this.model), active.row, active.row);
      this.writeGrid(grid, null);
      this.leave(1);
      return true;
    }
    this.insertRowAt(this.model.rows.length, active.col);
    return true;
  }

  moveUp(): boolean {
    const active = this.active;
    if (active && active.row > 0) this.activate(active.row - 1, active.col, "end", true);
    return true;
  }

  private insertBreak(cellView: EditorView): boolean {
    const csv = this.dialect.kind === "csv";
    cellView.dispatch(cellView.state.replaceSelection(csv ? "\n" : "<br>"), {
      annotations: [lineBreak.of(true)],
      userEvent: "input.type",
    });
    return true;
  }

  arrowVertical(cellView: EditorView, dir: 1 | -1): boolean {
    const active = this.active;
    const sel = cellView.state.selection.main;
    if (!active || !sel.empty) return false;
    const caret = cellView.coordsAtPos(sel.head);
    const edge = cellView.coordsAtPos(dir < 0 ? 0 : cellView.state.doc.length);
    if (caret && edge && (dir < 0 ? caret.top - edge.top > 2 : edge.bottom - caret.bottom > 2)) return false;
    const target = active.row + dir;
    if (target < 0 || target >= this.model.rows.length) {
      if (this.dialect.kind === "gfm") this.leave(dir);
      return true;
    }
    const td = this.cellElement(target, active.col)!;
    const box = td.getBoundingClientRect();
    const x = caret ? caret.left : box.left + 8;
    this.activate(target, active.col, { x, y: dir < 0 ? box.bottom - 8 : box.top + 8 }, true);
    return true;
  }

  arrowSide(cellView: EditorView, dir: 1 | -1): boolean {
    const active = this.active;
    const sel = cellView.state.selection.main;
    if (!active || !sel.empty) return false;
    if (dir < 0 ? sel.head > 0 : sel.head < cellView.state.doc.length) return false;
    const columns = this.model.columns;
    const next = active.row * columns + active.col + dir;
    if (next < 0 || next >= this.model.rows.length * columns) {
      if (this.dialect.kind === "gfm") this.leave(dir);
      return true;
    }
    this.activate(Math.floor(next / columns), next % columns, dir < 0 ? "end" : "start", true);
    return true;
  }

  selectCell(): boolean {
    const active = this.active;
    if (!active) return false;
    const cell = { row: active.row, col: active.col };
    this.setSelection(cell, cell);
    return true;
  }

  history(kind: "undo" | "redo"): boolean {
    this.flushWrite();
    this.resync = "focus";
    (kind === "undo" ? undo : redo)(this.view);
    if (this.resync) {
      this.resync = null;
      const grid = [...liveGridViews].find((g) => g.view === this.view && g.contains(this.view.state.selection.main.head));
      grid?.activateAt(this.view.state.selection.main.head, true);
    }
    return true;
  }

  /** Leaves a pipe table upward (dir < 0) or downward, making room for the caret where the document has none. */
  private leave(dir: number): void {
    const from = this.tableFrom();
    if (from < 0) return;
    this.deactivate();
    this.clearSelection();
    const doc = this.view.state.doc;
    const end = from + this.source.length;
    if (dir < 0) {
      if (from === 0) this.view.dispatch({ changes: { from: 0, insert: "\n" }, selection: { anchor: 0 } });
      else this.view.dispatch({ selection: { anchor: from - 1 } });
    } else if (end >= doc.length) {
      this.view.dispatch({ changes: { from: doc.length, insert: "\n\n" }, selection: { anchor: doc.length + 2 } });
    } else {
      const next = doc.lineAt(end + 1);
      if (next.text.trim() === "" && next.number < doc.lines) this.view.dispatch({ selection: { anchor: doc.line(next.number + 1).from } });
      else if (next.text.trim() === "") this.view.dispatch({ changes: { from: next.to, insert: "\n" }, selection: { anchor: next.to + 1 } });
      else this.view.dispatch({ changes: { from: end, insert: "\n" }, selection: { anchor: end + 1 } });
    }
    this.view.focus();
  }

  // -------------------------------------------------------------------------------------------------------
  // Changes from elsewhere

  /** Runs after every update of the document's editor, once the widgets have taken the new text. */
  afterUpdate(update: ViewUpdate): void {
    if (this.destroyed) return;
    for (const tr of update.transactions) {
      for (const effect of tr.effects) {
        if (effect.is(sizesEffect) && effect.value.at === this.tableFrom()) this.restoreSizes(effect.value.sizes);
      }
    }
    const fromGrid = update.transactions.some((tr) => tr.annotation(gridWrite) !== undefined);
    const outside = update.transactions.some((tr) => tr.isUserEvent("input.agent") || tr.isUserEvent("input.external"));
    if (update.docChanged && outside) this.flashChanged();
    const mine = update.transactions.some((tr) => tr.annotation(gridWrite) === this);
    const waiting = update.docChanged && !mine ? this.pendingWrite : null;
    // While a write waits, the open cell is ahead of the document, not behind it.
    if (this.active && !this.pendingWrite) this.syncActive();
    const head = update.state.selection.main.head;
    if (this.resync && this.contains(head)) {
      const focus = this.resync === "focus";
      this.resync = null;
      if (!update.transactions.some((tr) => tr.isUserEvent("undo") || tr.isUserEvent("redo"))) this.activateAt(head, focus);
      else this.resync = focus ? "focus" : "keep";
      this.resumeWrite(waiting);
      return;
    }
    this.resumeWrite(waiting);
    if (
      !fromGrid &&
      (update.selectionSet || update.focusChanged) &&
      update.state.selection.main.empty &&
      this.view.hasFocus &&
      this.contains(head) &&
      !this.selection
    ) {
      this.activateAt(head, true);
    }
  }

  private syncActive(): void {
    const active = this.active!;
    const raw = this.rowAt(active.row)?.cells[active.col]?.raw ?? "";
    const shown = active.view.state.doc.toString();
    if (this.dialect.escape(shown, raw).trim() === raw.trim()) return;
    const change = textChange(shown, this.dialect.unescape(raw));
    if (change) active.view.dispatch({ changes: change, annotations: [cellSync.of(true), Transaction.addToHistory.of(false)] });
  }

  private flashChanged(): void {
    if (flash_seconds() === 0) return;
    for (const { row, col } of this.changed) {
      const td = this.cellElement(row, col);
      if (!td) continue;
      td.classList.add("cm-flash");
      setTimeout(() => td.classList.remove("cm-flash"), flash_duration_ms());
    }
  }

  showMatch(from: number, to: number): void {
    const base = this.tableFrom();
    this.quiet = true;
    this.activateAt(from, false);
    const active = this.active;
    if (active) {
      const at = cell_at(this.model, from - base);
      const raw = this.model.rows[at.row]!.cells[at.col]?.raw ?? "";
      const start = this.dialect.displayOffset(raw, at.offset);
      const end = this.dialect.displayOffset(raw, Math.min(raw.length, at.offset + (to - from)));
      active.view.dispatch({ selection: EditorSelection.single(start, end) });
    }
    this.quiet = false;
  }

  // -------------------------------------------------------------------------------------------------------
  // Structural writes

  /** Writes a whole grid back as the table's text; the caret cell opens afterwards. */
  writeGrid(grid: TableGrid, caret: CellPos | null, sizes?: TableSizes | null): void {
    const base = this.tableFrom();
    if (base < 0) return;
    close_popup();
    const focus = this.active?.view.hasFocus ?? this.dom.contains(document.activeElement);
    this.deactivate();
    this.selection = null;
    const next = this.dialect.serialize(grid, this.model.indent);
    const change = textChange(this.source, next);
    const nextModel = this.parse(next);
    const target = caret ?? { row: 0, col: 0 };
    const row = nextModel.rows[Math.min(target.row, nextModel.rows.length - 1)]!;
    const cell = row.cells[Math.min(target.col, row.cells.length - 1)];
    const effects = sizes !== undefined ? [sizesEffect.of({ at: base, sizes, prev: this.sizes })] : [];
    this.lastWriteStructural = true;
    this.resync = caret ? (focus ? "focus" : "keep") : null;
    this.view.dispatch({
      ...(change ? { changes: shift(change, base) } : {}),
      selection: { anchor: base + (cell?.to ?? row.to) },
      effects,
      annotations: [
        gridWrite.of(this),
        structuralWrite.of(true),
        isolateHistory.of("full"),
        Transaction.userEvent.of("input.table"),
      ],
    });
    this.lastWriteStructural = false;
    if (sizes !== undefined) this.restoreSizes(sizes);
    if (caret && this.resync) {
      const open = this.resync === "focus";
      this.resync = null;
      this.activate(caret.row, caret.col, "end", open);
    }
  }

  private currentGrid(): TableGrid {
    return table_grid(this.model);
  }

  private fittedSizes(): TableSizes | null {
    return this.sizes ? fit_sizes(this.sizes, this.model.columns, this.model.rows.length) : null;
  }

  insertRowAt(at: number, col: number): void {
    const index = Math.min(Math.max(at, 1), this.model.rows.length);
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: insert_size(sizes.h, index, null) };
    this.writeGrid(insert_row(this.currentGrid(), index), { row: index, col }, next ?? undefined);
  }

  insertColumnAt(at: number, row: number): void {
    const index = Math.min(Math.max(at, 0), this.model.columns);
    const sizes = this.fittedSizes();
    const widthsSet = sizes?.w.some((w) => w !== null) ?? false;
    const next = sizes && { w: insert_size(sizes.w, index, widthsSet ? DEFAULT_WIDTH : null), h: sizes.h };
    this.writeGrid(insert_column(this.currentGrid(), index), { row, col: index }, next ?? undefined);
  }

  deleteRows(from: number, to: number): void {
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: remove_sizes(sizes.h, Math.max(1, from), to) };
    this.writeGrid(delete_rows(this.currentGrid(), from, to), { row: Math.max(1, from) - 1, col: 0 }, next ?? undefined);
  }

  deleteColumns(from: number, to: number): void {
    const grid = delete_columns(this.currentGrid(), from, to);
    const start = this.model.columns - grid.aligns.length === to - from + 1 ? from : 1;
    const sizes = this.fittedSizes();
    const next = sizes && { w: remove_sizes(sizes.w, start, start + this.model.columns - grid.aligns.length - 1), h: sizes.h };
    this.writeGrid(grid, { row: 0, col: Math.max(0, start - 1) }, next ?? undefined);
  }

  setAlignment(from: number, to: number, align: Align): void {
    const at = this.active ?? { row: 0, col: from };
    this.writeGrid(set_alignment(this.currentGrid(), from, to, align), { row: at.row, col: at.col });
  }

  moveRows(from: number, to: number, target: number): boolean {
    const moved = move_rows(this.currentGrid(), from, to, target);
    if (!moved) return false;
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: move_sizes(sizes.h, from, to, target) };
    this.writeGrid(moved.grid, null, next ?? undefined);
    this.setSelection({ row: moved.from, col: 0 }, { row: moved.from + to - from, col: this.model.columns - 1 });
    return true;
  }

  moveColumns(from: number, to: number, target: number): boolean {
    const moved = move_columns(this.currentGrid(), from, to, target);
    if (!moved) return false;
    const sizes = this.fittedSizes();
    const next = sizes && { w: move_sizes(sizes.w, from, to, target), h: sizes.h };
    this.writeGrid(moved.grid, null, next ?? undefined);
    this.setSelection({ row: 0, col: moved.from }, { row: this.model.rows.length - 1, col: moved.from + to - from });
    return true;
  }

  /** Writes a block of cell texts from a cell on, growing the table as needed. */
  private pasteGrid(rows: string[][], at: CellPos): void {
    const grid = this.currentGrid();
    const width = Math.max(...rows.map((r) => r.length));
    let next = grid;
    while (next.cells.length < at.row + rows.length) next = insert_row(next, next.cells.length);
    while (next.aligns.length < at.col + width) next = insert_column(next, next.aligns.length);
    const cells = next.cells.map((r) => [...r]);
    rows.forEach((line, r) =>
      line.forEach((shown, c) => {
        const prev = cells[at.row + r]![at.col + c]!;
        const value = this.dialect.kind === "gfm" ? shown.replace(/\r?\n/g, "<br>") : shown;
        cells[at.row + r]![at.col + c] = this.dialect.escape(value, prev);
      }),
    );
    const grown = next.cells.length !== grid.cells.length || next.aligns.length !== grid.aligns.length;
    const sizes = this.sizes && grown ? fit_sizes(this.sizes, next.aligns.length, next.cells.length) : undefined;
    this.writeGrid({ cells, aligns: next.aligns }, { row: at.row + rows.length - 1, col: at.col + width - 1 }, sizes);
  }

  private paste(event: ClipboardEvent): boolean {
    const data = event.clipboardData;
    if (!data) return false;
    const plain = data.getData("text/plain");
    const html = data.getData("text/html") || null;
    let rows = pasted_grid(plain, html);
    if (!rows && this.selection && plain !== "") rows = [[plain.replace(/\r?\n$/, "")]];
    if (!rows) return false;
    const at = this.active ? { row: this.active.row, col: this.active.col } : this.selectedRect() && { row: this.selectedRect()!.top, col: this.selectedRect()!.left };
    if (!at) return false;
    event.preventDefault();
    this.pasteGrid(rows, at);
    return true;
  }

  // -------------------------------------------------------------------------------------------------------
  // Cell selection

  setSelection(anchor: CellPos, head: CellPos): void {
    this.deactivate();
    const clamp = (p: CellPos) => ({
      row: Math.min(Math.max(p.row, 0), this.model.rows.length - 1),
      col: Math.min(Math.max(p.col, 0), this.model.columns - 1),
    });
    this.selection = { anchor: clamp(anchor), head: clamp(head) };
    this.paintSelection();
    this.dom.focus({ preventScroll: true });
    window.getSelection()?.removeAllRanges();
  }

  clearSelection(): void {
    if (!this.selection) return;
    this.selection = null;
    this.paintSelection();
  }

  selectedRect(): CellRect | null {
    return this.selection && cell_rect(this.selection.anchor, this.selection.head);
  }

  private paintSelection(): void {
    for (const cell of Array.from(this.table.querySelectorAll(".is-selected"))) {
      cell.classList.remove("is-selected", "sel-top", "sel-bottom", "sel-left", "sel-right");
    }
    const rect = this.selectedRect();
    this.dom.classList.toggle("has-selection", rect !== null);
    if (!rect) return;
    for (let r = rect.top; r <= rect.bottom; r++) {
      for (let c = rect.left; c <= rect.right; c++) {
        const td = this.cellElement(r, c);
        if (!td) continue;
        td.classList.add("is-selected");
        if (r === rect.top) td.classList.add("sel-top");
        if (r === rect.bottom) td.classList.add("sel-bottom");
        if (c === rect.left) td.classList.add("sel-left");
        if (c === rect.right) td.classList.add("sel-right");
      }
    }
  }

  private selectionKey(event: KeyboardEvent): boolean {
    const sel = this.selection;
    if (!sel) return false;
    const rect = this.selectedRect()!;
    const mod = event.ctrlKey || event.metaKey;
    const key = event.key;
    if (mod && key.toLowerCase() === "c") {
      void writeClipboard(copy_text(this.model, rect, (raw) => this.dialect.unescape(raw)));
    } else if (mod && key.toLowerCase() === "x") {
      void writeClipboard(copy_text(this.model, rect, (raw) => this.dialect.unescape(raw)));
      this.clearCells(rect, "delete.cut");
    } else if (mod && key.toLowerCase() === "z") {
      this.history(event.shiftKey ? "redo" : "undo");
    } else if (mod && key.toLowerCase() === "y") {
      this.history("redo");
    } else if (mod && key.toLowerCase() === "a") {
      this.setSelection({ row: 0, col: 0 }, { row: this.model.rows.length - 1, col: this.model.columns - 1 });
    } else if (mod && key.toLowerCase() === "v") {
      return false;
    } else if (key === "Backspace") {
      this.backspace(rect);
    } else if (key === "Delete") {
      this.clearCells(rect, "delete.cells");
    } else if (key === "Escape") {
      this.clearSelection();
      if (this.dialect.kind === "gfm") this.leave(1);
    } else if (key === "Enter" || key === "F2") {
      this.activate(sel.head.row, sel.head.col, "end", true);
    } else if (key === "Tab") {
      this.activate(sel.head.row, sel.head.col, "end", true);
      this.moveBy(event.shiftKey ? -1 : 1);
    } else if (key.startsWith("Arrow")) {
      const d = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] }[key] ?? [0, 0];
      const head = { row: sel.head.row + d[0]!, col: sel.head.col + d[1]! };
      this.setSelection(event.shiftKey ? sel.anchor : head, head);
    } else if (key.length === 1 && !event.altKey && !mod) {
      this.typeInto(sel.head, key);
    } else return false;
    event.preventDefault();
    return true;
  }

  /** A character typed over a selection replaces the head cell's content and opens it after the character. */
  private typeInto(at: CellPos, ch: string): void {
    const base = this.tableFrom();
    if (base < 0) return;
    const row = this.model.rows[at.row]!;
    const cell = row.cells[at.col];
    const raw = this.dialect.escape(ch, "");
    const plan = cell ? this.dialect.planCellWrite(this.source, cell.from, cell.to, raw) : this.dialect.planAppendCell(row, row.to, at.col, raw);
    this.clearSelection();
    if (plan.change) {
      this.view.dispatch({
        changes: shift(plan.change, base),
        selection: { anchor: base + plan.to },
        annotations: [gridWrite.of(this), Transaction.userEvent.of("input.type")],
      });
    }
    this.activate(at.row, at.col, "end", true);
  }

  private clearCells(rect: CellRect, event: string): void {
    const base = this.tableFrom();
    const changes = clear_changes(this.model, rect).map((c) => shift(c, base));
    if (base < 0 || changes.length === 0) return;
    this.view.dispatch({ changes, annotations: [gridWrite.of(this), Transaction.userEvent.of(event)] });
    this.paintSelection();
  }

  private backspace(rect: CellRect): void {
    const plan = backspace_plan(rect, this.model.rows.length, this.model.columns);
    if (plan.kind === "clear") return this.clearCells(rect, "delete.cells");
    if (plan.kind === "columns") return this.deleteColumns(plan.from, plan.to);
    let grid = this.currentGrid();
    if (plan.clearHeader) grid = { cells: grid.cells.map((r, i) => (i === 0 ? r.map(() => "") : r)), aligns: grid.aligns };
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: remove_sizes(sizes.h, plan.from, plan.to) };
    this.writeGrid(delete_rows(grid, plan.from, plan.to), { row: plan.from - 1, col: 0 }, next ?? undefined);
  }

  // -------------------------------------------------------------------------------------------------------
  // Mouse: cells, hover controls, resizing, moving lines, the context menu

  private listen(): void {
    // Both editors measure in the frame after a key in a cell: the document's pass first lays the grid out
    // once, and the cell's pass after it reads a layout that is still clean (the other way round the cell's
    // redrawn caret makes the document's pass lay the grid out a second time).
    this.dom.addEventListener("keydown", () => {
      if (this.active) this.view.requestMeasure();
    }, true);
    this.dom.addEventListener("keydown", (event) => {
      if (event.target !== this.dom) return;
      if (this.selection) this.selectionKey(event);
      else if ((event.ctrlKey || event.metaKey) && /^[yz]$/i.test(event.key)) {
        event.preventDefault();
        this.history(event.key.toLowerCase() === "y" || event.shiftKey ? "redo" : "undo");
      }
    });
    this.dom.addEventListener("paste", (event) => {
      if (this.selection && event.target === this.dom) this.paste(event);
    });
    this.dom.addEventListener("focusout", (event) => {
      const next = event.relatedTarget as Element | null;
      if (next && (this.dom.contains(next) || next.closest(".mp-popup-menu"))) return;
      if (!document.querySelector(".mp-popup-menu")) this.clearSelection();
    });
    this.dom.addEventListener("mousedown", (event) => this.mouseDown(event));
    this.dom.addEventListener("mousemove", (event) => {
      if (event.buttons === 0 && !runningDrag) this.updateHover(event);
    });
    this.dom.addEventListener("mouseleave", () => {
      this.pointer = null;
      if (!runningDrag) this.setHover(NO_HOVER);
    });
    this.view.contentDOM.addEventListener("mousemove", this.onMoveAbove);
    this.dom.addEventListener("dblclick", (event) => this.doubleClick(event));
    this.dom.addEventListener("contextmenu", (event) => this.contextMenu(event));
    this.scroller.addEventListener("scroll", () => this.setHover(NO_HOVER), { passive: true });
  }

  private cellFromEvent(event: MouseEvent): CellPos | null {
    const td = (event.target as Element).closest?.("td, th") as HTMLElement | null;
    if (!td || !this.table.contains(td)) return null;
    return { row: Number(td.dataset.row), col: Number(td.dataset.col) };
  }

  private mouseDown(event: MouseEvent): void {
    if (event.button !== 0) return;
    const target = event.target as Element;
    const c = this.controls;
    if (target.closest(".cm-table-resize")) return this.startResize(event);
    if (target.closest(".cm-table-row-handle")) return this.startLineDrag(event, "row");
    if (target.closest(".cm-table-col-handle")) return this.startLineDrag(event, "col");
    const { insertRow, insertCol } = this.hover;
    if (c.insertRow.contains(target)) return this.clickControl(event, () => this.insertRowAt(insertRow, 0));
    if (c.insertCol.contains(target)) return this.clickControl(event, () => this.insertColumnAt(insertCol, 0));
    if (c.addRow.contains(target)) return this.clickControl(event, () => this.insertRowAt(this.model.rows.length, 0));
    if (c.addCol.contains(target)) return this.clickControl(event, () => this.insertColumnAt(this.model.columns, 0));
    const cell = this.cellFromEvent(event);
    if (!cell) return;
    const inEditor = this.active && this.active.td.contains(target);
    if (event.shiftKey && !inEditor) {
      event.preventDefault();
      const anchor = this.selection?.anchor ?? this.activeCell ?? cell;
      this.setSelection(anchor, cell);
      return;
    }
    if (!inEditor) {
      event.preventDefault();
      this.activate(cell.row, cell.col, { x: event.clientX, y: event.clientY }, true);
    }
    this.trackCellDrag(cell);
  }

  private clickControl(event: MouseEvent, run: () => void): void {
    event.preventDefault();
    this.setHover(NO_HOVER);
    run();
  }

  /** Dragging from one cell to another turns into a rectangle of selected cells. */
  private trackCellDrag(start: CellPos): void {
    const move = (event: MouseEvent) => {
      const cell = this.cellFromEvent(event);
      if (!cell || (cell.row === start.row && cell.col === start.col && !this.selection)) return;
      this.dom.classList.add("is-dragging");
      this.setSelection(start, cell);
    };
    const up = () => {
      this.dom.classList.remove("is-dragging");
      window.removeEventListener("mousemove", move, true);
      window.removeEventListener("mouseup", up, true);
    };
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", up, true);
  }

  /** Row and column boxes, in client pixels. */
  private rowBox(r: number): DOMRect | null {
    return this.rowsEls[r]?.getBoundingClientRect() ?? null;
  }

  private colBox(c: number): DOMRect | null {
    return (this.rowsEls[0]?.children[c] as HTMLElement | undefined)?.getBoundingClientRect() ?? null;
  }

  /** The row whose box holds y (binary search: a CSV table may have thousands of rows). */
  private rowAtY(y: number): number {
    const rows = [0, ...Array.from({ length: this.shown.to - this.shown.from }, (_, i) => this.shown.from + i)];
    let low = 0;
    let high = rows.length - 1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      const box = this.rowBox(rows[mid]!);
      if (!box) return -1;
      if (y < box.top) high = mid - 1;
      else if (y >= box.bottom) low = mid + 1;
      else return rows[mid]!;
    }
    return -1;
  }

  /**
   * The controls above the table (column handles and insert buttons) sit over the line before it, so the
   * table keeps a paragraph's distance to the text above: the pointer there shows them as it does over the
   * table itself, while presses there stay the line's.
   */
  private readonly onMoveAbove = (event: MouseEvent): void => {
    if (event.buttons !== 0 || runningDrag || this.dom.contains(event.target as Node)) return;
    const table = this.table.getBoundingClientRect();
    const above = event.clientY >= table.top - ABOVE_TABLE && event.clientY < table.top;
    if (above && event.clientX >= table.left - ABOVE_TABLE && event.clientX <= table.right + ABOVE_TABLE) {
      this.hoverAbove = true;
      this.updateHover(event);
    } else if (this.hoverAbove) {
      this.hoverAbove = false;
      this.setHover(NO_HOVER);
    }
  };

  private updateHover(event: { clientX: number; clientY: number }): void {
    this.pointer = { clientX: event.clientX, clientY: event.clientY };
    const x = event.clientX;
    const y = event.clientY;
    const table = this.table.getBoundingClientRect();
    const visible = this.scroller.getBoundingClientRect();
    const hover: Hover = { ...NO_HOVER };
    const insideX = x >= table.left && x <= table.right && x >= visible.left && x <= visible.right;
    const insideY = y >= table.top && y <= table.bottom;
    // Left of the table (where the row handles sit) the row still counts, and above it the column.
    if (insideY && x <= table.right) hover.row = this.rowAtY(y);
    if (insideX && y <= table.bottom) {
      for (let c = 0; c < this.model.columns; c++) {
        const box = this.colBox(c)!;
        if (x >= box.left && x < box.right) hover.col = c;
      }
    }
    if (x < visible.left) {
      const near = this.rowAtY(y);
      for (const r of [near - 1, near, near + 1]) {
        const box = this.rowBox(r);
        if (box && r >= 0 && Math.abs(y - box.bottom) <= 7) hover.insertRow = r + 1;
      }
    }
    if (y < table.top && x >= visible.left && x <= visible.right) {
      for (let c = 0; c <= this.model.columns; c++) {
        const edge = c < this.model.columns ? this.colBox(c)!.left : table.right;
        if (Math.abs(x - edge) <= 7) hover.insertCol = c;
      }
    }
    if (insideY && x >= visible.left && x <= visible.right) {
      for (let c = 0; c < this.model.columns; c++) if (Math.abs(x - this.colBox(c)!.right) <= 4) hover.sizeCol = c;
    }
    if (hover.sizeCol < 0 && x >= table.left && x <= table.right) {
      const near = this.rowAtY(y);
      for (const r of [near - 1, near, near + 1]) {
        const box = this.rowBox(r);
        if (box && r >= 0 && Math.abs(y - box.bottom) <= 4) hover.sizeRow = r;
      }
    }
    if (hover.insertRow >= 0) hover.row = -1;
    if (hover.insertCol >= 0) hover.col = -1;
    this.setHover(hover);
  }

  private hoverShown(): boolean {
    return Object.values(this.hover).some((index) => index >= 0);
  }

  private setHover(hover: Hover): void {
    this.hover = hover;
    const c = this.controls;
    const gutter = this.gutter.getBoundingClientRect();
    const table = this.table.getBoundingClientRect();
    const visible = this.scroller.getBoundingClientRect();
    const place = (node: HTMLElement, shown: boolean, left = 0, top = 0, width?: number, height?: number) => {
      node.classList.toggle("is-visible", shown);
      if (!shown) return;
      node.style.left = `${left - gutter.left}px`;
      node.style.top = `${top - gutter.top}px`;
      if (width !== undefined) node.style.width = `${width}px`;
      if (height !== undefined) node.style.height = `${height}px`;
    };
    const vLeft = Math.max(visible.left, table.left);
    const vRight = Math.min(visible.right, table.right);
    const rowBox = hover.row >= 0 ? this.rowBox(hover.row) : null;
    place(c.rowHandle!, rowBox !== null, vLeft - 11 - 7, rowBox ? (rowBox.top + rowBox.bottom) / 2 - 9 : 0);
    const colBox = hover.col >= 0 ? this.colBox(hover.col) : null;
    const colMid = colBox ? Math.min(Math.max((colBox.left + colBox.right) / 2, vLeft + 9), vRight - 9) : 0;
    place(c.colHandle!, colBox !== null, colMid - 9, table.top - 10 - 7);
    const insertRowY = hover.insertRow >= 0 ? this.rowBox(hover.insertRow - 1)!.bottom : 0;
    place(c.insertRow!, hover.insertRow >= 0, vLeft - 15 - 7, insertRowY - 7);
    const insertColX = hover.insertCol >= 0 ? (hover.insertCol < this.model.columns ? this.colBox(hover.insertCol)!.left : table.right) : 0;
    place(c.insertCol!, hover.insertCol >= 0, insertColX - 7, table.top - 14 - 7);
    if (hover.insertRow >= 0) place(c.insertLine!, true, vLeft, insertRowY - 1, vRight - vLeft, 2);
    else if (hover.insertCol >= 0) place(c.insertLine!, true, insertColX - 1, table.top, 2, table.height);
    else place(c.insertLine!, false);
    const bottom = Math.min(visible.bottom, table.bottom);
    place(c.addRow!, hover.row >= 0 || hover.col >= 0, vLeft, bottom + 4, vRight - vLeft);
    place(c.addCol!, hover.row >= 0 || hover.col >= 0, vRight + 4, table.top, undefined, Math.min(table.height, visible.height));
    const sizeColBox = hover.sizeCol >= 0 ? this.colBox(hover.sizeCol) : null;
    place(c.sizeCol!, sizeColBox !== null, sizeColBox ? sizeColBox.right - 4 : 0, table.top, 8, table.height);
    const sizeRowBox = hover.sizeRow >= 0 ? this.rowBox(hover.sizeRow) : null;
    place(c.sizeRow!, sizeRowBox !== null, table.left, sizeRowBox ? sizeRowBox.bottom - 4 : 0, table.width, 8);
  }

  /**
   * Follows the pointer until the button is released (done(false)) or Escape is pressed (done(true)). One
   * drag runs at a time: starting one ends any other. The hover controls hide, unless the caller hides them
   * itself once the pointer really moves.
   */
  private track(move: (event: MouseEvent) => void, done: (cancelled: boolean) => void, hide = true): Drag {
    const up = () => drag.end(false);
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      drag.end(true);
    };
    const drag: Drag = {
      end: (cancelled) => {
        window.removeEventListener("mousemove", move, true);
        window.removeEventListener("mouseup", up, true);
        window.removeEventListener("keydown", key, true);
        if (runningDrag === drag) runningDrag = null;
        done(cancelled);
      },
    };
    runningDrag?.end(true);
    runningDrag = drag;
    if (hide) this.setHover(NO_HOVER);
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", up, true);
    window.addEventListener("keydown", key, true);
    return drag;
  }

  private startResize(event: MouseEvent): void {
    event.preventDefault();
    const isCol = this.hover.sizeCol >= 0;
    const index = isCol ? this.hover.sizeCol : this.hover.sizeRow;
    if (index < 0) return;
    const z = zoom();
    const startX = event.clientX;
    const startY = event.clientY;
    const before = this.sizes && { w: [...this.sizes.w], h: [...this.sizes.h] };
    let started = false;
    let startSize = 0;
    const move = (e: MouseEvent) => {
      const dx = (e.clientX - startX) / z;
      const dy = (e.clientY - startY) / z;
      if (!started) {
        if (Math.hypot(dx * z, dy * z) < 2) return;
        started = true;
        this.setHover(NO_HOVER);
        document.body.classList.add("mp-table-resizing", isCol ? "is-col" : "is-row");
        const fitted = fit_sizes(this.sizes ?? { w: [], h: [] }, this.model.columns, this.model.rows.length);
        if (isCol && !fitted.w.some((w) => w !== null)) {
          fitted.w = this.measuredWidths().map((w) => Math.max(MIN_WIDTH, Math.ceil(w) + 1));
        }
        this.sizes = fitted;
        startSize = isCol ? fitted.w[index] ?? DEFAULT_WIDTH : this.rowBox(index)!.height / z;
      }
      if (isCol) this.sizes!.w[index] = Math.max(MIN_WIDTH, Math.round(startSize + dx));
      else this.sizes!.h[index] = Math.max(MIN_HEIGHT, Math.round(startSize + dy));
      this.applySizes();
    };
    // A press that does not move leaves the strip shown, so its second press makes a double-click there.
    this.track(move, (cancelled) => {
      document.body.classList.remove("mp-table-resizing", "is-col", "is-row");
      if (!started) return;
      if (cancelled) {
        this.sizes = before;
        this.applySizes();
      } else this.saveSizes();
    }, false);
  }

  private doubleClick(event: MouseEvent): void {
    if (!(event.target as Element).closest(".cm-table-resize")) return;
    event.preventDefault();
    const { sizeCol, sizeRow } = this.hover;
    const sizes = fit_sizes(this.sizes ?? { w: [], h: [] }, this.model.columns, this.model.rows.length);
    if (sizeCol >= 0) {
      if (!sizes.w.some((w) => w !== null)) sizes.w = this.measuredWidths().map((w) => Math.max(MIN_WIDTH, Math.ceil(w) + 1));
      sizes.w[sizeCol] = this.naturalWidth(sizeCol);
    } else if (sizeRow >= 0) sizes.h[sizeRow] = null;
    else return;
    this.sizes = sizes;
    this.applySizes();
    this.saveSizes();
  }

  /** The width a column needs to show its widest cell on one line, in unzoomed pixels. */
  private naturalWidth(col: number): number {
    const z = zoom();
    const probe = el("div", "cm-table-cell cm-table-measure");
    probe.style.cssText = `position:absolute;visibility:hidden;white-space:${this.dialect.kind === "csv" ? "pre" : "nowrap"};width:auto`;
    this.dom.append(probe);
    let widest = 0;
    for (let r = 0; r < this.model.rows.length; r++) {
      probe.textContent = this.dialect.unescape(this.model.rows[r]!.cells[col]?.raw ?? "");
      widest = Math.max(widest, probe.getBoundingClientRect().width);
    }
    probe.remove();
    const td = this.cellElement(0, col);
    const style = td ? getComputedStyle(td) : null;
    const extra = style
      ? (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0) + (parseFloat(style.borderRightWidth) || 0)
      : 0;
    return Math.min(MAX_FIT_WIDTH, Math.max(MIN_WIDTH, Math.ceil((widest + extra + 2) / z)));
  }

  private startLineDrag(event: MouseEvent, axis: "row" | "col"): void {
    event.preventDefault();
    const pressed = axis === "row" ? this.hover.row : this.hover.col;
    if (pressed < 0) return;
    const startX = event.clientX;
    const startY = event.clientY;
    const shiftKey = event.shiftKey;
    let range: [number, number] | null = null;
    let ghost: HTMLElement | null = null;
    let target = -1;
    const rect = this.selectedRect();
    const lastRow = this.model.rows.length - 1;
    const lastCol = this.model.columns - 1;
    const move = (e: MouseEvent) => {
      if (!range) {
        if (Math.hypot(e.clientX - startX, e.clientY - startY) < 4) return;
        range = this.movingRange(axis, pressed, rect, lastRow, lastCol);
        if (!range) return drag.end(true);
        ghost = this.makeGhost(axis, range);
        this.dom.classList.add("is-moving-lines");
      }
      const [from, to] = range;
      target = this.dropTarget(axis, e.clientX, e.clientY);
      const box = this.table.getBoundingClientRect();
      const gutter = this.gutter.getBoundingClientRect();
      if (axis === "row") ghost!.style.top = `${e.clientY - gutter.top - 10}px`;
      else ghost!.style.left = `${e.clientX - gutter.left - 10}px`;
      const line = this.controls.dropLine!;
      const hidden = target >= from && target <= to + 1;
      line.classList.toggle("is-visible", !hidden);
      if (!hidden) {
        if (axis === "row") {
          const y = target <= lastRow ? this.rowBox(target)!.top : box.bottom;
          Object.assign(line.style, { left: `${box.left - gutter.left}px`, top: `${y - gutter.top - 1}px`, width: `${box.width}px`, height: "2px" });
        } else {
          const x = target <= lastCol ? this.colBox(target)!.left : box.right;
          Object.assign(line.style, { left: `${x - gutter.left - 1}px`, top: `${box.top - gutter.top}px`, width: "2px", height: `${box.height}px` });
        }
      }
    };
    const finish = (cancelled: boolean) => {
      ghost?.remove();
      this.controls.dropLine!.classList.remove("is-visible");
      this.dom.classList.remove("is-moving-lines");
      for (const cell of Array.from(this.table.querySelectorAll(".is-moving"))) cell.classList.remove("is-moving");
      if (cancelled) return;
      if (!range) {
        this.selectLine(axis, pressed, shiftKey);
        return;
      }
      const [from, to] = range;
      if (axis === "row") this.moveRows(from, to, target);
      else this.moveColumns(from, to, target);
    };
    const drag = this.track(move, finish);
  }

  private movingRange(axis: "row" | "col", pressed: number, rect: CellRect | null, lastRow: number, lastCol: number): [number, number] | null {
    let range: [number, number] = [pressed, pressed];
    if (rect && axis === "row" && rect.left === 0 && rect.right >= lastCol && pressed >= rect.top && pressed <= rect.bottom) range = [rect.top, rect.bottom];
    if (rect && axis === "col" && rect.top === 0 && rect.bottom >= lastRow && pressed >= rect.left && pressed <= rect.right) range = [rect.left, rect.right];
    if (axis === "row") {
      range[0] = Math.max(1, range[0]);
      if (range[0] > range[1]) return null;
    } else if (range[0] === 0 && range[1] >= lastCol) return null;
    return range;
  }

  private makeGhost(axis: "row" | "col", [from, to]: [number, number]): HTMLElement {
    const ghost = el("div", "cm-table-ghost");
    const table = el("table", "cm-table");
    const gutter = this.gutter.getBoundingClientRect();
    const rows = (axis === "row" ? this.rowsEls.slice(from, to + 1) : this.rowsEls).filter(Boolean);
    for (const tr of rows) {
      const copy = el("tr");
      Array.from(tr.children).forEach((cell, c) => {
        if (axis === "col" && (c < from || c > to)) return;
        cell.classList.add("is-moving");
        const clone = cell.cloneNode(true) as HTMLElement;
        const box = cell.getBoundingClientRect();
        clone.style.width = `${box.width}px`;
        clone.style.height = `${box.height}px`;
        copy.append(clone);
      });
      table.append(copy);
    }
    ghost.append(table);
    const first = axis === "row" ? this.rowBox(from)! : this.colBox(from)!;
    ghost.style.left = `${first.left - gutter.left}px`;
    ghost.style.top = `${(axis === "row" ? first.top : this.table.getBoundingClientRect().top) - gutter.top}px`;
    this.gutter.append(ghost);
    return ghost;
  }

  private dropTarget(axis: "row" | "col", x: number, y: number): number {
    if (axis === "row") {
      for (let r = 1; r < this.model.rows.length; r++) {
        const box = this.rowBox(r);
        if (box && (box.top + box.bottom) / 2 > y) return r;
      }
      return this.model.rows.length;
    }
    for (let c = 0; c < this.model.columns; c++) {
      const box = this.colBox(c)!;
      if ((box.left + box.right) / 2 > x) return c;
    }
    return this.model.columns;
  }

  private selectLine(axis: "row" | "col", index: number, extend: boolean): void {
    const lastRow = this.model.rows.length - 1;
    const lastCol = this.model.columns - 1;
    const anchorLine = extend && this.selection ? (axis === "row" ? this.selection.anchor.row : this.selection.anchor.col) : index;
    if (axis === "row") this.setSelection({ row: anchorLine, col: 0 }, { row: index, col: lastCol });
    else this.setSelection({ row: 0, col: anchorLine }, { row: lastRow, col: index });
  }

  /** A right-click on a spelling mark of a rendered cell opens the cell and the spelling menu there. */
  private spellMenu(event: MouseEvent, cell: CellPos): boolean {
    const target = event.target as Element;
    const menus = spellClient.menus;
    if (!menus || !target.closest?.(".cm-spell") || this.active?.td.contains(target)) return false;
    menus.take(event);
    menus.closeAll();
    this.activate(cell.row, cell.col, { x: event.clientX, y: event.clientY }, true);
    const view = this.active?.view;
    if (!view) return true;
    const pos = view.posAtCoords({ x: event.clientX, y: event.clientY }) ?? view.state.selection.main.head;
    void spell_menu(view, pos, event.clientX, event.clientY, true);
    return true;
  }

  private contextMenu(event: MouseEvent): void {
    const cell = this.cellFromEvent(event);
    if (!cell || spellClient.menus?.taken(event)) return;
    if (this.spellMenu(event, cell)) return;
    const textSelected = this.active?.td.contains(event.target as Node) && !this.active.view.state.selection.main.empty;
    if (textSelected) return;
    take_menu_event(event);
    const rect0 = this.selectedRect();
    const rect = rect0 && rect_contains(rect0, cell.row, cell.col) ? rect0 : { top: cell.row, bottom: cell.row, left: cell.col, right: cell.col };
    if (!rect0 || !rect_contains(rect0, cell.row, cell.col)) {
      if (!(this.active?.row === cell.row && this.active.col === cell.col)) this.activate(cell.row, cell.col, { x: event.clientX, y: event.clientY }, true);
    }
    const bodyRows = rect.bottom - Math.max(1, rect.top) + 1;
    const allColumns = rect.left === 0 && rect.right >= this.model.columns - 1;
    const items: MenuItem[] = [
      { label: uiText("editor.table.insert_row_above"), disabled: rect.top === 0, action: () => this.insertRowAt(rect.top, rect.left) },
      { label: uiText("editor.table.insert_row_below"), action: () => this.insertRowAt(rect.bottom + 1, rect.left) },
      { label: uiText("editor.table.insert_column_left"), action: () => this.insertColumnAt(rect.left, rect.top) },
      { label: uiText("editor.table.insert_column_right"), action: () => this.insertColumnAt(rect.right + 1, rect.top) },
      "separator",
      {
        label: pluralText("editor.table.delete_rows", Math.max(1, bodyRows)),
        disabled: rect.bottom < 1,
        action: () => this.deleteRows(Math.max(1, rect.top), rect.bottom),
      },
      {
        label: pluralText("editor.table.delete_columns", rect.right - rect.left + 1),
        disabled: allColumns,
        action: () => this.deleteColumns(rect.left, rect.right),
      },
      "separator",
      { label: uiText("editor.table.reset_sizes"), disabled: !this.hasSizes, action: () => this.resetSizes() },
    ];
    if (this.dialect.kind === "gfm") {
      const current = this.model.aligns[rect.left] ?? null;
      const align = (a: Align, key: string): MenuItem => ({
        label: uiText(key),
        checked: current === a,
        radio: true,
        action: () => this.setAlignment(rect.left, rect.right, a),
      });
      items.push(
        "separator",
        align("left", "editor.table.align_left"),
        align("center", "editor.table.align_center"),
        align("right", "editor.table.align_right"),
        "separator",
        { label: uiText("editor.table.edit_as_markdown"), action: () => this.editAsMarkdown(cell) },
      );
    }
    new PopupMenu(items, event.clientX, event.clientY, {
      label: uiText("ui.menu.table"),
      onClose: () => {
        if (this.active) this.active.view.focus();
        else if (this.selection) this.dom.focus({ preventScroll: true });
      },
    });
  }

  editAsMarkdown(cell: CellPos): void {
    const base = this.tableFrom();
    if (base < 0) return;
    const row = this.model.rows[cell.row];
    const end = base + (row?.cells[cell.col]?.to ?? row?.to ?? 0);
    this.deactivate();
    this.clearSelection();
    this.view.dispatch({
      effects: setTableSource.of({ from: base, to: base + this.source.length }),
      selection: { anchor: end },
      annotations: gridWrite.of(this),
    });
    this.view.focus();
  }

  closeBeside(): void {
    this.deactivate();
    this.clearSelection();
  }

  get isQuiet(): boolean {
    return this.quiet;
  }

  destroy(): void {
    try {
      this.flushWrite();
    } catch {
      // The document's editor is in the middle of the update that drops this grid; the text cannot go in.
    }
    this.destroyed = true;
    this.stopSpell();
    this.deactivate(false);
    window.removeEventListener("keydown", this.flushOnInput, true);
    window.removeEventListener("pointerdown", this.flushOnInput, true);
    this.resizeObserver?.disconnect();
    this.view.scrollDOM.removeEventListener("scroll", this.onScroll);
    this.view.contentDOM.removeEventListener("mousemove", this.onMoveAbove);
    if (this.windowFrame !== 0) cancelAnimationFrame(this.windowFrame);
    liveGridViews.delete(this);
  }
}

