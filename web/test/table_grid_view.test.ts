// @vitest-environment happy-dom
import { history, undo } from "@codemirror/commands";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DocumentContext } from "../src/view/document_context";
import { csvDialect } from "../src/table/table_model";
import { NO_HOVER, type Hover } from "../src/table/grid_drawing";
import { previewContext } from "./preview_context";
import { flushTableWrites, gridViewsOf, tableModeExtension } from "../src/table/table_widget";

let views: EditorView[] = [];
afterEach(() => {
  for (const view of views) view.destroy();
  views = [];
});

function tableDocument(text: string) {
  const context = previewContext(null);
  const view = new EditorView({
    state: EditorState.create({ doc: text,
      extensions: [DocumentContext.of(context), history(), tableModeExtension(csvDialect(","))] }),
    parent: document.body,
  });
  views.push(view);
  return { view, grid: gridViewsOf(view)[0]! };
}

/** The open cell's editor. */
function cellEditor(view: EditorView): EditorView {
  const content = view.dom.querySelector(".is-editing .cm-content");
  return EditorView.findFromDOM(content as HTMLElement)!;
}

/** Until the frame after a key has been painted: a cell's text reaches the document then. */
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

async function typeInCell(view: EditorView, text: string) {
  const cell = cellEditor(view);
  cell.dispatch({ changes: { from: cell.state.doc.length, insert: text }, userEvent: "input.type" });
  await painted();
}

describe("table mode", () => {
  it("shows a find match inside a quoted cell: the cell opens with the match selected, the document keeps the match", () => {
    const text = 'a,"say ""hi"", Jo"\n1,2\n';
    const { view } = tableDocument(text);
    const from = text.indexOf("Jo");
    view.dispatch({ selection: { anchor: from, head: from + 2 }, userEvent: "select.search" });
    const cell = cellEditor(view);
    const { main } = cell.state.selection;
    expect(cell.state.sliceDoc(main.from, main.to)).toBe("Jo");
    expect(cell.state.doc.toString()).toBe('say "hi", Jo');
    expect(view.state.selection.main).toMatchObject({ from, to: from + 2 });
    expect(cell.hasFocus).toBe(false);
  });

  it("writes what is typed into a cell back through the dialect, quoting only that cell", async () => {
    const { view, grid } = tableDocument('a,"b"\n1,2\n');
    grid.activate(1, 1, "end", false);
    await typeInCell(view, ', "x"');
    expect(view.state.doc.toString()).toBe('a,"b"\n1,"2, ""x"""\n');
    grid.activate(0, 1, "end", false);
    await typeInCell(view, "c");
    expect(view.state.doc.toString()).toBe('a,"bc"\n1,"2, ""x"""\n');
  });

  it("keeps its model equal to a parse of the text while a cell is typed into", async () => {
    const text = "h1,h2\n" + Array.from({ length: 30 }, (_, i) => `${i},"v ${i}"`).join("\n") + "\n";
    const { view, grid } = tableDocument(text);
    grid.activate(3, 1, "end", false);
    for (const ch of ['"', "a", ",", "\n"]) await typeInCell(view, ch);
    const cell = cellEditor(view);
    cell.dispatch({ changes: { from: 0, to: 2 }, userEvent: "delete.backward" });
    await painted();
    const source = view.state.doc.toString().slice(0, -1);
    expect(grid.model).toEqual(csvDialect(",").parse(source));
    expect(source.split("\n")[3]).toBe('2,"2""a, "');
    // Keys in the header and then in a row above the last one written: every later row still moves with them.
    grid.activate(0, 0, "end", false);
    for (const ch of ["x", ",", "y"]) await typeInCell(view, ch);
    grid.activate(2, 1, "end", false);
    await typeInCell(view, "z");
    const after = view.state.doc.toString().slice(0, -1);
    expect(grid.model).toEqual(csvDialect(",").parse(after));
    expect(after.split("\n").slice(0, 3)).toEqual(['"h1x,y",h2', '0,"v 0"', '1,"v 1z"']);
  });

  it("takes no typing outside the grid, and undo brings the cell's older text back into its editor", async () => {
    const { view, grid } = tableDocument("a,b\n1,2\n");
    view.dispatch({ changes: { from: 0, insert: "z" }, userEvent: "input.type" });
    expect(view.state.doc.toString()).toBe("a,b\n1,2\n");
    grid.activate(1, 0, "end", false);
    await typeInCell(view, "9");
    expect(view.state.doc.toString()).toBe("a,b\n19,2\n");
    undo(view);
    expect(view.state.doc.toString()).toBe("a,b\n1,2\n");
    expect(cellEditor(view).state.doc.toString()).toBe("1");
  });

  it("moves with Tab and Shift-Tab through the cells in row order, the caret at the cell's end either way", () => {
    const { view, grid } = tableDocument("name,kind\nfirst,b\n");
    const at = () => {
      const cell = cellEditor(view);
      return { cell: grid.activeCell, text: cell.state.doc.toString(), caret: cell.state.selection.main.head };
    };
    grid.activate(1, 0, "start", false);
    const steps: [number, ReturnType<typeof at>][] = [
      [-1, { cell: { row: 0, col: 1 }, text: "kind", caret: 4 }],
      [-1, { cell: { row: 0, col: 0 }, text: "name", caret: 4 }],
      // Before the first cell nothing happens.
      [-1, { cell: { row: 0, col: 0 }, text: "name", caret: 4 }],
      [1, { cell: { row: 0, col: 1 }, text: "kind", caret: 4 }],
      [1, { cell: { row: 1, col: 0 }, text: "first", caret: 5 }],
    ];
    for (const [step, expected] of steps) {
      expect(grid.moveBy(step)).toBe(true);
      expect(at()).toEqual(expected);
    }
  });

  it("appends a row after the last cell and fills a short row's missing cell", async () => {
    const { view, grid } = tableDocument("a,b\n1\n");
    grid.activate(1, 1, "end", false);
    await typeInCell(view, "x");
    expect(view.state.doc.toString()).toBe("a,b\n1,x\n");
    grid.moveBy(1);
    expect(grid.rowCount).toBe(3);
    await typeInCell(view, "n");
    expect(view.state.doc.toString()).toBe("a,b\n1,x\nn,\n");
  });

  it("writes a key's text after its paint, before any other input, and keeps changes from elsewhere that came first", async () => {
    const typed = (text: string) => {
      const { view, grid } = tableDocument(text);
      grid.activate(1, 0, "end", false);
      const cell = cellEditor(view);
      cell.dispatch({ changes: { from: cell.state.doc.length, insert: "9" }, userEvent: "input.type" });
      return { view, cell };
    };
    const outside = (view: EditorView, from: number, to: number, insert: string) =>
      view.dispatch({ changes: { from, to, insert }, userEvent: "input.agent" });

    // The next key (or press) anywhere in the page takes the waiting text in first.
    let { view, cell } = typed("a,b\n1,2\n");
    expect(view.state.doc.toString()).toBe("a,b\n1,2\n");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "x" }));
    expect(view.state.doc.toString()).toBe("a,b\n19,2\n");
    // And so does a flush of the document (before a save, a close or an agent's read).
    ({ view, cell } = typed("a,b\n1,2\n"));
    flushTableWrites(view);
    expect(view.state.doc.toString()).toBe("a,b\n19,2\n");

    // Another cell changed, and a row added: the key's text follows into its cell.
    ({ view, cell } = typed("a,b\n1,2\n"));
    outside(view, 0, 1, "A");
    outside(view, view.state.doc.length, view.state.doc.length, "3,4\n");
    await painted();
    expect(view.state.doc.toString()).toBe("A,b\n19,2\n3,4\n");
    expect(cellEditor(view).state.doc.toString()).toBe("19");

    // The cell itself rewritten: that change stands, and the cell shows it.
    ({ view, cell } = typed("a,b\n1,2\n"));
    outside(view, 4, 5, "7");
    await painted();
    expect(view.state.doc.toString()).toBe("a,b\n7,2\n");
    expect(cell.state.doc.toString()).toBe("7");
  });

  it("hides the hover controls once a key typed into the open cell has painted, reading no box in the key's update", async () => {
    const { view, grid } = tableDocument("a,b\n1,2\n");
    grid.activate(1, 0, "end", true);
    const setHover = (hover: Hover) => (grid as unknown as { setHover(hover: Hover): void }).setHover(hover);
    setHover({ ...NO_HOVER, row: 1, col: 0 });
    expect(view.dom.querySelectorAll(".cm-table-handle.is-visible").length).toBe(2);
    const reads = vi.spyOn(Element.prototype, "getBoundingClientRect");
    try {
      const cell = cellEditor(view);
      cell.dispatch({ changes: { from: cell.state.doc.length, insert: "x" }, userEvent: "input.type" });
      expect(reads).not.toHaveBeenCalled();
    } finally {
      reads.mockRestore();
    }
    // Hidden in the key's frame, the controls around the grid would be drawn again with its text.
    expect(view.dom.querySelectorAll(".cm-table-handle.is-visible").length).toBe(2);
    await painted();
    expect(view.dom.querySelectorAll(".is-visible")).toHaveLength(0);

    // The pointer moved on before the key painted: the controls it placed stay.
    setHover({ ...NO_HOVER, row: 1, col: 0 });
    const cell = cellEditor(view);
    cell.dispatch({ changes: { from: cell.state.doc.length, insert: "y" }, userEvent: "input.type" });
    setHover({ ...NO_HOVER, row: 0, col: 1 });
    await painted();
    expect(view.dom.querySelectorAll(".cm-table-handle.is-visible").length).toBe(2);
  });

  it("shows an empty document as one cell that takes typing", async () => {
    const { view, grid } = tableDocument("");
    expect([grid.rowCount, grid.columnCount]).toEqual([1, 1]);
    grid.activate(0, 0, "end", false);
    await typeInCell(view, "first");
    expect(view.state.doc.toString()).toBe("first");
  });
});

describe("a wide long table", () => {
  const wideCsv = (cols: number, rows: number) =>
    Array.from({ length: rows }, (_, r) => Array.from({ length: cols }, (_, c) => `${r}.${c}`).join(",")).join("\n") +
    "\n";
  const madeColumns = (view: EditorView, row: number) =>
    Array.from(view.dom.querySelectorAll<HTMLElement>(`.cm-table [data-row="${row}"]`), (td) => Number(td.dataset.col));

  it("makes only some columns, and Tab and typing reach the columns it had not made", () => {
    const { view, grid } = tableDocument(wideCsv(50, 200));
    const first = madeColumns(view, 1);
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(50);
    grid.activate(5, 0, "end", false);
    for (let c = 1; c < 50; c++) {
      expect(grid.moveBy(1)).toBe(true);
      expect(grid.activeCell).toEqual({ row: 5, col: c });
      // The open cell is a made cell of its own column, the header's cell of that column made with it.
      expect(view.dom.querySelector<HTMLElement>(".cm-table .is-editing")?.dataset.col).toBe(String(c));
      expect(madeColumns(view, 0)).toContain(c);
      expect(cellEditor(view).state.doc.toString()).toBe(`5.${c}`);
    }
    // Written at once: this page lays nothing out, so a frame's window would follow a view that never scrolled.
    const cell = cellEditor(view);
    cell.dispatch({ changes: { from: cell.state.doc.length, insert: "x" }, userEvent: "input.type" });
    flushTableWrites(view);
    expect(grid.moveBy(1)).toBe(true);
    expect(grid.activeCell).toEqual({ row: 6, col: 0 });
    expect(madeColumns(view, 6)).toContain(0);
    expect(grid.moveBy(-1)).toBe(true);
    expect(grid.activeCell).toEqual({ row: 5, col: 49 });
    flushTableWrites(view);
    const lines = view.state.doc.toString().split("\n");
    expect(lines[5]!.split(",").at(-1)).toBe("5.49x");
    expect(lines[6]).toBe(wideCsv(50, 200).split("\n")[6]);
  });
});

describe("an open cell the grid is scrolled far away from", () => {
  const wideCsv = (cols: number, rows: number) =>
    Array.from({ length: rows }, (_, r) => Array.from({ length: cols }, (_, c) => `${r}.${c}`).join(",")).join("\n") +
    "\n";
  type Away = { showColumn(col: number): void; showRow(row: number): void };
  it.each([
    ["sideways", (grid: Away) => grid.showColumn(49), (grid: Away) => grid.showColumn(0)],
    ["down", (grid: Away) => grid.showRow(190), (grid: Away) => grid.showRow(5)],
  ])("%s: its text goes into the document, and back it is open again with its selection", (_name, away, back) => {
    const { view, grid } = tableDocument(wideCsv(50, 200));
    grid.activate(5, 0, "end", false);
    const cell = cellEditor(view);
    cell.dispatch({ changes: { from: cell.state.doc.length, insert: "x" }, selection: { anchor: 1, head: 3 },
      userEvent: "input.type" });
    away(grid as unknown as Away);
    expect(grid.activeCell).toBeNull();
    expect(view.state.doc.line(6).text.startsWith("5.0x,")).toBe(true);
    back(grid as unknown as Away);
    expect(grid.activeCell).toEqual({ row: 5, col: 0 });
    const again = cellEditor(view);
    expect(again.state.doc.toString()).toBe("5.0x");
    expect(again.state.selection.main).toMatchObject({ anchor: 1, head: 3 });
  });
});

describe("cell selections", () => {
  const key = (grid: { dom: HTMLElement }, name: string) =>
    grid.dom.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));

  it("deletes whole rows with Backspace, empties a block inside the table, and Delete empties cells", () => {
    const { view, grid } = tableDocument("h1,h2,h3\na,b,c\nd,e,f\ng,h,i\n");
    grid.setSelection({ row: 1, col: 1 }, { row: 2, col: 2 });
    key(grid, "Backspace");
    expect(view.state.doc.toString()).toBe("h1,h2,h3\na,,\nd,,\ng,h,i\n");
    grid.setSelection({ row: 1, col: 0 }, { row: 2, col: 2 });
    key(grid, "Backspace");
    expect(view.state.doc.toString()).toBe("h1,h2,h3\ng,h,i\n");
    grid.setSelection({ row: 0, col: 0 }, { row: 1, col: 0 });
    key(grid, "Delete");
    expect(view.state.doc.toString()).toBe(",h2,h3\n,h,i\n");
  });

  it("with the header and body rows selected, Backspace deletes the body rows and empties the header", () => {
    const { view, grid } = tableDocument("h1,h2\na,b\nc,d\n");
    grid.setSelection({ row: 0, col: 0 }, { row: 1, col: 1 });
    key(grid, "Backspace");
    expect(view.state.doc.toString()).toBe(",\nc,d\n");
  });

  it("pastes a block into the last cell, growing the table by the missing rows and columns", () => {
    const { view, grid } = tableDocument("a,b\n1,2\n");
    grid.activate(1, 1, "end", false);
    const data = new DataTransfer();
    data.setData("text/plain", "x\ty\tz\nu\tv,w\tt\n");
    cellEditor(view).contentDOM.dispatchEvent(
      new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
    );
    expect(view.state.doc.toString()).toBe('a,b,,\n1,x,y,z\n,u,"v,w",t\n');
    expect(grid.activeCell).toEqual({ row: 2, col: 3 });
  });
});

describe("columns that run from the right", () => {
  const tableDir = (view: EditorView) => view.dom.querySelector<HTMLTableElement>(".cm-table")!.dir;

  it("stand right to left when the file's first strong character is, and turn as that character changes", async () => {
    const cases: [string, string][] = [
      ["שם,גיל\nדנה,7\n", "rtl"],
      ['12,%\n,"اسم"\n', "rtl"], // no letter before the Arabic one
      ["name,שם\nx,y\n", "ltr"],
      ["1,2\n3,4\n", "ltr"],
    ];
    for (const [text, want] of cases) expect(tableDir(tableDocument(text).view), text).toBe(want);
    const { view, grid } = tableDocument("שם,גיל\nדנה,7\n");
    grid.activate(0, 0, "start", false);
    const cell = cellEditor(view);
    cell.dispatch({ changes: { from: 0, insert: "Name " }, userEvent: "input.type" });
    await painted();
    flushTableWrites(view);
    expect(view.state.doc.toString()).toBe("Name שם,גיל\nדנה,7\n");
    expect(tableDir(view)).toBe("ltr");
  });

  it("takes a pipe table's direction from its header row", async () => {
    const { markdownLanguage } = await import("../src/markdown/markdown_extensions");
    const { markdownTableExtension } = await import("../src/table/table_widget");
    const { livePreview } = await import("../src/markdown/live_preview");
    const { ensureSyntaxTree } = await import("@codemirror/language");
    const note = (doc: string) => {
      const view = new EditorView({
        state: EditorState.create({ doc: doc + "\n\nEnd", selection: { anchor: doc.length + 5 },
          extensions: [DocumentContext.of(previewContext(null)), markdownLanguage(), livePreview(),
            markdownTableExtension] }),
        parent: document.body,
      });
      views.push(view);
      ensureSyntaxTree(view.state, view.state.doc.length, 5000);
      view.dispatch({});
      return tableDir(view);
    };
    expect(note("| **שם** | Age |\n|---|---|\n| a | 1 |")).toBe("rtl");
    expect(note("| Name | גיל |\n|---|---|\n| דנה | 1 |")).toBe("ltr");
    // A header without letters leaves it to the rows below.
    expect(note("| # | 1 |\n|---|---|\n| דנה | x |")).toBe("rtl");
  });

  it("moves a cell selection left to the next column and right to the previous one", () => {
    const { grid } = tableDocument("א,ב,ג\n1,2,3\n");
    const selected = () => [...grid.dom.querySelectorAll<HTMLElement>(".is-selected")].map((td) => td.dataset.col);
    grid.setSelection({ row: 1, col: 1 }, { row: 1, col: 1 });
    grid.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    expect(selected()).toEqual(["2"]);
    grid.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    grid.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    expect(selected()).toEqual(["0"]);
  });
});

describe("tables in a note", () => {
  it("puts a line break before text typed on the empty line right below a table, but not before a pipe", async () => {
    const { ensureSyntaxTree } = await import("@codemirror/language");
    const { markdownLanguage } = await import("../src/markdown/markdown_extensions");
    const { markdownTableExtension } = await import("../src/table/table_widget");
    const start = EditorState.create({ doc: "| a | b |\n|---|---|\n| 1 | 2 |\n",
      extensions: [markdownLanguage(), markdownTableExtension] });
    ensureSyntaxTree(start, start.doc.length, 5000);
    const typed = (insert: string) =>
      start.update({ changes: { from: start.doc.length, insert }, userEvent: "input.type" }).state.doc.toString();
    expect(typed("x")).toBe("| a | b |\n|---|---|\n| 1 | 2 |\n\nx");
    expect(typed("| 3 |")).toBe("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 |");
    expect(typed(" ")).toBe("| a | b |\n|---|---|\n| 1 | 2 |\n ");
  });
});

describe("a table typed by hand", () => {
  async function noteView(doc: string) {
    const { ensureSyntaxTree } = await import("@codemirror/language");
    const { markdownLanguage } = await import("../src/markdown/markdown_extensions");
    const { markdownTableExtension } = await import("../src/table/table_widget");
    const { livePreview, previewFocusEffect } = await import("../src/markdown/live_preview");
    const { DocumentContext } = await import("../src/view/document_context");
    const context = previewContext(null);
    const view = new EditorView({
      state: EditorState.create({ doc, selection: { anchor: doc.length },
        extensions: [DocumentContext.of(context), markdownLanguage(), livePreview(), markdownTableExtension] }),
      parent: document.body,
    });
    views.push(view);
    view.dispatch({ effects: previewFocusEffect.of(true) });
    const parsed = () => ensureSyntaxTree(view.state, view.state.doc.length, 5000);
    const key = (text: string) => {
      const at = view.state.selection.main.head;
      // Enter is a plain "input", as the Markdown keymap sends it.
      view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length },
        userEvent: text === "\n" ? "input" : "input.type" });
      parsed();
      view.dispatch({});
    };
    const grids = () => view.dom.querySelectorAll(".cm-table-widget").length;
    return { view, key, grids, parsed };
  }

  it("stays text while the caret is in it, keeps every key in place, and becomes a grid once the caret leaves", async () => {
    const { view, key, grids } = await noteView("Intro\n\n");
    const rows = ["| Name | Qty |", "| --- | ---: |", "| Tea | 2 |"];
    const seen: number[] = [];
    for (const [i, row] of rows.entries()) {
      for (const ch of row) {
        key(ch);
        seen.push(grids());
      }
      if (i < rows.length - 1) {
        key("\n");
        seen.push(grids());
      }
    }
    expect(seen.every((n) => n === 0)).toBe(true);
    expect(view.state.doc.toString()).toBe("Intro\n\n" + rows.join("\n"));
    // Shown as the table's source, every row of it.
    expect(view.contentDOM.querySelectorAll(".cm-table-source").length).toBe(3);
    key("\n");
    expect(grids()).toBe(0);
    key("\n");
    expect(grids()).toBe(1);
    for (const ch of "After.") key(ch);
    expect(view.state.doc.toString()).toBe("Intro\n\n" + rows.join("\n") + "\n\nAfter.");
    expect(grids()).toBe(1);
  });

  it("becomes a grid when the caret moves out of it without typing", async () => {
    const { view, key, grids } = await noteView("Intro\n\n");
    for (const ch of "| a | b |\n|---|---|\n| 1 | 2 |") key(ch);
    expect(grids()).toBe(0);
    view.dispatch({ selection: { anchor: 2 } });
    expect(grids()).toBe(1);
  });

  it.each([
    ["a row added with Tab", "| Name | Qty |\n| --- | ---: |\n| Tea | 2 |", [["Pear", "7"]],
      "| Name | Qty |\n| ---- | --: |\n| Tea  |   2 |\n| Pear |   7 |"],
    ["two rows, a centred column and a text shorter than its column",
      "| Fruit | Note |\n| :---: | --- |\n| Apple | red |", [["Fig", "x"], ["Kiwi", "ok"]],
      "| Fruit | Note |\n| :---: | ---- |\n| Apple | red  |\n|  Fig  | x    |\n| Kiwi  | ok   |"],
    // Wider than its column, key by key: the whole table is laid out again.
    ["a text wider than its column", "| A | B |\n| --- | --- |\n| 1 | 2 |", [["L|o|n|g|er", "3"]],
      "| A      | B   |\n| ------ | --- |\n| 1      | 2   |\n| Longer | 3   |"],
  ])("lays out the cells typed into %s like the other rows", async (_name, doc, typed, want) => {
    const { view, parsed } = await noteView(doc + "\n\nEnd");
    parsed();
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    const grid = gridViewsOf(view)[0]!;
    grid.activate(grid.rowCount - 1, 1, "end", false);
    for (const row of typed) {
      grid.moveBy(1);
      for (const [c, text] of row.entries()) {
        if (c > 0) grid.moveBy(1);
        for (const keys of text.split("|")) await typeInCell(view, keys);
      }
    }
    flushTableWrites(view);
    expect(view.state.doc.toString()).toBe(want + "\n\nEnd");
  });

  it("shows an open cell's Markdown rendered, its marks only where the caret touches them, and writes them as typed", async () => {
    const doc = "| Name | Note |\n|---|---|\n| x `c` **b** [l](a.md) | 2 |\n\nEnd";
    const { view, parsed } = await noteView(doc);
    parsed();
    const grid = gridViewsOf(view)[0]!;
    grid.activate(1, 0, "start", false);
    const cell = cellEditor(view);
    // As the cell's focus sets it (this page's focus events do not reach a nested editor).
    const { previewFocusEffect } = await import("../src/markdown/live_preview");
    cell.dispatch({ effects: previewFocusEffect.of(true) });
    expect(cell.contentDOM.textContent).toBe("x c b l");
    const bold = cell.state.doc.toString().indexOf("b**");
    cell.dispatch({ selection: { anchor: bold } });
    expect(cell.contentDOM.textContent).toBe("x c **b** l");
    cell.dispatch({ selection: { anchor: cell.state.doc.length } });
    await typeInCell(view, " *z*");
    flushTableWrites(view);
    expect(view.state.doc.toString()).toContain("| x `c` **b** [l](a.md) *z* |");
    // The caret stayed where the text went in, after the link: the link shows its marks, the new emphasis not.
    expect(cell.contentDOM.textContent).toBe("x c b [l](a.md) z");
  });

  const pipeRows = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) => `| ${from + i}a | ${from + i}b | ${from + i}c |`).join("\n");
  const table = (rows: number) => `| A | B | C |\n|---|---|---|\n${pipeRows(1, rows)}`;

  it.each([
    ["whole lines", table(200).length],
    ["a line cut within a cell", table(200).length + 6],
    ["a line cut at its first pipe", table(200).length + 1],
  ])("a long one that the parse reaches into keeps its model equal to a parse of the text as it grows after %s",
    async (_name, cut) => {
      const { GfmTableDialect } = await import("../src/table/table_model");
      const full = table(400);
      const { view, parsed } = await noteView(full + "\n\nEnd");
      parsed();
      view.dispatch({});
      const grid = gridViewsOf(view)[0]!;
      // The window of rows around the last row of the shorter text, so that a row cut short is a made one.
      grid.setSource(full.slice(0, cut), grid.dir);
      const last = grid.rowCount - 1;
      grid.activate(last, 0, "end", false);
      grid.closeBeside();
      grid.setSource(full, grid.dir);
      expect(grid.model).toEqual(GfmTableDialect.parse(full));
      expect(view.dom.querySelector(`.cm-table [data-row="${last}"][data-col="1"]`)?.textContent).toBe(`${last}b`);
    });

  it("shows a table the caret did not type in as a grid at once", async () => {
    const { view, grids, parsed } = await noteView("Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd");
    parsed();
    view.dispatch({ changes: { from: 0, insert: "More " }, selection: { anchor: 5 }, userEvent: "input.type" });
    expect(grids()).toBe(1);
  });
});
