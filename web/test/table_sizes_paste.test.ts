// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { gfmTableText, pasteIsTable, pastedGrid } from "../src/table/table_paste";
import { csvDialect, GfmTableDialect } from "../src/table/table_model";
import { TableWidget } from "../src/table/table_widget";
import {
  fitSizes,
  moveSizes,
  readSizes,
  remapByHeader,
  lineCount,
  noteTableRows,
  pipeTableHeight,
  tableKey,
  tableShapeKey,
  TableSizeStore,
} from "../src/view/table_sizes";

describe("table sizes", () => {
  it("reads sizes leniently: entries clamped and rounded, non-numbers automatic, all-automatic is none", () => {
    expect(readSizes({ w: [0, 99.6, "x", 5000], h: [null] })).toEqual({ w: [1, 100, null, 4000], h: [null] });
    expect(readSizes({ w: [null, "a"], h: [] })).toBeNull();
    expect(readSizes({ w: Array(1200).fill(50), h: [] })!.w).toHaveLength(1000);
    expect(readSizes([1, 2])).toBeNull();
  });

  it("finds the sizes of a table that moved to another index by its unique first line", () => {
    const store = new TableSizeStore();
    store.load({ [tableKey(1, "  | Name | Age |  ")]: { w: [80, null], h: [] }, "0|dup": { w: [5] },
      "2|dup": { w: [6] } });
    expect(store.get(tableKey(0, "| Name | Age |"))).toEqual({ w: [80, null], h: [] });
    expect(Object.keys(store.toJSON())).toContain("0|| Name | Age |");
    expect(store.get("5|dup")).toBeNull();
    store.set("0|dup", { w: [null], h: [null] });
    expect(store.size).toBe(2);
    expect(Object.keys(store.toJSON(["2|dup"]))).toEqual(["2|dup"]);
  });

  it("fits, moves and remaps widths by header text", () => {
    expect(fitSizes({ w: [70], h: [30, 40, 50] }, 3, 2)).toEqual({ w: [70, 120, 120], h: [30, 40] });
    expect(fitSizes({ w: [null], h: [] }, 2, 1)).toEqual({ w: [null, null], h: [null] });
    expect(moveSizes([1, 2, 3, 4], 2, 3, 0)).toEqual([3, 4, 1, 2]);
    expect(remapByHeader([10, 20, 30], ["a", "b", "c"], ["c", "new", "a", "x"])).toEqual([30, 120, 10, 120]);
    expect(remapByHeader([10, 20], ["a", "a"], ["a", "a", "z"])).toEqual([10, 20, 120]);
  });
});

describe("a table widget's height before it is measured", () => {
  const table = "| fruit | count |\n|---|---|\n| Apple | 3 |\n| Pear | 7 |";
  const other = "| fruit | count |\n|---|---|\n| Plum | 1 |";
  const shaped = (source: string): string => tableShapeKey(lineCount(source), source);

  it.each<[string, string, Record<string, number>, number]>([
    // A builder that counts the tables from another place gives the same table another index: the height
    // measured for a table of its shape is the one to take, not that of the table the index had.
    ["of its shape, whatever its index", table, { [tableKey(0, "| fruit | count |")]: 60, [shaped(table)]: 140 }, 140],
    ["of its index, once an edit changed its shape", table + "0", { [tableKey(0, "| fruit | count |")]: 60 }, 60],
    ["reckoned from its rows, when none is known", other, { [shaped(table)]: 140 }, pipeTableHeight(3)],
  ])("is the height %s", (_name, source, known, expected) => {
    const widget = new TableWidget(source, null, GfmTableDialect, 0, true, new Map(Object.entries(known)));
    expect(widget.estimatedHeight).toBe(expected);
  });

  it("is reckoned from the rows of a grid measured in the same view, at its zoom and font", () => {
    const heights = new Map<string, number>();
    // Before any grid was measured: one-line rows at the page's own figures.
    expect(new TableWidget(other, null, GfmTableDialect, 0, true, heights).estimatedHeight).toBe(pipeTableHeight(3));
    noteTableRows(heights, 41, 13);
    expect(new TableWidget(other, null, GfmTableDialect, 0, true, heights).estimatedHeight).toBe(13 + 2 * 41);
    expect(new TableWidget(table, null, GfmTableDialect, 0, true, heights).estimatedHeight).toBe(13 + 3 * 41);
  });

  it("of a table file is its own, never that of a pipe table of its shape", () => {
    const csv = "a,b\n1,2";
    const widget = new TableWidget(csv, null, csvDialect(","), 0, false, new Map([[shaped(csv), 999]]), 80);
    expect(widget.estimatedHeight).toBe(80);
  });
});

describe("table paste", () => {
  it("takes TSV with quotes, padded to the widest row", () => {
    expect(pastedGrid('a\t"b\tc"\r\nd\r\n', null)).toEqual([["a", "b\tc"], ["d", ""]]);
  });

  it("takes CSV only when it is a uniform block without blanks after the commas", () => {
    expect(pastedGrid("one,two\nthree,four\n", null)).toEqual([["one", "two"], ["three", "four"]]);
    expect(pastedGrid("one, two\nthree, four", null)).toBeNull();
    expect(pastedGrid("a,b\nc", null)).toBeNull();
    expect(pastedGrid("one cell", "<table><tr><td>one cell</td></tr></table>")).toBeNull();
  });

  it("takes the first HTML table with line breaks and collapsed blanks", () => {
    const html = "<p></p><table><tr><th> A </th><td>x<br> y</td></tr><tr><td>1\t\t2</td></tr></table>";
    expect(pastedGrid("A x y 1 2", html)).toEqual([["A", "x\ny"], ["1 2", ""]]);
    expect(pasteIsTable("A x y", html)).toBe(true);
    expect(pasteIsTable("intro", "<p>intro</p>" + html)).toBe(false);
    expect(pasteIsTable("a\tb\nc", null)).toBe(false);
    expect(pasteIsTable("\ta\n\tb", null)).toBe(false);
  });

  it("makes a new pipe table with escaped pipes and line breaks as <br>", () => {
    expect(gfmTableText([["a|b", "c"], ["line\r\nnext", ""]])).toBe(
      ["| a\\|b         | c   |", "| ------------ | --- |", "| line<br>next |     |"].join("\n"),
    );
  });
});
