// Reads a one-byte-per-pixel mask (0 where a pixel has the colour looked for) of the given width and
// offset from standard input and prints one line "x0 x1 y" per run of such pixels: split into lines of
// text by rows without any, and along each line by gaps of more than 6 columns; top to bottom, left to right.
const [width, left, top] = process.argv.slice(2).map(Number);
const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const mask = Buffer.concat(chunks);
const height = Math.floor(mask.length / width);
const rowHas = (y) => {
  for (let x = 0; x < width; x++) if (mask[y * width + x] === 0) return true;
  return false;
};
const out = [];
for (let y = 0; y < height; y++) {
  if (!rowHas(y)) continue;
  const bandTop = y;
  const columns = new Set();
  for (let gap = 0; y < height && gap <= 8; y++) {
    if (!rowHas(y)) {
      gap++;
      continue;
    }
    gap = 0;
    for (let x = 0; x < width; x++) if (mask[y * width + x] === 0) columns.add(x);
  }
  let start = -1;
  let last = -1;
  for (let x = 0; x <= width + 7; x++) {
    if (columns.has(x)) {
      if (start < 0) start = x;
      last = x;
    }
    else if (start >= 0 && x - last > 6) {
      out.push(`${start + left} ${last + left} ${bandTop + top}`);
      start = -1;
    }
  }
}
if (out.length) console.log(out.join("\n"));
