/** Structural edits of the grid: rows and columns inserted, deleted, moved and aligned, written back whole. */
import { isolateHistory } from "@codemirror/commands";
import { Transaction } from "@codemirror/state";
import {
  deleteColumns,
  deleteRows,
  insertColumn,
  insertRow,
  moveColumns,
  moveRows,
  setAlignment,
  tableGrid,
  type Align,
  type CellPos,
  type TableGrid,
} from "./table_model";
import { DEFAULT_WIDTH, fitSizes, insertSize, moveSizes, removeSizes, type TableSizes } from "../view/table_sizes";
import { gridWrite, sizesEffect, structuralWrite } from "../view/table_state";
import { closePopup } from "../kit/popup_menu";
import { GridSync } from "./grid_sync";
import { textChange, shift } from "./grid_cell_editor";

export abstract class GridStructure extends GridSync {
  /** Writes a whole grid back as the table's text; the caret cell opens afterwards. */
  override writeGrid(grid: TableGrid, caret: CellPos | null, sizes?: TableSizes | null): void {
    const base = this.tableFrom();
    if (base < 0) return;
    closePopup();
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

  protected currentGrid(): TableGrid {
    return tableGrid(this.model);
  }

  protected fittedSizes(): TableSizes | null {
    return this.sizes ? fitSizes(this.sizes, this.model.columns, this.model.rows.length) : null;
  }

  override insertRowAt(at: number, col: number): void {
    const index = Math.min(Math.max(at, 1), this.model.rows.length);
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: insertSize(sizes.h, index, null) };
    this.writeGrid(insertRow(this.currentGrid(), index), { row: index, col }, next ?? undefined);
  }

  insertColumnAt(at: number, row: number): void {
    const index = Math.min(Math.max(at, 0), this.model.columns);
    const sizes = this.fittedSizes();
    const widthsSet = sizes?.w.some((w) => w !== null) ?? false;
    const next = sizes && { w: insertSize(sizes.w, index, widthsSet ? DEFAULT_WIDTH : null), h: sizes.h };
    this.writeGrid(insertColumn(this.currentGrid(), index), { row, col: index }, next ?? undefined);
  }

  deleteRows(from: number, to: number): void {
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: removeSizes(sizes.h, Math.max(1, from), to) };
    this.writeGrid(deleteRows(this.currentGrid(), from, to), { row: Math.max(1, from) - 1, col: 0 },
      next ?? undefined);
  }

  deleteColumns(from: number, to: number): void {
    const grid = deleteColumns(this.currentGrid(), from, to);
    const start = this.model.columns - grid.aligns.length === to - from + 1 ? from : 1;
    const sizes = this.fittedSizes();
    const next = sizes &&
      { w: removeSizes(sizes.w, start, start + this.model.columns - grid.aligns.length - 1), h: sizes.h };
    this.writeGrid(grid, { row: 0, col: Math.max(0, start - 1) }, next ?? undefined);
  }

  setAlignment(from: number, to: number, align: Align): void {
    const at = this.active ?? { row: 0, col: from };
    this.writeGrid(setAlignment(this.currentGrid(), from, to, align), { row: at.row, col: at.col });
  }

  moveRows(from: number, to: number, target: number): boolean {
    const moved = moveRows(this.currentGrid(), from, to, target);
    if (!moved) return false;
    const sizes = this.fittedSizes();
    const next = sizes && { w: sizes.w, h: moveSizes(sizes.h, from, to, target) };
    this.writeGrid(moved.grid, null, next ?? undefined);
    this.setSelection({ row: moved.from, col: 0 }, { row: moved.from + to - from, col: this.model.columns - 1 });
    return true;
  }

  moveColumns(from: number, to: number, target: number): boolean {
    const moved = moveColumns(this.currentGrid(), from, to, target);
    if (!moved) return false;
    const sizes = this.fittedSizes();
    const next = sizes && { w: moveSizes(sizes.w, from, to, target), h: sizes.h };
    this.writeGrid(moved.grid, null, next ?? undefined);
    this.setSelection({ row: 0, col: moved.from }, { row: this.model.rows.length - 1, col: moved.from + to - from });
    return true;
  }
}
