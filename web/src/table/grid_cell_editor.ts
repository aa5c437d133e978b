/** The grid's cell editor: the nested editor that opens over a cell and writes its text back into the document. */
import { cursorLineEnd, cursorLineStart, defaultKeymap, selectLineEnd, selectLineStart } from "@codemirror/commands";
import { Annotation, EditorState, Prec, Transaction, type Extension } from "@codemirror/state";
import { drawSelection, EditorView, keymap, type KeyBinding, type ViewUpdate } from "@codemirror/view";
import { spellExtension } from "../spell/spell_marks";
import { inlineMarkdownLanguage } from "../markdown/markdown_extensions";
import { foldToggles, LivePreview, previewFocus, releaseHold, revealHold } from "../markdown/live_preview";
import { linkHandler } from "../markdown/link_follow";
import { linkDefinitions } from "../markdown/link_references";
import { missingLinks } from "../markdown/missing_links";
import { focusTracker, holdOnPointer } from "../markdown/reveal_events";
import { markdownHighlightStyle } from "../markdown/preview_theme";
import { DocumentContext, renderHtmlFacet } from "../view/document_context";
import { viewHighlighting } from "../markdown/view_highlight";
import { selectionLayer } from "../markdown/selection_layer";
import { text as uiText } from "../state/language";
import { cellAt, gfmLaidOutWrite, GfmTableDialect, type CellPos, type TableChange } from "./table_model";
import { gridWrite } from "../view/table_state";
import { GridSizes } from "./grid_sizes";
import { lineDirection } from "../view/text_direction";
import { AfterPaint } from "../view/after_paint";
import { MovingTimer } from "../view/moving_timer";
import { themeVariant } from "../view/theme_variant";
import { wholeCharacters } from "../view/whole_characters";
import { type Caret, el, type PendingWrite, NO_HOVER, type Hover } from "./grid_drawing";

/** Text put into a cell editor from the document; it is not written back. */
export const cellSync = Annotation.define<boolean>();
/** The one way a line break gets into a CSV cell (Alt-Enter). */
export const lineBreak = Annotation.define<boolean>();
/** A cell transaction that asked to scroll its selection into view; the grid does that itself. */
const revealCaret = Annotation.define<boolean>();
/** The margin the open cell's caret keeps from the edges of the scrolled boxes, in pixels. */
const CARET_MARGIN = 5;

/**
 * A cell editor's own scrolling into view walks every box from the cell up to the page and takes one more
 * pass of its measuring, which lays the whole grid out once again after the pass has moved its cursor: on
 * each key. The cell's transactions drop the request and mark it; the grid keeps the caret in view with a
 * few reads of the same pass (GridCellEditor.revealCaret).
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

/**
 * The live preview's inline part, which is all a cell's one line of inline Markdown needs: the note's block
 * widgets, paging and selection layer stay with the note (the cell draws its own selection).
 */
const cellPreview: Extension = [previewFocus, foldToggles, revealHold, linkDefinitions, holdOnPointer, releaseHold,
  focusTracker(() => true), LivePreview, linkHandler, missingLinks];

/** The longest a cell's text waits for the paint of its key before it goes into the document anyway. */
const WRITE_DELAY_MS = 50;
/** How long typing in a cell must pause before its row takes the height of the cell's text (see holdRow). */
const ROW_HOLD_MS = 500;

export function shift(change: TableChange, by: number): TableChange {
  return { from: change.from + by, to: change.to + by, insert: change.insert };
}

/** The change turning one text into another: the part between their common prefix and suffix. */
export function textChange(before: string, after: string): TableChange | null {
  if (before === after) return null;
  let start = 0;
  const shorter = Math.min(before.length, after.length);
  while (start < shorter && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  let end = 0;
  while (end < shorter - start &&
    before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)) end++;
  return { from: start, to: before.length - end, insert: after.slice(start, after.length - end) };
}

export abstract class GridCellEditor extends GridSizes {
  // Provided by the layers above.
  abstract clearSelection(): void;
  protected abstract paste(event: ClipboardEvent): boolean;
  protected abstract syncActive(): void;
  protected abstract hoverShown(): boolean;
  protected abstract setHover(hover: Hover): void;
  abstract moveBy(step: number): boolean;
  abstract moveDown(): boolean;
  abstract moveUp(): boolean;
  protected abstract insertBreak(cellView: EditorView): boolean;
  abstract arrowVertical(cellView: EditorView, dir: 1 | -1): boolean;
  abstract arrowSide(cellView: EditorView, dir: 1 | -1): boolean;
  abstract selectCell(): boolean;
  abstract history(kind: "undo" | "redo"): boolean;

  /**
   * An open cell whose row or column the grid stopped making, scrolled far away from it: its text went into
   * the document, and the grid keeps the focus, so that the cell opens again as it was (its selection, the
   * focus) once the grid makes it again, or at the writer's next key.
   */
  private parked: { row: number; col: number; anchor: number; head: number; focused: boolean } | null = null;

  activate(row: number, col: number, caret: Caret, focus: boolean, reveal = true): void {
    this.parked = null;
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
    this.showColumn(col);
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
    if (reveal) this.revealColumn(td);
    // A grid that needs no scrolling sideways lets the cell grow past its bottom edge: below a CSV file's grid
    // lies nothing of the document, below a pipe table the widget's margin and a blank line (see growLimit). Clipped at the
    // grid's edge, the wrapped text's last line had the engine scroll the grid by a pixel and the row grow at
    // once, and the table was drawn twice in that key.
    this.scroller.classList.toggle("lets-cell-grow", this.scroller.scrollWidth <= this.scroller.clientWidth);
    if (this.editorResize) this.editorResize.observe(cellView.dom);
    else cellView.requestMeasure(this.rowHeightRequest);
  }

  protected override activeLeaving(): void {
    const active = this.active;
    if (!active) return;
    const { anchor, head } = active.view.state.selection.main;
    const focused = active.view.hasFocus;
    if (focused) this.dom.focus({ preventScroll: true });
    this.deactivate();
    this.parked = { row: active.row, col: active.col, anchor, head, focused };
  }

  protected override cellsMade(): void {
    const parked = this.parked;
    if (parked && !this.active && this.cellElement(parked.row, parked.col)) this.reopenParked(false);
  }

  /**
   * Opens the cell that was away again as it was; a key for it (reveal) brings it into view first. The focus
   * goes back to it unless it has gone elsewhere meanwhile. False when no cell was away.
   */
  protected reopenParked(reveal: boolean): boolean {
    const parked = this.parked;
    if (!parked) return false;
    this.parked = null;
    const focus = parked.focused && document.activeElement === this.dom;
    this.activate(parked.row, parked.col, parked.head, focus, reveal);
    const cellView = this.active?.view;
    if (!cellView) return false;
    const length = cellView.state.doc.length;
    cellView.dispatch({ selection: { anchor: Math.min(parked.anchor, length), head: Math.min(parked.head, length) } });
    return true;
  }

  /** The cell away no longer waits once the focus has left the grid. */
  protected forgetParked(): void {
    this.parked = null;
  }

  protected placeCaret(caret: Caret): void {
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

  protected revealColumn(td: HTMLElement): void {
    const box = td.getBoundingClientRect();
    const scroller = this.scroller.getBoundingClientRect();
    if (box.left < scroller.left) this.scroller.scrollLeft -= scroller.left - box.left;
    else if (box.right > scroller.right)
      this.scroller.scrollLeft += Math.min(box.right - scroller.right, box.left - scroller.left);
  }

  /** Closes the open cell; its text goes into the document first unless the document is in the middle of an update. */
  override deactivate(write = true): void {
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
    const at = cellAt(this.model, pos - from);
    const raw = this.model.rows[at.row]!.cells[at.col]?.raw ?? "";
    this.activate(at.row, at.col, this.dialect.displayOffset(raw, at.offset), focus);
  }

  /** Opens the first ("top") or last row at the cell under x, 8 px inside it. */
  enterFrom(direction: "top" | "bottom", x: number): void {
    const row = direction === "top" ? 0 : this.model.rows.length - 1;
    this.showRow(row);
    // The column under x, else the nearest one (the columns may run either way).
    let col = 0;
    let distance = Infinity;
    for (let c = 0; c < this.model.columns; c++) {
      const box = this.cellElement(row, c)?.getBoundingClientRect();
      if (!box) continue;
      const away = x < box.left ? box.left - x : x >= box.right ? x - box.right + 1 : 0;
      if (away < distance) [col, distance] = [c, away];
    }
    const box = this.cellElement(row, col)?.getBoundingClientRect();
    const y = box ? (direction === "top" ? box.top + 8 : box.bottom - 8) : 0;
    this.activate(row, col, box ? { x: Math.max(box.left + 8, x), y } : "end", true);
  }

  get activeCell(): CellPos | null {
    return this.active && { row: this.active.row, col: this.active.col };
  }

  protected cellExtensions(): Extension[] {
    const singleLine = EditorState.transactionFilter.of((tr) => {
      if (!tr.docChanged || tr.annotation(lineBreak) || tr.annotation(cellSync)) return tr;
      let breaks = false;
      tr.changes.iterChanges((_a, _b, _c, _d, inserted) => (breaks ||= /[\r\n]/.test(inserted.toString())));
      if (!breaks) return tr;
      const changes: TableChange[] = [];
      tr.changes.iterChanges((from, to, _c, _d, inserted) =>
        changes.push({ from, to, insert: inserted.toString().replace(/\r\n?|\n/g, " ") })
      );
      const event = tr.annotation(Transaction.userEvent);
      return { changes, ...(event ? { userEvent: event } : {}) };
    });
    // A pipe table's cell is edited as the note is: its Markdown rendered, the marks showing where the caret
    // touches them, links followed against the note's folder; HTML stays text, as the static cell has it.
    const markdownCell = this.dialect.kind === "gfm"
      ? [inlineMarkdownLanguage(), viewHighlighting(markdownHighlightStyle), spellExtension(false),
        DocumentContext.of(this.view.state.facet(DocumentContext)), renderHtmlFacet.of(false), cellPreview]
      : [];
    return [
      markdownCell,
      // The document's own selection layers are hidden by the page's style sheet; the page draws its own.
      drawSelection(),
      selectionLayer(),
      EditorView.lineWrapping,
      lineDirection,
      singleLine,
      ownScroll,
      wholeCharacters,
      themeVariant(),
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
            if (this.active && !this.active.view.hasFocus && !document.querySelector(".mp-popup-menu"))
              this.deactivate();
          });
          return false;
        },
      }),
    ];
  }

  protected cellUpdated(update: ViewUpdate): void {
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
  protected deferWrite(update: ViewUpdate): void {
    const cellView = update.view;
    const event = update.transactions.map((tr) => tr.annotation(Transaction.userEvent)).find((e) => e) ?? "input";
    const active = this.active!;
    const raw = this.rowAt(active.row)?.cells[active.col]?.raw ?? "";
    const pending = { text: cellView.state.doc.toString(), head: cellView.state.selection.main.head, event, raw,
      view: cellView };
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
  protected resumeWrite(waiting: PendingWrite | null): void {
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

  protected readonly flushOnInput = () => this.flushWrite();

  protected readonly revealRequest = {
    key: this,
    read: (cellView: EditorView) => {
      const caret = cellView.coordsAtPos(cellView.state.selection.main.head);
      return caret &&
        { caret, outer: this.view.scrollDOM.getBoundingClientRect(), inner: this.scroller.getBoundingClientRect() };
    },
    write: (
      boxes: { caret: { top: number; bottom: number; left: number; right: number }; outer: DOMRect; inner: DOMRect }
        | null,
    ) => {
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

  /** Hides the hover controls once the key that typed has painted (see holdRow). */
  protected readonly hoverHide = new AfterPaint();
  /** Runs while typing goes on in the open cell (see holdRow); the cell's editor the last key typed into. */
  protected readonly rowHold = new MovingTimer(() => {
    if (this.heldView && this.active?.view === this.heldView) this.heldView.requestMeasure(this.rowHeightRequest);
  });
  private heldView: EditorView | null = null;
  /** Follows the open cell editor's size: its row takes it whenever no typing is going on. */
  protected readonly editorResize = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.followEditor())
    : null;

  /**
   * While keys come in, the open cell's row keeps its height and the cell editor, laid over the grid from
   * the cell's corner, grows over the rows below: a row that grew with a key moved every row under it, and
   * the grid and the document were laid out and painted again from there down, the costliest keys of all.
   * The row takes the text's height once typing pauses, when the cell closes, and at once where the grown
   * editor would reach past the grid's bottom edge where that clips it (the grid scrolls sideways).
   */
  protected holdRow(cellView: EditorView): void {
    // The grown editor lies over the rows below, where the add-row bar would cover its text: typing hides the
    // hover controls until the pointer moves again. They go once the key has painted: hidden in its frame,
    // the controls around the grid were drawn again with the key's text, the first key after every click.
    if (this.hoverShown() && !this.hoverHide.pending) {
      const shown = this.hover;
      this.hoverHide.afterPaint(() => {
        if (this.hover === shown && !this.destroyed) this.setHover(NO_HOVER);
      }, WRITE_DELAY_MS);
    }
    this.heldView = cellView;
    this.rowHold.set(ROW_HOLD_MS);
    cellView.requestMeasure(this.rowClipRequest);
  }

  protected stopHold(): void {
    this.rowHold.cancel();
    this.editorResize?.disconnect();
  }

  /** A change of the editor's size that no key made (a text from elsewhere, the zoom, the window's width). */
  protected followEditor(): void {
    const cellView = this.active?.view;
    if (cellView && !this.rowHold.pending)
      this.setRowHeight(cellView, cellView.dom.getBoundingClientRect().height);
  }

  /** The row of the open cell takes the height of the cell's text. */
  protected readonly rowHeightRequest = {
    key: "rowHeight",
    read: (cellView: EditorView) => cellView.dom.getBoundingClientRect().height,
    write: (height: number, cellView: EditorView) => this.setRowHeight(cellView, height),
  };

  /** The same, where the cell editor grown over the rows below would reach past the grid's bottom edge. */
  protected readonly rowClipRequest = {
    key: "rowClip",
    read: (cellView: EditorView) => {
      const float = this.active?.view === cellView ? this.active.float.getBoundingClientRect().bottom : 0;
      return { height: cellView.dom.getBoundingClientRect().height, clipped: float > this.growLimit() + 0.5 };
    },
    write: ({ height, clipped }: { height: number; clipped: boolean }, cellView: EditorView) => {
      if (clipped) this.setRowHeight(cellView, height);
    },
  };

  /**
   * How far down the open cell's editor may grow over what lies below it before its row must grow: below a
   * pipe table the widget's own margin, and the blank line after the table where there is one (nothing of
   * the text lies there; the add-row button does, which typing hides).
   */
  protected growLimit(): number {
    if (!this.scroller.classList.contains("lets-cell-grow")) return this.scroller.getBoundingClientRect().bottom;
    if (this.dialect.kind === "csv") return Infinity;
    const next = this.dom.nextElementSibling;
    const blank = next instanceof HTMLElement && next.classList.contains("cm-line") && next.textContent === "";
    return (blank ? next : this.dom).getBoundingClientRect().bottom;
  }

  protected setRowHeight(cellView: EditorView, height: number): void {
    const active = this.active;
    if (active?.view !== cellView) return;
    const value = `${height}px`;
    if (active.inner.style.height === value) return;
    active.inner.style.height = value;
    // The grid's height changed without a change of the document: the document's editor measures it.
    this.view.requestMeasure();
  }

  /** Keeps the open cell's caret inside the document's scroller and the grid's own, in the cell's measuring. */
  protected revealCaret(cellView: EditorView): void {
    cellView.requestMeasure(this.revealRequest);
  }

  /** Writes a text of the open cell, with its caret, into the document. */
  protected writeActive({ text, head, event }: PendingWrite): void {
    const active = this.active!;
    const base = this.tableFrom();
    if (base < 0) return;
    const row = this.rowAt(active.row)!;
    const cell = row.cells[active.col];
    const raw = this.dialect.escape(text, cell?.raw ?? "");
    const laidOut = this.dialect === GfmTableDialect
      ? gfmLaidOutWrite(this.model, this.source, active.row, row, active.col, raw) : null;
    const plan = laidOut ?? (cell
      ? this.dialect.planCellWrite(this.source, cell.from, cell.to, raw)
      : this.dialect.planAppendCell(row, row.to, active.col, raw));
    if (!plan.change) return;
    const caret = plan.from + this.dialect.rawOffset(raw, head);
    if (cell && !plan.table)
      this.cellPatch = { row: active.row, col: active.col, change: plan.change, raw, from: plan.from, to: plan.to };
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
  protected mirrorSelection(): void {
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

  protected cellKeymap(): KeyBinding[] {
    return [
      { key: "Tab", run: () => this.moveBy(1), shift: () => this.moveBy(-1) },
      { key: "Enter", run: () => this.moveDown() },
      { key: "Shift-Enter", run: () => this.moveUp() },
      { key: "Alt-Enter", run: (v) => this.insertBreak(v) },
      { key: "ArrowUp", run: (v) => this.arrowVertical(v, -1) },
      { key: "ArrowDown", run: (v) => this.arrowVertical(v, 1) },
      { key: "ArrowLeft", run: (v) => this.arrowSide(v, -1) },
      { key: "ArrowRight", run: (v) => this.arrowSide(v, 1) },
      // A cell's text wraps at the cell's width, which says nothing of where its text ends.
      { key: "Home", run: cursorLineStart, shift: selectLineStart, preventDefault: true },
      { key: "End", run: cursorLineEnd, shift: selectLineEnd, preventDefault: true },
      { key: "Escape", run: () => this.selectCell() },
      { key: "Mod-z", run: () => this.history("undo") },
      { key: "Mod-y", run: () => this.history("redo") },
      { key: "Mod-Shift-z", run: () => this.history("redo") },
    ];
  }
}
