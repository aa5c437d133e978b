/**
 * The block widget that shows a table as a grid, the table mode of CSV and TSV documents (one grid over the
 * whole text), and the behaviours every editor with tables shares.
 */
import { StateEffect, StateField, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, type DecorationSet } from "@codemirror/view";
import { DocumentContext } from "../document/document_context";
import { liveGridViews, TableGridView } from "./table_grid_view";
import { tableWidget } from "../markdown/live_preview";
import { GfmTableDialect, type TableDialect } from "./table_model";
import { table_key } from "./table_sizes";
import { sizesEffect, sizesHistory, tableModeFilter, tableSourceRange } from "./table_state";
import "./table_grid_view.css";

const gridOf = new WeakMap<HTMLElement, TableGridView>();

export class TableWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly dir: string | null,
    readonly dialect: TableDialect,
    readonly index: number,
    readonly html: boolean,
    readonly heights: Map<string, number>,
  ) {
    super();
  }

  override eq(other: TableWidget): boolean {
    return (
      other.source === this.source &&
      other.dir === this.dir &&
      other.dialect === this.dialect &&
      other.index === this.index &&
      other.html === this.html
    );
  }

  private lines = 0;

  override get estimatedHeight(): number {
    const key = table_key(this.index, this.source.split("\n", 1)[0] ?? "");
    // Asked for often, and a table file's text is long: its lines are counted once.
    if (this.lines === 0) {
      let count = 1;
      for (let at = this.source.indexOf("\n"); at >= 0; at = this.source.indexOf("\n", at + 1)) count++;
      this.lines = count;
    }
    return this.heights.get(key) ?? this.lines * 38 + 34;
  }

  toDOM(view: EditorView): HTMLElement {
    const grid = new TableGridView({
      view,
      source: this.source,
      dir: this.dir,
      dialect: this.dialect,
      index: this.index,
      html: this.html,
    });
    gridOf.set(grid.dom, grid);
    return grid.dom;
  }

  override updateDOM(dom: HTMLElement, view: EditorView): boolean {
    const grid = gridOf.get(dom);
    if (!grid || grid.view !== view || grid.dialect !== this.dialect) return false;
    grid.setIndex(this.index);
    grid.setSource(this.source, this.dir);
    grid.setHtml(this.html);
    return true;
  }

  override destroy(dom: HTMLElement): void {
    gridOf.get(dom)?.destroy();
    gridOf.delete(dom);
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

/** Asks table mode to build its widget anew (after a change of the folder or the sizes). */
export const rebuildTable = StateEffect.define<null>();

function tableModeDecorations(state: EditorState, dialect: TableDialect): DecorationSet {
  const context = state.facet(DocumentContext);
  const doc = state.doc;
  const end = doc.length > 0 && doc.sliceString(doc.length - 1) === "\n" ? doc.length - 1 : doc.length;
  const widget = new TableWidget(doc.sliceString(0, end), context.dir(), dialect, 0, false, context.tableHeights);
  if (end === 0) return Decoration.set(Decoration.widget({ widget, block: true, side: -1 }).range(0));
  return Decoration.set(Decoration.replace({ widget, block: true }).range(0, end));
}

/** The grid views that live in an editor. */
export function gridViewsOf(view: EditorView): TableGridView[] {
  return [...liveGridViews].filter((grid) => grid.view === view);
}

/** The behaviours of every editor that shows tables, in markdown and in table mode. */
export const table_extensions: Extension = [
  tableSourceRange,
  sizesHistory,
  EditorView.updateListener.of((update) => {
    for (const grid of gridViewsOf(update.view)) grid.afterUpdate(update);
    for (const tr of update.transactions) {
      for (const effect of tr.effects) {
        if (!effect.is(sizesEffect)) continue;
        const at = effect.value.at;
        if (gridViewsOf(update.view).some((grid) => grid.tableFrom() === at)) continue;
        const context = update.state.facet(DocumentContext);
        const line = update.state.doc.lineAt(at).text;
        const index = gridViewsOf(update.view).filter((grid) => grid.tableFrom() >= 0 && grid.tableFrom() < at).length;
        context.sizes.set(table_key(index, line), effect.value.sizes);
        context.sizesChanged();
      }
    }
  }),
];

/** Pipe tables of a Markdown document as grids, placed by the live preview over each table's lines. */
export const markdown_table_extension: Extension = [
  table_extensions,
  tableWidget.compute([DocumentContext], (state) => {
    const heights = state.facet(DocumentContext).tableHeights;
    return (text, folder, index, html) =>
      GfmTableDialect.parse(text)
        ? Decoration.replace({ widget: new TableWidget(text, folder, GfmTableDialect, index, html, heights), block: true })
        : null;
  }),
];

/** Table mode: one grid of the document's CSV or TSV dialect over the whole text. */
export function table_mode_extension(dialect: TableDialect): Extension {
  const field = StateField.define<DecorationSet>({
    create: (state) => tableModeDecorations(state, dialect),
    update: (decorations, tr) =>
      tr.docChanged || tr.effects.some((e) => e.is(rebuildTable)) ? tableModeDecorations(tr.state, dialect) : decorations,
    provide: (f) => EditorView.decorations.from(f),
  });
  return [
    field,
    tableModeFilter,
    table_extensions,
  ];
}
