/** The grid's cell selection and its clipboard: copy, cut, paste, typing over and clearing selected cells. */
import { Transaction } from "@codemirror/state";
import {
  backspacePlan,
  cellRect,
  clearChanges,
  copyText,
  deleteRows,
  insertColumn,
  insertRow,
  type CellPos,
  type CellRect,
} from "./table_model";
import { pastedGrid } from "./table_paste";
import { fitSizes, removeSizes } from "../view/table_sizes";
import { gridWrite } from "../view/table_state";
import { GridStructure } from "./grid_structure";
import { el } from "./grid_drawing";
import { shift } from "./grid_cell_editor";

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

export abstract class GridSelection extends GridStructure {
  /** Writes a block of cell texts from a cell on, growing the table as needed. */
  protected pasteGrid(rows: string[][], at: CellPos): void {
    const grid = this.currentGrid();
    const width = Math.max(...rows.map((r) => r.length));
    let next = grid;
    while (next.cells.length < at.row + rows.length) next = insertRow(next, next.cells.length);
    while (next.aligns.length < at.col + width) next = insertColumn(next, next.aligns.length);
    const cells = next.cells.map((r) => [...r]);
    rows.forEach((line, r) =>
      line.forEach((shown, c) => {
        const prev = cells[at.row + r]![at.col + c]!;
        const value = this.dialect.kind === "gfm" ? shown.replace(/\r?\n/g, "<br>") : shown;
        cells[at.row + r]![at.col + c] = this.dialect.escape(value, prev);
      })
    );
    const grown = next.cells.length !== grid.cells.length || next.aligns.length !== grid.aligns.length;
    const sizes = this.sizes && grown ? fitSizes(this.sizes, next.aligns.length, next.cells.length) : undefined;
    this.writeGrid({ cells, aligns: next.aligns }, { row: at.row + rows.length - 1, col: at.col + width - 1 }, sizes);
  }

  protected override paste(event: ClipboardEvent): boolean {
    const data = event.clipboardData;
    if (!data) return false;
    const plain = data.getData("text/plain");
    const html = data.getData("text/html") || null;
    let rows = pastedGrid(plain, html);
    if (!rows && this.selection && plain !== "") rows = [[plain.replace(/\r?\n$/, "")]];
    if (!rows) return false;
    const at = this.active ? { row: this.active.row, col: this.active.col }
      : this.selectedRect() && { row: this.selectedRect()!.top, col: this.selectedRect()!.left };
    if (!at) return false;
    event.preventDefault();
    this.pasteGrid(rows, at);
    return true;
  }

  // -------------------------------------------------------------------------------------------------------
  // Cell selection

  override setSelection(anchor: CellPos, head: CellPos): void {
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

  override clearSelection(): void {
    if (!this.selection) return;
    this.selection = null;
    this.paintSelection();
  }

  selectedRect(): CellRect | null {
    return this.selection && cellRect(this.selection.anchor, this.selection.head);
  }

  protected override paintSelection(): void {
    for (const cell of Array.from(this.table.querySelectorAll(".is-selected"))) {
      cell.classList.remove("is-selected", "sel-top", "sel-bottom", "sel-left", "sel-right");
    }
    const rect = this.selectedRect();
    this.dom.classList.toggle("has-selection", rect !== null);
    if (!rect) return;
    // The edges as they stand on the screen: the first column is the right one where the columns run from the right.
    const [firstEdge, lastEdge] = this.rtl ? ["sel-right", "sel-left"] : ["sel-left", "sel-right"];
    // Only the cells made are painted; the rest of a long or wide table is painted as it is made.
    const rows = rect.top === 0 ? [0] : [];
    for (let r = Math.max(rect.top, this.shown.from, 1); r <= Math.min(rect.bottom, this.shown.to - 1); r++)
      rows.push(r);
    for (const r of rows) {
      for (let c = Math.max(rect.left, this.cols.from); c <= Math.min(rect.right, this.cols.to - 1); c++) {
        const td = this.cellElement(r, c);
        if (!td) continue;
        td.classList.add("is-selected");
        if (r === rect.top) td.classList.add("sel-top");
        if (r === rect.bottom) td.classList.add("sel-bottom");
        if (c === rect.left) td.classList.add(firstEdge);
        if (c === rect.right) td.classList.add(lastEdge);
      }
    }
  }

  protected selectionKey(event: KeyboardEvent): boolean {
    const sel = this.selection;
    if (!sel) return false;
    const rect = this.selectedRect()!;
    const mod = event.ctrlKey || event.metaKey;
    const key = event.key;
    if (mod && key.toLowerCase() === "c") {
      void writeClipboard(copyText(this.model, rect, (raw) => this.dialect.unescape(raw)));
    } else if (mod && key.toLowerCase() === "x") {
      void writeClipboard(copyText(this.model, rect, (raw) => this.dialect.unescape(raw)));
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
      // Left and right as the columns stand: in a table whose columns run from the right, left is the next one.
      const left = this.rtl ? 1 : -1;
      const d = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, left], ArrowRight: [0, -left] }[key] ?? [0, 0];
      const head = { row: sel.head.row + d[0]!, col: sel.head.col + d[1]! };
      this.setSelection(event.shiftKey ? sel.anchor : head, head);
    } else if (key.length === 1 && !event.altKey && !mod) {
      this.typeInto(sel.head, key);
    } else return false;
    event.preventDefault();
    return true;
  }

  /** A character typed over a selection replaces the head cell's content and opens it after the character. */
  protected typeInto(at: CellPos, ch: string): void {
    const base = this.tableFrom();
    if (base < 0) return;
    const row = this.model.rows[at.row]!;
    const cell = row.cells[at.col];
    const raw = this.dialect.escape(ch, "");
    const plan = cell ? this.dialect.planCellWrite(this.source, cell.from, cell.to, raw)
      : this.dialect.planAppendCell(row, row.to, at.col, raw);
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

  protected clearCells(rect: CellRect, event: string): void {
    const base = this.tableFrom();
    const changes = clearChanges(this.model, rect).map((c) => shift(c, base));
    if (base < 0 || changes.length === 0) return;
    this.view.dispatch({ changes, annotations: [gridWrite.of(this), Transaction.userEvent.of(event)] });
    this.paintSelection();
  }

  protected backspace(rect: CellRect): void {
    const plan = backspacePlan(rect, this.model.rows.length, this.model.columns);
    if (plan.kind === "clear") return this.clearCells(rect, "delete.cells");
    if (plan.kind === "columns") return this.deleteColumns(plan.from, plan.to);
    let grid = this.currentGrid();
    if (plan.clearHeader)
      grid = { cells: grid.cells.map((r, i) => (i === 0 ? r.map(() => "") : r)), aligns: grid.aligns };
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: removeSizes(sizes.h, plan.from, plan.to) };
    this.writeGrid(deleteRows(grid, plan.from, plan.to), { row: plan.from - 1, col: 0 }, next ?? undefined);
  }
}
