import { describe, expect, it } from "vitest";
import { columnsAround, rangeCovers } from "../src/table/column_window";

describe("the window of columns", () => {
  const even = Array.from({ length: 100 }, () => 50);
  it.each([
    ["at the table's start", even, 0, 120, { from: 0, to: 3 }],
    ["in the middle, a column cut either side", even, 2525, 100, { from: 48, to: 53 }],
    ["past the table's end: its last column", even, 9000, 100, { from: 99, to: 100 }],
    ["before the table's start: its first column", even, -500, 100, { from: 0, to: 1 }],
    ["inside one wide column", [10, 500, 10, 10], 300, 5, { from: 1, to: 2 }],
    ["across a boundary", [10, 500, 10, 10], 520, 5, { from: 2, to: 4 }],
    ["one column", [80], 40, 10, { from: 0, to: 1 }],
  ])("takes the columns reaching into the span %s", (_name, widths, centre, reach, want) => {
    expect(columnsAround(widths, centre, reach)).toEqual(want);
  });

  it("covers a span only with every column that lies in it, up to the table's end", () => {
    expect(rangeCovers(even, { from: 10, to: 20 }, 500, 1000)).toBe(true);
    expect(rangeCovers(even, { from: 10, to: 20 }, 499, 1000)).toBe(false);
    expect(rangeCovers(even, { from: 10, to: 20 }, 500, 1001)).toBe(false);
    expect(rangeCovers(even, { from: 90, to: 100 }, 4500, 9000)).toBe(true);
    expect(rangeCovers(even, { from: 0, to: 5 }, -300, 250)).toBe(true);
  });
});
