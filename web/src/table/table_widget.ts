/**
 * The block widget that shows a table as a grid, the table mode of CSV and TSV documents (one grid over the
 * whole text), and the behaviours every editor with tables shares.
 */
import { syntaxTree } from "@codemirror/language";
import { EditorState, Prec, StateEffect, StateField, type Extension, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, keymap, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { DocumentContext } from "../view/document_context";
import { rowPlaces } from "../view/view_state";
import { liveGridViews, TableGridView } from "./table_grid_view";
import { tableWidget } from "../markdown/live_preview";
import { isGfmTableText, prefixedGfmDialect, type TableDialect } from "./table_model";
import { firstLine, lineCount, pipeTableHeight, tableKey, tableShapeKey } from "../view/table_sizes";
import { sizesEffect, sizesHistory, tableModeFilter, tableSourceRange, typedTableSource } from "../view/table_state";
import "./table_grid_view.css";

const gridOf = new WeakMap<HTMLElement, TableGridView>();

/** The list classes a grid carries, so that the style sheet puts it at its list item's indent. */
const listClassOf = new WeakMap<HTMLElement, string>();

function placeInList(dom: HTMLElement, listClass: string): void {
  const before = listClassOf.get(dom) ?? "";
  if (before === listClass) return;
  for (const cls of before.split(" ")) if (cls) dom.classList.remove(cls);
  for (const cls of listClass.split(" ")) if (cls) dom.classList.add(cls);
  listClassOf.set(dom, listClass);
}

export class TableWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly dir: string | null,
    readonly dialect: TableDialect,
    readonly index: number,
    readonly html: boolean,
    readonly heights: Map<string, number>,
    /** The height of the grid this widget follows, for when its key is not known yet (the first line changed). */
    readonly carried?: number,
    /** For a table inside a list item, the classes that place it at the item's indent. */
    readonly listClass = "",
  ) {
    super();
  }

  override eq(other: TableWidget): boolean {
    return (
      other.source === this.source &&
      other.dir === this.dir &&
      other.dialect === this.dialect &&
      other.index === this.index &&
      other.html === this.html &&
      other.listClass === this.listClass
    );
  }

  private lines = 0;
  private key: string | null = null;
  private shapeKey: string | null = null;

  override get estimatedHeight(): number {
    // Asked for on every update of the editor's heights; a new widget comes with each edit of the table.
    this.key ??= tableKey(this.index, firstLine(this.source));
    // A table file's grid is known by its key alone, and its text is long: its lines are counted only when
    // no height is known for it, not for each key typed into one of its cells.
    const csv = this.dialect.kind === "csv";
    this.shapeKey ??= csv ? "" : tableShapeKey(this.lineCount(), this.source);
    // The editor takes the estimate as the widget's height until it measures it: one that is right spares it
    // a change of its heights, and the pass that follows one, on every key typed into a cell. A table of
    // the same shape is the likelier match than one of the same index, which the builders count from where
    // they start.
    const known = (csv ? undefined : this.heights.get(this.shapeKey)) ?? this.heights.get(this.key) ?? this.carried;
    if (known !== undefined) return known;
    return csv ? this.lineCount() * 38 + 34 : pipeTableHeight(this.lineCount(), this.heights);
  }

  /** The text's count of lines, counted once: the height is asked for often. */
  private lineCount(): number {
    if (this.lines === 0) this.lines = lineCount(this.source);
    return this.lines;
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
    placeInList(grid.dom, this.listClass);
    return grid.dom;
  }

  override updateDOM(dom: HTMLElement, view: EditorView): boolean {
    const grid = gridOf.get(dom);
    if (!grid || grid.view !== view || grid.dialect !== this.dialect) return false;
    grid.setIndex(this.index);
    grid.setSource(this.source, this.dir);
    grid.setHtml(this.html);
    placeInList(dom, this.listClass);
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

/**
 * The table's text after a change that left the document's final line break alone, from the text before
 * it: a few pieces of the old string, where reading the whole document out of the editor's tree again would
 * copy every line of a long table on each key typed into a cell.
 */
function editedSource(before: string, tr: Transaction): string | null {
  if (tr.startState.doc.length !== before.length + 1) return null;
  let text = "";
  let at = 0;
  let inside = true;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    if (toA > before.length) inside = false;
    text += before.slice(at, fromA) + inserted.toString();
    at = toA;
  });
  return inside ? text + before.slice(at) : null;
}

function tableModeDecorations(state: EditorState, dialect: TableDialect, known: string | null = null,
  carried?: number): DecorationSet {
  const context = state.facet(DocumentContext);
  const doc = state.doc;
  const end = doc.length > 0 && doc.sliceString(doc.length - 1) === "\n" ? doc.length - 1 : doc.length;
  const source = known !== null && known.length === end ? known : doc.sliceString(0, end);
  const widget = new TableWidget(source, context.dir(), dialect, 0, false, context.tableHeights, carried);
  if (end === 0) return Decoration.set(Decoration.widget({ widget, block: true, side: -1 }).range(0));
  return Decoration.set(Decoration.replace({ widget, block: true }).range(0, end));
}

/** The grid views that live in an editor. */
export function gridViewsOf(view: EditorView): TableGridView[] {
  return [...liveGridViews].filter((grid) => grid.view === view);
}

/** Puts the text of every open cell of the editor that still waits for its paint into the document now. */
export function flushTableWrites(view: EditorView): void {
  for (const grid of gridViewsOf(view)) grid.flushWrite();
}

/**
 * The heights the editor measured for its grids, which the next widget of each takes as its estimate, and
 * their rows as drawn, which the widgets of tables of other shapes are reckoned from.
 */
function noteHeights(view: EditorView): void {
  const grids = gridViewsOf(view);
  for (const grid of grids) {
    const from = grid.tableFrom();
    if (from >= 0) grid.noteHeight(view.lineBlockAt(from).height);
  }
  // One grid tells the rows of all: the first that can.
  if (grids.length > 0) view.requestMeasure({ key: noteHeights, read: () => grids.some((grid) => grid.noteRows()) });
}

/** A find match inside a table opens its cell, without the focus, with the match selected there. */
function showSearchMatch(update: ViewUpdate): void {
  if (!update.transactions.some((tr) => tr.isUserEvent("select.search"))) return;
  const { from, to } = update.state.selection.main;
  if (from === to) return;
  gridViewsOf(update.view).find((grid) => grid.contains(from))?.showMatch(from, to);
}

/** The behaviours of every editor that shows tables, in markdown and in table mode. */
export const tableExtensions: Extension = [
  tableSourceRange,
  sizesHistory,
  EditorView.updateListener.of((update) => {
    for (const grid of gridViewsOf(update.view)) grid.afterUpdate(update);
    if (update.heightChanged) noteHeights(update.view);
    showSearchMatch(update);
    for (const tr of update.transactions) {
      for (const effect of tr.effects) {
        if (!effect.is(sizesEffect)) continue;
        const at = effect.value.at;
        if (gridViewsOf(update.view).some((grid) => grid.tableFrom() === at)) continue;
        const context = update.state.facet(DocumentContext);
        // The table's first line from where the table begins (after a quote's markers).
        const line = update.state.doc.sliceString(at, update.state.doc.lineAt(at).to);
        const index = gridViewsOf(update.view).filter((grid) => grid.tableFrom() >= 0 && grid.tableFrom() < at).length;
        context.sizes.set(tableKey(index, line), effect.value.sizes);
        context.sizesChanged();
      }
    }
  }),
];

/** Whether a document line is the last line of a pipe table. */
function endsTable(state: EditorState, lineTo: number): boolean {
  for (let node: ReturnType<typeof syntaxTree>["topNode"] | null = syntaxTree(state).resolveInner(lineTo, -1); node;
    node = node.parent) {
    if (node.name === "Table") return state.doc.lineAt(node.to).to === lineTo;
  }
  return false;
}

const TYPED_TEXT = ["input.type", "input.paste", "input.drop", "input.complete"];

/** Text typed on the empty line right below a table would join it: a line break goes first. */
const keepBelowTable = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged || !TYPED_TEXT.some((event) => tr.isUserEvent(event))) return tr;
  let at = -1;
  let text = "";
  let count = 0;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    count++;
    if (fromA === toA) [at, text] = [fromA, inserted.toString()];
  });
  if (count !== 1 || at < 0 || text.trim() === "" || text.startsWith("|")) return tr;
  const doc = tr.startState.doc;
  const line = doc.lineAt(at);
  if (line.length !== 0 || line.number === 1 || !endsTable(tr.startState, doc.line(line.number - 1).to)) return tr;
  const event = TYPED_TEXT.find((e) => tr.isUserEvent(e))!;
  return { changes: { from: at, insert: "\n" + text }, selection: { anchor: at + 1 + text.length }, userEvent: event };
});

/** ArrowDown (ArrowUp) with a cursor on the line above (below) a table opens the table's first (last) row. */
function enterTable(view: EditorView, dir: 1 | -1): boolean {
  const range = view.state.selection.main;
  if (!range.empty) return false;
  const line = view.state.doc.lineAt(range.head);
  const next = dir > 0 ? line.to + 1 : line.from - 1;
  if (next < 0 || next > view.state.doc.length) return false;
  const grid = gridViewsOf(view).find((g) => g.contains(next));
  if (!grid) return false;
  const caret = view.coordsAtPos(range.head);
  grid.enterFrom(dir > 0 ? "top" : "bottom", caret ? caret.left : 0);
  return true;
}

/** A plain press below a table that ends the note makes a line after it and puts the caret there. */
function pressBelowLastTable(event: MouseEvent, view: EditorView): boolean {
  if (event.button !== 0 || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
  const doc = view.state.doc;
  const grid = gridViewsOf(view).find((g) => g.tableFrom() >= 0 && g.tableFrom() + g.source.length >= doc.length);
  if (!grid || grid.dom.contains(event.target as Node) || event.clientY <= grid.dom.getBoundingClientRect().bottom)
    return false;
  event.preventDefault();
  view.dispatch({ changes: { from: doc.length, insert: "\n\n" }, selection: { anchor: doc.length + 2 },
    userEvent: "input" });
  view.focus();
  return true;
}

/** Pipe tables of a Markdown document as grids, placed by the live preview over each table's lines. */
export const markdownTableExtension: Extension = [
  tableExtensions,
  keepBelowTable,
  typedTableSource,
  Prec.high(keymap.of([
    { key: "ArrowDown", run: (view) => enterTable(view, 1) },
    { key: "ArrowUp", run: (view) => enterTable(view, -1) },
  ])),
  EditorView.domEventHandlers({ mousedown: (event, view) => pressBelowLastTable(event, view) }),
  tableWidget.compute([DocumentContext], (state) => {
    const heights = state.facet(DocumentContext).tableHeights;
    return (text, folder, index, html, prefix, listClass) => {
      const dialect = prefixedGfmDialect(prefix);
      return isGfmTableText(text)
        ? Decoration.replace({
          widget: new TableWidget(text, folder, dialect, index, html, heights, undefined, listClass),
          block: true,
        })
        : null;
    };
  }),
];

/** Table mode: one grid of the document's CSV or TSV dialect over the whole text. */
export function tableModeExtension(dialect: TableDialect): Extension {
  const field = StateField.define<DecorationSet>({
    create: (state) => tableModeDecorations(state, dialect),
    update: (decorations, tr) => {
      if (tr.effects.some((e) => e.is(rebuildTable))) return tableModeDecorations(tr.state, dialect);
      if (!tr.docChanged) return decorations;
      const before = decorations.iter().value?.spec.widget as TableWidget | undefined;
      return tableModeDecorations(tr.state, dialect, before ? editedSource(before.source, tr) : null,
        before?.estimatedHeight);
    },
    provide: (f) => EditorView.decorations.from(f),
  });
  return [
    field,
    tableModeFilter,
    tableExtensions,
    rowPlaces.of({
      at: (view, d) => gridViewsOf(view)[0]?.placeAt(d) ?? null,
      scrollTo: (view, line, offset) => gridViewsOf(view)[0]?.scrollToRowOf(line, offset) ?? false,
    }),
  ];
}
