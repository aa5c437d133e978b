/** Keyboard movement out of and between the grid's cells, and out of the table into the text around it. */
import { Direction, EditorView } from "@codemirror/view";
import { deleteRows, tableGrid, type CellPos, type TableGrid } from "./table_model";
import type { TableSizes } from "../view/table_sizes";
import { GridCellEditor, lineBreak } from "./grid_cell_editor";

export abstract class GridKeys extends GridCellEditor {
  // Provided by the layers above.
  abstract insertRowAt(at: number, col: number): void;
  abstract writeGrid(grid: TableGrid, caret: CellPos | null, sizes?: TableSizes | null): void;
  abstract setSelection(anchor: CellPos, head: CellPos): void;

  override moveBy(step: number): boolean {
    const active = this.active;
    if (!active) return false;
    const columns = this.model.columns;
    const next = active.row * columns + active.col + step;
    if (next < 0) return true;
    if (next >= this.model.rows.length * columns) {
      this.insertRowAt(this.model.rows.length, 0);
      return true;
    }
    this.activate(Math.floor(next / columns), next % columns, "end", true);
    return true;
  }

  override moveDown(): boolean {
    const active = this.active;
    if (!active) return false;
    if (active.row < this.model.rows.length - 1) {
      this.activate(active.row + 1, active.col, "end", true);
      return true;
    }
    const row = this.model.rows[active.row]!;
    const blankRow = row.cells.every((cell) => this.dialect.unescape(cell.raw).trim() === "");
    if (this.dialect.kind === "gfm" && active.row > 0 && blankRow && active.view.state.doc.length === 0) {
      const grid = deleteRows(tableGrid(this.model), active.row, active.row);
      this.writeGrid(grid, null);
      this.leave(1);
      return true;
    }
    this.insertRowAt(this.model.rows.length, active.col);
    return true;
  }

  override moveUp(): boolean {
    const active = this.active;
    if (active && active.row > 0) this.activate(active.row - 1, active.col, "end", true);
    return true;
  }

  protected override insertBreak(cellView: EditorView): boolean {
    const csv = this.dialect.kind === "csv";
    cellView.dispatch(cellView.state.replaceSelection(csv ? "\n" : "<br>"), {
      annotations: [lineBreak.of(true)],
      userEvent: "input.type",
    });
    return true;
  }

  override arrowVertical(cellView: EditorView, dir: 1 | -1): boolean {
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

  /**
   * ArrowLeft (side -1) and ArrowRight (1) go as the writer sees them: past the cell text's edge on that side
   * (its start in left-to-right text, its end in right-to-left text) to the cell beside it on that side, the
   * previous or next one in row order as the columns run.
   */
  override arrowSide(cellView: EditorView, side: 1 | -1): boolean {
    const active = this.active;
    const sel = cellView.state.selection.main;
    if (!active || !sel.empty) return false;
    const textStep = cellView.textDirectionAt(sel.head) === Direction.RTL ? -side : side;
    if (textStep < 0 ? sel.head > 0 : sel.head < cellView.state.doc.length) return false;
    const step = this.rtl ? -side : side;
    const columns = this.model.columns;
    const next = active.row * columns + active.col + step;
    if (next < 0 || next >= this.model.rows.length * columns) {
      if (this.dialect.kind === "gfm") this.leave(step);
      return true;
    }
    this.activate(Math.floor(next / columns), next % columns, step < 0 ? "end" : "start", true);
    return true;
  }

  override selectCell(): boolean {
    const active = this.active;
    if (!active) return false;
    const cell = { row: active.row, col: active.col };
    this.setSelection(cell, cell);
    return true;
  }

  /** Leaves a pipe table upward (dir < 0) or downward, making room for the caret where the document has none. */
  protected leave(dir: number): void {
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
      if (next.text.trim() === "" && next.number < doc.lines)
        this.view.dispatch({ selection: { anchor: doc.line(next.number + 1).from } });
      else if (next.text.trim() === "")
        this.view.dispatch({ changes: { from: next.to, insert: "\n" }, selection: { anchor: next.to + 1 } });
      else this.view.dispatch({ changes: { from: end, insert: "\n" }, selection: { anchor: end + 1 } });
    }
    this.view.focus();
  }
}
