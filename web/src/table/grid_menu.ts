/** The grid's context menu and the spelling menu of its rendered cells. */
import { spellMenu, spellClient } from "../spell/spell_marks";
import { text as uiText, pluralText } from "../state/language";
import { rectContains, type Align, type CellPos } from "./table_model";
import { gridWrite, setTableSource } from "../view/table_state";
import { PopupMenu, takeMenuEvent, type MenuItem } from "../kit/popup_menu";
import { GridPointer } from "./grid_pointer";

export abstract class GridMenu extends GridPointer {
  /** A right-click on a spelling mark of a rendered cell opens the cell and the spelling menu there. */
  protected spellMenu(event: MouseEvent, cell: CellPos): boolean {
    const target = event.target as Element;
    const menus = spellClient.menus;
    if (!menus || !target.closest?.(".cm-spell") || this.active?.td.contains(target)) return false;
    menus.take(event);
    menus.closeAll();
    this.activate(cell.row, cell.col, { x: event.clientX, y: event.clientY }, true);
    const view = this.active?.view;
    if (!view) return true;
    const pos = view.posAtCoords({ x: event.clientX, y: event.clientY }) ?? view.state.selection.main.head;
    void spellMenu(view, pos, event.clientX, event.clientY, true);
    return true;
  }

  protected override contextMenu(event: MouseEvent): void {
    const cell = this.cellFromEvent(event);
    if (!cell || spellClient.menus?.taken(event)) return;
    if (this.spellMenu(event, cell)) return;
    const textSelected = this.active?.td.contains(event.target as Node) && !this.active.view.state.selection.main.empty;
    if (textSelected) return;
    takeMenuEvent(event);
    const rect0 = this.selectedRect();
    const rect = rect0 && rectContains(rect0, cell.row, cell.col) ? rect0
      : { top: cell.row, bottom: cell.row, left: cell.col, right: cell.col };
    if (!rect0 || !rectContains(rect0, cell.row, cell.col)) {
      if (!(this.active?.row === cell.row && this.active.col === cell.col))
        this.activate(cell.row, cell.col, { x: event.clientX, y: event.clientY }, true);
    }
    const bodyRows = rect.bottom - Math.max(1, rect.top) + 1;
    const allColumns = rect.left === 0 && rect.right >= this.model.columns - 1;
    const items: MenuItem[] = [
      { label: uiText("editor.table.insert_row_above"), disabled: rect.top === 0,
        action: () => this.insertRowAt(rect.top, rect.left) },
      { label: uiText("editor.table.insert_row_below"), action: () => this.insertRowAt(rect.bottom + 1, rect.left) },
      { label: uiText("editor.table.insert_column_left"), action: () => this.insertColumnAt(rect.left, rect.top) },
      { label: uiText("editor.table.insert_column_right"),
        action: () => this.insertColumnAt(rect.right + 1, rect.top) },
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
}
