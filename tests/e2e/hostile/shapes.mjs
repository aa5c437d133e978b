// The hostile shapes that tests/e2e/run-hostile-notes opens in the real editor and bench/hostile_tasks.mjs
// measures in the page: each a function of a size factor (1 is the size that once froze the page), with the mode
// it opens in. `mixes` draws pieces of all of them, and of ordinary notes, in an order a seed gives.
// Run as a program: node shapes.mjs <folder> <size> [seed [file names]] writes the named shapes (each when none is
// named) as <folder>/x<size>-<name>.<type>, the blanks of the name as dashes.

/** A small seeded generator (mulberry32), so that a mix can be made again from its printed seed. */
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (low, high) => low + Math.floor(next() * (high - low + 1)) };
}

const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const base64 = (length, r) => Array.from({ length }, (_, i) => BASE64[r ? r.int(0, 63) : (i * 7919) & 63]).join("");
const words = (length) => "lorem ipsum dolor sit amet ".repeat(Math.ceil(length / 27)).slice(0, length);
const pipeTable = (cols, rows) => {
  const row = (c) => "|" + Array.from({ length: cols }, (_, i) => ` ${c}${i} `).join("|") + "|\n";
  return row("h") + "|" + "---|".repeat(cols) + "\n" + Array.from({ length: rows }, (_, j) => row(`c${j}`)).join("");
};
const csvRows = (cols, rows, sep) =>
  Array.from({ length: rows }, (_, j) => Array.from({ length: cols }, (_, i) => `v${j}.${i}`).join(sep)).join("\n") +
  "\n";
/** Grapheme clusters of several code points each: a family joined by zero-width joiners, a toned hand, a flag. */
const EMOJI = "\u{1F469}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}\u{1F44D}\u{1F3FD}\u{1F1E9}\u{1F1EA}";
/** One cluster as long as asked: a letter under `length` combining marks. */
const combining = (length) => "e" + "\u0301\u0323".repeat(Math.ceil(length / 2)).slice(0, length);
const lines = (count, line) => Array.from({ length: count }, (_, i) => line(i)).join("");

/** The pieces a mix is drawn from, each a few KB to a few hundred KB. */
const PIECES = [
  (r) => "_*".repeat(r.int(1000, 5000)) + "\n",
  (r) => "*_".repeat(r.int(1000, 5000)) + "\n\n",
  (r) => "<!a ".repeat(r.int(1000, 3000)) + "\n",
  (r) => "`".repeat(r.int(1, 5)) + "x ".repeat(r.int(1000, 20000)) + "\n",
  (r) => "[".repeat(r.int(1000, 9000)) + "\n",
  (r) => "$a ".repeat(r.int(1000, 30000)) + "\n",
  (r) => ("[a](" + "x".repeat(r.int(100, 300))).repeat(r.int(100, 3000)) + "\n",
  (r) => "a" + " ".repeat(r.int(1000, 200000)) + "b\n",
  (r) => "www.x.com/" + ")".repeat(r.int(100, 90000)) + "\n",
  (r) => base64(r.int(10_000, 80_000), r) + "\n",
  (r) => pipeTable(r.int(2, 300), r.int(1, 40)) + "\n",
  (r) => "> ".repeat(r.int(1, 400)) + "quote\n",
  (r) => lines(r.int(1, 300), (i) => "  ".repeat(i % 40) + "- item\n") + "\n",
  (r) => lines(r.int(1, 2000), (i) => `# Heading ${i}\n\n`),
  (r) => lines(r.int(1, 2000), (i) => `[link ${i}](missing-${i}.md) `) + "\n",
  (r) => "שלום עולם ".repeat(r.int(1000, 20000)) + "\n",
  (r) => "Some *words* and **more** of them, with [a link](x) and `code`.\n".repeat(r.int(1, 200)) + "\n",
  (r) => "e" + "\u0301".repeat(r.int(1000, 60000)) + "\n",
  (r) => EMOJI.repeat(r.int(100, 5000)) + "\n",
  (r) => "- \n".repeat(r.int(100, 20000)) + "\n",
  (r) => lines(r.int(1, 5000), (i) => `[^${i}]\n`) + "\n",
  (r) => "<div>".repeat(r.int(10, 3000)) + "x\n" + "<div>\n".repeat(r.int(10, 3000)) + "\n",
  (r) => "x\n".repeat(r.int(1000, 100000)),
];

const mix = (seed) => (size) => {
  const r = random(seed * 7 + size);
  let text = "# Mix\n\n";
  for (let i = 0; i < 40 * size; i++) text += PIECES[r.int(0, PIECES.length - 1)](r);
  return text;
};

const md = { mode: "markdown", fileType: "md" };
const txt = { mode: "plain", fileType: "txt" };
const csv = { mode: "table", fileType: "csv" };
const tsv = { mode: "table", fileType: "tsv" };

/** Every shape, the mixes of `seed` among them. */
export function SHAPES(seed) {
  return [
    { name: "base64 line", ...txt, make: (k) => base64(300_000 * k) + "\n" },
    { name: "one-letter line", ...txt, make: (k) => "a".repeat(300_000 * k) + "\n" },
    { name: "prose line", ...txt, make: (k) => words(300_000 * k) + "\n" },
    { name: "note base64 line", ...md, make: (k) => "# Line\n\n" + base64(300_000 * k) + "\n" },
    { name: "note prose line", ...md, make: (k) => "# Line\n\n" + words(300_000 * k) + "\n" },
    { name: "note right-to-left line", ...md, make: (k) => "# Line\n\n" + "שלום עולם ".repeat(30_000 * k) + "\n" },
    { name: "emphasis marks", ...md, make: (k) => "# Marks\n\n" + lines(20, () => "_*".repeat(4999 * k) + "\n") },
    { name: "short emphasis paragraph", ...md,
      make: (k) => "# Marks\n\n" + "_*".repeat(1375 * k) + "\n" + "*_".repeat(2478 * k) + "\n" },
    { name: "line of emphases", ...md, make: (k) => "# Marks\n\n" + "*a* ".repeat(2000 * k) + "\n" },
    // A long line read among many short ones: the editor took it for one row high and drew it whole, and the
    // engine laid it out a character a row in a pane still without its size.
    { name: "long line over short lines", ...txt,
      make: (k) => "a".repeat(80_000 * k) + "\n" + "x\n".repeat(14_000 * k) },
    { name: "note long line over short lines", ...md,
      make: (k) => "www.x.com/" + ")".repeat(80_000 * k) + "\n" + "x\n".repeat(14_000 * k) },
    // The same line between short ones, which the editor meets as it scrolls there.
    { name: "long line amid short lines", ...txt,
      make: (k) => "x\n".repeat(14_000 * k) + "a".repeat(80_000 * k) + "\n" + "x\n".repeat(14_000 * k) },
    { name: "pipe table 2000 columns", ...md, make: (k) => "# Wide\n\n" + pipeTable(2000 * k, 200) },
    { name: "pipe table 120 columns", ...md, make: (k) => "# Wide\n\n" + pipeTable(120, 400 * k) },
    { name: "headings", ...md, make: (k) => lines(20_000 * k, (i) => `# Heading ${i}\n\nx\n\n`) },
    { name: "short blocks", ...md, make: (k) => lines(100_000 * k, (i) => (i % 2 ? "- a\n\n" : "a\n\n")) },
    { name: "missing links", ...md, make: (k) => lines(20_000 * k, (i) => `[link ${i}](missing-${i}.md)\n`) },
    { name: "nested quotes", ...md, make: (k) => lines(1000 * k, (i) => "> ".repeat((i % 1000) + 1) + "x\n") },
    { name: "nested lists", ...md, make: (k) => lines(2000 * k, (i) => "  ".repeat(i % 1000) + "- x\n") },
    { name: "csv row of fields", ...csv, make: (k) => "x,".repeat(150_000 * k) + "x\n" },
    // The grid takes files of up to 350000 characters (larger ones show as text): these stay within at eight times.
    { name: "csv long field", ...csv, make: (k) => "a,b\n" + base64(40_000 * k) + ",c\n" },
    { name: "csv 120 columns", ...csv, make: (k) => csvRows(120, 46 * k, ",") },
    { name: "tsv 120 columns", ...tsv, make: (k) => csvRows(120, 46 * k, "\t") },
    { name: "tsv long field", ...tsv, make: (k) => "a\tb\n" + base64(40_000 * k) + "\tc\n" },
    { name: "tsv quoted field", ...tsv, make: (k) => 'a\tb\n"' + 'x\t""\n'.repeat(10_000 * k) + '"\tc\n' },
    { name: "set-text line", ...txt, setText: true, sizes: [1, 2], make: (k) => "a".repeat(25_000_000 * k) },
    { name: "one-character lines", ...md, sizes: [1, 2], make: (k) => "# Lines\n\n" + "a\n".repeat(1_000_000 * k) },
    { name: "1.6 M lines", ...md, sizes: [1], make: () => "# Lines\n\n" + lines(1_600_000, (i) => `${i % 10}\n`) },
    // Found past the bounds only by the last slice of the look at its lines.
    { name: "deep line at the end", ...md, sizes: [1, 2],
      make: (k) => "# Lines\n\n" + lines(800_000 * k, (i) => `${i % 10}\n`) + "> ".repeat(40) + "x\n" },
    { name: "plain one-character lines", ...txt, sizes: [1, 2], make: (k) => "a\n".repeat(1_000_000 * k) },
    { name: "empty list items", ...md, make: (k) => "# List\n\n" + "- \n".repeat(100_000 * k) },
    { name: "footnote lines", ...md, make: (k) => "# Notes\n\n" + lines(50_000 * k, (i) => `[^${i}]\n`) },
    { name: "line of spaces", ...md, sizes: [1], make: () => "# Spaces\n\n" + " ".repeat(10_000_000) + "\n" },
    { name: "plain line of spaces", ...txt, sizes: [1], make: () => " ".repeat(10_000_000) + "\n" },
    { name: "combining marks line", ...md, make: (k) => "# Marks\n\n" + combining(200_000 * k) + "\n" },
    { name: "plain combining marks line", ...txt, make: (k) => combining(200_000 * k) + "\n" },
    { name: "emoji line", ...md, make: (k) => "# Emoji\n\n" + EMOJI.repeat(12_000 * k) + "\n" },
    { name: "plain emoji line", ...txt, make: (k) => EMOJI.repeat(12_000 * k) + "\n" },
    { name: "deep HTML", ...md,
      make: (k) =>
        "# Deep\n\n" + "<div>".repeat(20_000 * k) + "x" + "</div>".repeat(20_000 * k) +
        "\n\n" + lines(20_000 * k, () => "<div>\n") + "x\n" },
    // A paste (`make`) into the middle of a note of ordinary paragraphs (`into`), as a person pastes it.
    { name: "paste into a note", ...md, into: (k) => words(500_000 * k).replaceAll("amet ", "amet\n\n"),
      make: (k) =>
        lines(20_000 * k, (i) => (i % 50 === 0 ? `## Part ${i}\n\n` : `Line ${i} with *some* [words](x).\n`)) +
        base64(300_000) + "\n" },
    { name: `mix ${seed}`, ...md, make: mix(seed) },
    { name: `mix ${seed + 1}`, ...md, make: mix(seed + 1) },
  ];
}

/** Plain prose of the size of `text`, in lines of the usual length: the floor a shape is measured beside. */
export function proseLike(text, shape) {
  const line = shape.mode === "table" ? "lorem ipsum dolor sit amet\n"
    : "Lorem ipsum dolor sit amet, consectetur elit.\n";
  return line.repeat(Math.max(1, Math.round(text.length / line.length)));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [folder, size = "1", seed = "1", ...names] = process.argv.slice(2);
  const fs = await import("node:fs");
  for (const shape of SHAPES(Number(seed))) {
    const name = `x${size}-${shape.name.replaceAll(" ", "-")}.${shape.fileType}`;
    if (shape.setText || shape.into || (names.length > 0 && !names.includes(name))) continue;
    fs.writeFileSync(`${folder}/${name}`, shape.make(Number(size)));
  }
}
