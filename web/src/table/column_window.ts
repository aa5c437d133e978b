/**
 * The window of columns a wide grid makes, reckoned from its columns' widths alone (in the pixels they are
 * drawn at, from the side the columns start on), so that no cell has to be laid out to know where it lies.
 */
export interface ColumnRange {
  from: number;
  to: number;
}

/** The x at which column c starts (c = the column count: the table's end). */
export function columnStart(widths: readonly number[], c: number): number {
  let x = 0;
  for (let i = 0; i < c && i < widths.length; i++) x += widths[i]!;
  return x;
}

/** The columns that reach into centre ± reach; never none while there are columns. */
export function columnsAround(widths: readonly number[], centre: number, reach: number): ColumnRange {
  const low = centre - reach;
  const high = centre + reach;
  let from = 0;
  let to = 0;
  let x = 0;
  widths.forEach((width, c) => {
    if (x + width <= low) from = c + 1;
    if (x < high) to = c + 1;
    x += width;
  });
  from = Math.max(0, Math.min(from, widths.length - 1));
  return { from, to: Math.min(widths.length, Math.max(to, from + 1)) };
}

/** Whether the columns of a range lie over all of low..high that the table holds. */
export function rangeCovers(widths: readonly number[], range: ColumnRange, low: number, high: number): boolean {
  const total = columnStart(widths, widths.length);
  return columnStart(widths, range.from) <= Math.max(0, low) &&
    columnStart(widths, range.to) >= Math.min(total, high) - 0.5;
}
