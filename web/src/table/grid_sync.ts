/** The grid following its document: changes from elsewhere, the open cell kept in step, flashes and matches. */
import { EditorSelection, Transaction } from "@codemirror/state";
import { type ViewUpdate } from "@codemirror/view";
import { flashDurationMs, currentFlashSeconds } from "../view/change_flash";
import { cellAt } from "./table_model";
import { gridWrite, sizesEffect } from "../view/table_state";
import { GridKeys } from "./grid_keys";
import { textChange, cellSync } from "./grid_cell_editor";

export abstract class GridSync extends GridKeys {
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
      if (!update.transactions.some((tr) => tr.isUserEvent("undo") || tr.isUserEvent("redo")))
        this.activateAt(head, focus);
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

  protected override syncActive(): void {
    const active = this.active!;
    const raw = this.rowAt(active.row)?.cells[active.col]?.raw ?? "";
    const shown = active.view.state.doc.toString();
    if (this.dialect.escape(shown, raw).trim() === raw.trim()) return;
    const change = textChange(shown, this.dialect.unescape(raw));
    if (change)
      active.view.dispatch({ changes: change, annotations: [cellSync.of(true), Transaction.addToHistory.of(false)] });
  }

  protected flashChanged(): void {
    if (currentFlashSeconds() === 0) return;
    for (const { row, col } of this.changed) {
      const td = this.cellElement(row, col);
      if (!td) continue;
      td.classList.add("cm-flash");
      setTimeout(() => td.classList.remove("cm-flash"), flashDurationMs());
    }
  }

  showMatch(from: number, to: number): void {
    const base = this.tableFrom();
    this.quiet = true;
    this.activateAt(from, false);
    const active = this.active;
    if (active) {
      const at = cellAt(this.model, from - base);
      const raw = this.model.rows[at.row]!.cells[at.col]?.raw ?? "";
      const start = this.dialect.displayOffset(raw, at.offset);
      const end = this.dialect.displayOffset(raw, Math.min(raw.length, at.offset + (to - from)));
      active.view.dispatch({ selection: EditorSelection.single(start, end) });
    }
    this.quiet = false;
  }
}
