/**
 * One table shown and edited as an HTML grid inside a document's editor. A cell is edited in a small nested
 * editor whose every change is written straight back into the document's text through the table's dialect,
 * so undo, autosave, agents and outside changes all work on the text; the grid only mirrors it.
 *
 * The grid is built in layers of one concern each, every one extending the one below: drawing
 * (grid_drawing), sizes (grid_sizes), the cell editor (grid_cell_editor), keys (grid_keys), following the
 * document (grid_sync), structural edits (grid_structure), selection and clipboard (grid_selection), the
 * mouse (grid_pointer) and the context menu (grid_menu). The state they share is declared in the bottom one.
 */
import { redo, undo } from "@codemirror/commands";
import { drawnLinks, linkTargetsChanged, markMissingLinks, renderedFileLinks } from "../markdown/missing_links";
import { spellClient } from "../spell/spell_marks";
import type { GridOptions } from "./grid_drawing";
import { GridMenu } from "./grid_menu";

/** Every live grid view of the page; an editor's updates reach the ones of its own view. */
export const liveGridViews = new Set<TableGridView>();

export class TableGridView extends GridMenu {
  private readonly resizeObserver: ResizeObserver | null;
  private readonly stopSpell: () => void;
  private readonly stopLinks: () => void;

  constructor(options: GridOptions) {
    super(options);
    // The grid starts only here, once every layer's own fields exist: listening needs the pointer's
    // handlers, and the window listeners the cell editor's.
    this.listen();
    this.build();
    liveGridViews.add(this);
    this.stopSpell = spellClient.onMarksChanged(() => this.refreshSpellMarks());
    this.stopLinks = drawnLinks(this.view, {
      targets: () => renderedFileLinks(this.table, this.openCell()).map((link) => link.dataset.linkTarget ?? ""),
      redraw: () => markMissingLinks(this.view, this.table, this.openCell()),
      changed: (targets) => this.cellLinksChanged(targets),
    });
    this.view.scrollDOM.addEventListener("scroll", this.onScroll, { passive: true });
    // A wide table's window of columns follows its own scroller sideways.
    this.scroller.addEventListener("scroll", this.onScroll, { passive: true });
    this.resizeObserver = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.observedResize()) : null;
    this.resizeObserver?.observe(this.dom);
    window.addEventListener("keydown", this.flushOnInput, true);
    window.addEventListener("pointerdown", this.flushOnInput, true);
  }

  override history(kind: "undo" | "redo"): boolean {
    this.flushWrite();
    this.resync = "focus";
    (kind === "undo" ? undo : redo)(this.view);
    if (this.resync) {
      this.resync = null;
      const grid = [...liveGridViews].find((g) =>
        g.view === this.view && g.contains(this.view.state.selection.main.head)
      );
      grid?.activateAt(this.view.state.selection.main.head, true);
    }
    return true;
  }

  private openCell(): HTMLElement | null {
    return this.active?.float ?? null;
  }

  /** The open cell's editor marks its own links: it hears of the files that came or went too. */
  private cellLinksChanged(targets: readonly string[]): void {
    const cell = this.active?.view;
    // Not from inside the note's update: the cell's editor may write into the note when it updates.
    if (cell)
      queueMicrotask(() => {
        if (this.active?.view === cell) cell.dispatch({ effects: linkTargetsChanged.of(targets) });
      });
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
    this.stopLinks();
    this.deactivate(false);
    window.removeEventListener("keydown", this.flushOnInput, true);
    window.removeEventListener("pointerdown", this.flushOnInput, true);
    this.resizeObserver?.disconnect();
    this.view.scrollDOM.removeEventListener("scroll", this.onScroll);
    this.scroller.removeEventListener("scroll", this.onScroll);
    this.view.contentDOM.removeEventListener("mousemove", this.onMoveAbove);
    if (this.windowFrame !== 0) cancelAnimationFrame(this.windowFrame);
    liveGridViews.delete(this);
  }
}
