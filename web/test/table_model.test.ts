import { describe, expect, it } from "vitest";
import {
  backspacePlan,
  cellAt,
  clearChanges,
  copyText,
  csvDialect,
  deleteColumns,
  deleteRows,
  displayWidth,
  GfmTableDialect,
  insertColumn,
  insertRow,
  isGfmTableText,
  moveColumns,
  moveRows,
  parseGfmRow,
  prefixedGfmDialect,
  sniffDelimiter,
  tableGrid,
  type TableChange,
  type TableDialect,
} from "../src/table/table_model";

const apply = (text: string, change: TableChange | null) =>
  change ? text.slice(0, change.from) + change.insert + text.slice(change.to) : text;

/** Writes a cell through the dialect and gives the new text with what the written range holds. */
function writeCell(dialect: TableDialect, text: string, row: number, col: number, shown: string) {
  const model = dialect.parse(text)!;
  const r = model.rows[row]!;
  const cell = r.cells[col];
  const plan = cell
    ? dialect.planCellWrite(text, cell.from, cell.to, dialect.escape(shown, cell.raw))
    : dialect.planAppendCell(r, r.to, col, dialect.escape(shown, ""));
  const next = apply(text, plan.change);
  return { text: next, written: next.slice(plan.from, plan.to) };
}

describe("pipe table rows", () => {
  it("finds the same cells with and without outer pipes; only the trailing pipe closes the row", () => {
    const bare = parseGfmRow("a | b", 0);
    const piped = parseGfmRow("| a | b |", 10);
    expect(bare.cells.map((c) => c.raw)).toEqual(["a", "b"]);
    expect(bare.closed).toBe(false);
    expect(piped.cells.map((c) => [c.raw, c.from, c.to, c.slot])).toEqual([["a", 12, 13, 11], ["b", 16, 17, 15]]);
    expect(piped.closed).toBe(true);
  });

  it("keeps escaped pipes in the cell, a blank after a trailing backslash, and places empty cells", () => {
    const row = parseGfmRow("| x \\| y | a\\ | |", 0);
    expect(row.cells.map((c) => c.raw)).toEqual(["x \\| y", "a\\ ", ""]);
    expect(GfmTableDialect.unescape(row.cells[0]!.raw)).toBe("x | y");
    expect(row.cells[2]).toMatchObject({ from: 16, to: 16, slot: 15 });
    expect(parseGfmRow("a||", 0).cells[1]).toMatchObject({ raw: "", from: 2, slot: 2 });
  });
});

describe("pipe tables", () => {
  it("reads alignments from the delimiter row and skips it; one line is no table", () => {
    const model = GfmTableDialect.parse("  | a | b | c | d |\n|:--|--:|:-:|---|\n| 1 |")!;
    expect(model.aligns).toEqual(["left", "right", "center", null]);
    expect(model.rows.map((r) => r.cells.length)).toEqual([4, 1]);
    expect(model.columns).toBe(4);
    expect(model.indent).toBe("  ");
    expect(GfmTableDialect.parse("| a |")).toBeNull();
  });

  it("tells a table's text without parsing it exactly where the dialects parse one", () => {
    const quoted = prefixedGfmDialect("> ");
    for (const text of ["", "| a |", "| a |\n", "| a |\n| - |", "a\nb", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 |",
      "| a |\n> | - |\n> | 1 |", "\n"]) {
      expect(isGfmTableText(text), JSON.stringify(text)).toBe(GfmTableDialect.parse(text) !== null);
      expect(isGfmTableText(text), JSON.stringify(text)).toBe(quoted.parse(text) !== null);
    }
  });

  it("serialises aligned columns, counting CJK characters two wide and padding to at least 3", () => {
    const grid = { cells: [["日本", "x", "mid"], ["a", "long text", "b"]], aligns: [null, "right", "center"] as const };
    expect(GfmTableDialect.serialize({ cells: grid.cells, aligns: [...grid.aligns] }, "> ")).toBe(
      [
        "> | 日本 |         x | mid |",
        "> | ---- | --------: | :-: |",
        "> | a    | long text |  b  |",
      ].join("\n"),
    );
    expect(displayWidth("a日🌀")).toBe(5);
  });

  it("escapes typed pipes and line breaks, and maps offsets across escapes", () => {
    expect(GfmTableDialect.escape("a|b\\|c\nd", "")).toBe("a\\|b\\|c d");
    expect(GfmTableDialect.escape("\\\\|", "")).toBe("\\\\\\|");
    const raw = "a\\|b";
    expect([0, 1, 2, 3].map((d) => GfmTableDialect.rawOffset(raw, d))).toEqual([0, 1, 3, 4]);
    expect([0, 1, 3, 4].map((r) => GfmTableDialect.displayOffset(raw, r))).toEqual([0, 1, 2, 3]);
  });

  it("writes cells with minimal changes, pads cells touching a pipe, and appends missing cells", () => {
    const text = "| a | b |\n|---|---|\n| one ||";
    expect(writeCell(GfmTableDialect, text, 1, 0, "once")).toEqual({ text: text.replace("one", "once"),
      written: "once" });
    expect(writeCell(GfmTableDialect, text, 1, 1, "x")).toEqual({ text: "| a | b |\n|---|---|\n| one | x |",
      written: "x" });
    expect(writeCell(GfmTableDialect, "| a | b |\n|-|-|\n| 1", 1, 2, "z|")).toEqual({
      text: "| a | b |\n|-|-|\n| 1 |  | z\\| |",
      written: "z\\|",
    });
  });
});

describe("pipe tables after a prefix", () => {
  // A table in a block quote as the grid gets it: from the table's start, its further lines with the markers.
  const text = "| a | b |\n> |---|:-:|\n>| 1 | 2 |";
  const quoted = prefixedGfmDialect("> ");

  it("reads quoted lines without their markers, with offsets in the table's own text", () => {
    const model = quoted.parse(text)!;
    expect(model.aligns).toEqual([null, "center"]);
    expect(model.rows.map((r) => r.cells.map((c) => c.raw))).toEqual([["a", "b"], ["1", "2"]]);
    for (const row of model.rows) for (const cell of row.cells) expect(text.slice(cell.from, cell.to)).toBe(cell.raw);
    const nested = prefixedGfmDialect("> > ").parse("| x |\n> > |---|\n> >| 3 |")!;
    expect(nested.rows.map((r) => r.cells.map((c) => c.raw))).toEqual([["x"], ["3"]]);
    expect(prefixedGfmDialect("> ")).toBe(quoted);
    expect(prefixedGfmDialect("")).toBe(GfmTableDialect);
  });

  it("writes a cell in place and puts the prefix before every further line of a rewritten table", () => {
    expect(writeCell(quoted, text, 1, 1, "two")).toEqual({ text: text.replace("2 |", "two |"), written: "two" });
    const grid = tableGrid(quoted.parse(text)!);
    expect(quoted.serialize(insertRow(grid, 1), "")).toBe(
      ["| a   |  b  |", "> | --- | :-: |", "> |     |     |", "> | 1   |  2  |"].join("\n"),
    );
    expect(prefixedGfmDialect("  ").serialize({ cells: [["x"]], aligns: [null] }, "")).toBe("| x   |\n  | --- |");
  });
});

describe("CSV and TSV", () => {
  const csv = csvDialect(",");

  it("parses quoted cells with delimiters, quotes and line breaks as one cell each", () => {
    const text = 'name,note\n"Smith, J","said ""hi""\nthen left"\nlast,\n';
    const model = csv.parse(text)!;
    expect(model.rows.map((r) => r.cells.map((c) => csv.unescape(c.raw)))).toEqual([
      ["name", "note"],
      ["Smith, J", 'said "hi"\nthen left'],
      ["last", ""],
    ]);
    expect(model.rows[2]!.from).toBe(text.indexOf("last"));
    expect(csv.parse("")!.rows.map((r) => r.cells.length)).toEqual([1]);
    expect(csv.parse('"a"b,c')!.rows[0]!.cells.map((c) => c.raw)).toEqual(['"a"b', "c"]);
  });

  it("quotes only what needs it or was quoted, and keeps the other cells' bytes", () => {
    const text = 'a,"b",c\n1,2,3';
    expect(writeCell(csv, text, 0, 1, "B").text).toBe('a,"B",c\n1,2,3');
    expect(writeCell(csv, text, 1, 0, 'x,"y"').text).toBe('a,"b",c\n"x,""y""",2,3');
    expect(writeCell(csv, text, 1, 2, "line\nbreak").text).toBe('a,"b",c\n1,2,"line\nbreak"');
    expect(writeCell(csv, "a\n1", 1, 2, "z")).toEqual({ text: "a\n1,,z", written: "z" });
    expect(writeCell(csvDialect("\t"), "a\tb", 0, 1, "x,y").text).toBe("a\tx,y");
  });

  it("maps offsets past the opening quote and doubled quotes", () => {
    const raw = '"a""b"';
    expect([0, 1, 2, 3].map((d) => csv.rawOffset(raw, d))).toEqual([1, 2, 4, 5]);
    expect([1, 2, 4, 5].map((r) => csv.displayOffset(raw, r))).toEqual([0, 1, 2, 3]);
    expect(csv.rawOffset("plain", 3)).toBe(3);
  });

  it("sniffs the delimiter most lines agree on; a .tsv is always TAB", () => {
    const semis = "a;b;c;d,e\n1;2;3;4,5\n6;7;8;9,0";
    expect(sniffDelimiter(semis, "csv")).toBe(";");
    expect(sniffDelimiter("a,b\n1,2", "tsv")).toBe("\t");
    expect(sniffDelimiter('"x;y;z",b\n"1;2;3",c', "csv")).toBe(",");
    expect(sniffDelimiter("a|b\n1|2", "csv")).toBe("|");
    expect(sniffDelimiter("nothing here", "csv")).toBe(",");
  });

  it("serialises rows padded to the widest, joined by the delimiter", () => {
    expect(csvDialect(";").serialize({ cells: [["a"], ["1", "2"]], aligns: [] }, "")).toBe("a;\n1;2");
  });
});

describe("grid operations", () => {
  const grid = tableGrid(csvDialect(",").parse("h1,h2,h3\na,b,c\nd,e,f\ng,h,i")!);

  it("never removes the header row or the last column", () => {
    expect(deleteRows(grid, 0, 1).cells.map((r) => r[0])).toEqual(["h1", "d", "g"]);
    expect(deleteColumns(grid, 0, 9).cells[0]).toEqual(["h1"]);
    expect(insertRow(grid, 0).cells[1]).toEqual(["", "", ""]);
    expect(insertColumn(grid, 9).cells[1]).toEqual(["a", "b", "c", ""]);
  });

  it("moves rows and columns before a target; moves onto themselves are none", () => {
    const rows = (g: { cells: string[][] }) => g.cells.map((r) => r[0]).join("");
    expect(moveRows(grid, 2, 3, 3)).toBeNull();
    expect(moveRows(grid, 2, 3, 4)).toBeNull();
    expect(moveRows(grid, 0, 0, 2)).toBeNull();
    const up = moveRows(grid, 2, 3, 1)!;
    expect([rows(up.grid), up.from]).toEqual(["h1dga", 1]);
    const down = moveRows(grid, 1, 1, 9)!;
    expect([rows(down.grid), down.from]).toEqual(["h1dga", 3]);
    const moved = moveColumns({ ...grid, aligns: ["left", null, "right"] }, 0, 0, 3)!;
    expect([moved.grid.cells[1], moved.grid.aligns, moved.from]).toEqual([["b", "c", "a"], [null, "right", "left"], 2]);
  });

  it("plans Backspace by what the selection covers", () => {
    expect(backspacePlan({ top: 1, bottom: 1, left: 0, right: 2 }, 4, 3)).toEqual({ kind: "rows", from: 1, to: 1,
      clearHeader: false });
    expect(backspacePlan({ top: 0, bottom: 2, left: 0, right: 2 }, 4, 3)).toEqual({ kind: "rows", from: 1, to: 2,
      clearHeader: true });
    expect(backspacePlan({ top: 0, bottom: 3, left: 1, right: 1 }, 4, 3)).toEqual({ kind: "columns", from: 1, to: 1 });
    expect(backspacePlan({ top: 1, bottom: 2, left: 1, right: 2 }, 4, 3)).toEqual({ kind: "clear" });
  });

  it("clears, copies and finds cells by offset", () => {
    const text = 'a,b\n"x\ty",\n';
    const csv = csvDialect(",");
    const model = csv.parse(text)!;
    const rect = { top: 0, bottom: 1, left: 0, right: 1 };
    expect(clearChanges(model, rect).map((c) => text.slice(c.from, c.to))).toEqual(["a", "b", '"x\ty"']);
    expect(copyText(model, rect, csv.unescape)).toBe("a\tb\nx y\t");
    expect(cellAt(model, text.indexOf("b") + 1)).toEqual({ row: 0, col: 1, offset: 1 });
    expect(cellAt(model, 9)).toEqual({ row: 1, col: 0, offset: 5 });
    expect(cellAt(model, 10)).toEqual({ row: 1, col: 1, offset: 0 });
    const gfm = GfmTableDialect.parse("| a | b |\n|---|---|\n| c | d |")!;
    expect(cellAt(gfm, 12)).toEqual({ row: 0, col: 0, offset: 0 });
    expect(cellAt(gfm, 25)).toEqual({ row: 1, col: 1, offset: 0 });
  });
});
