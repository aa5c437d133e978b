/** Clipboard contents as a grid of cell texts, and a new pipe table from such a grid. */
import { csvDialect, GfmTableDialect, type TableModel } from "./table_model";

const tsv = csvDialect("\t");
const csv = csvDialect(",");

function padRows(rows: string[][]): string[][] {
  const width = Math.max(0, ...rows.map((row) => row.length));
  return rows.map((row) => [...row, ...Array<string>(width - row.length).fill("")]);
}

const unescapedRows = (model: TableModel, unescape: (raw: string) => string) =>
  model.rows.map((row) => row.cells.map((cell) => unescape(cell.raw)));

function normalised(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(/\n$/, "");
}

const HTML_TABLE = /<table[\s>]/i;

function parseHtml(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

function htmlCellText(cell: Element): string {
  const clone = cell.cloneNode(true) as Element;
  for (const br of Array.from(clone.querySelectorAll("br"))) br.replaceWith("\n");
  return (clone.textContent ?? "")
    .replace(/[ \t\r\f\v]+/g, " ")
    .replace(/ *\n */g, "\n")
    .trim();
}

function htmlTableRows(html: string): string[][] | null {
  const table = parseHtml(html).querySelector("table");
  if (!table) return null;
  const rows = Array.from(table.querySelectorAll("tr")).filter((tr) => tr.closest("table") === table);
  return padRows(
    rows.map((tr) =>
      Array.from(tr.children).filter((el) => el.tagName === "TD" || el.tagName === "TH").map(htmlCellText)
    ),
  );
}

/** The rows of a comma-separated paste, taken only when it looks like a real CSV block. */
function csvRows(text: string): string[][] | null {
  const model = csv.parse(text)!;
  const width = model.rows[0]!.cells.length;
  const uniform = model.rows.every((row) => row.cells.length === width);
  const spaced = model.rows.some((row) => row.cells.slice(1).some((cell) => /^\s/.test(cell.raw)));
  if (model.rows.length < 2 || !uniform || width < 2 || spaced) return null;
  return unescapedRows(model, csv.unescape);
}

/** The pasted contents as rows of cell texts, or none when they are not a table of at least two cells. */
export function pastedGrid(text: string, html: string | null): string[][] | null {
  const plain = normalised(text);
  let rows: string[][] | null = null;
  if (plain.includes("\t")) rows = padRows(unescapedRows(tsv.parse(plain)!, tsv.unescape));
  else if (plain.includes("\n") && plain.includes(",")) rows = csvRows(plain);
  if (!rows && html && HTML_TABLE.test(html)) rows = htmlTableRows(html);
  if (!rows || rows.length * (rows[0]?.length ?? 0) < 2) return null;
  return rows;
}

/** Whether a paste that gives a grid should become a new pipe table rather than text. */
export function pasteIsTable(text: string, html: string | null): boolean {
  const plain = normalised(text);
  if (plain.includes("\t")) {
    const rows = tsv.parse(plain)!.rows;
    if (rows.some((row) => row.cells.length !== rows[0]!.cells.length)) return false;
    if (rows.every((row) => row.cells[0]!.raw === "")) return false;
  }
  if (html && HTML_TABLE.test(html)) {
    const body = parseHtml(html).body;
    for (const table of Array.from(body.querySelectorAll("table"))) table.remove();
    if ((body.textContent ?? "").trim() !== "") return false;
  }
  return true;
}

/** The text of a new pipe table holding the given cell texts. */
export function gfmTableText(rows: readonly (readonly string[])[]): string {
  const cells = rows.map((row) => row.map((cell) => GfmTableDialect.escape(cell.replace(/\r?\n/g, "<br>"), "")));
  return GfmTableDialect.serialize({ cells, aligns: [] }, "");
}
