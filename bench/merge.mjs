// The three-way merge of two 2 MB texts with scattered edits on both sides, against its 750 ms budget.
// Baseline measured in the same run: one character diff of mine against theirs with diff-match-patch.
// Run: node bench/merge.mjs (from the repository; uses web/node_modules).
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { goal } from "./goal.mjs";
import os from "node:os";
import fs from "node:fs/promises";

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const web = path.join(root, "web");
const require = createRequire(path.join(web, "package.json"));
const esbuild = require("esbuild");
const DiffMatchPatch = require("diff-match-patch");

const out = path.join(await fs.mkdtemp(path.join(os.tmpdir(), "mirelpad-bench-")), "merge.mjs");
await esbuild.build({
  entryPoints: [path.join(web, "src/document/merge.ts")],
  bundle: true,
  format: "esm",
  platform: "node",
  outfile: out,
  logLevel: "warning",
});
const { mergeThreeWay, MERGE_BUDGET_MS } = await import(pathToFileURL(out).href);

// About 2 MB of prose-like lines; every 50th line edited by mine, every 61st (offset) by theirs.
const words = ["river", "stone", "window", "paper", "light", "signal", "garden", "motor", "letter", "cloud"];
const base = [];
let size = 0;
for (let i = 0; size < 2_000_000; i++) {
  const line = `${i}: ` + Array.from({ length: 8 }, (_, k) => words[(i * 7 + k * 3) % words.length]).join(" ") + "\n";
  base.push(line);
  size += line.length;
}
const mine = base.map((line, i) => (i % 50 === 0 ? line.replace(":", ": mine edited") : line));
const theirs = base.map((line, i) => (i % 61 === 7 ? "theirs " + line : line));
const [b, m, t] = [base.join(""), mine.join(""), theirs.join("")];

function median(values) {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.floor(sorted.length / 2)];
}
function time(run, rounds) {
  const times = [];
  let result;
  for (let r = 0; r < rounds; r++) {
    const start = performance.now();
    result = run();
    times.push(performance.now() - start);
  }
  return { ms: median(times), result };
}

const merge = time(() => mergeThreeWay(b, m, t), 5);
const dmp = new DiffMatchPatch();
dmp.Diff_Timeout = 0;
const diff = time(() => dmp.diff_main(m, t, false), 5);

console.log(`texts: ${(b.length / 1e6).toFixed(2)} M characters, ${base.length} lines`);
console.log(
  `mergeThreeWay: ${merge.ms.toFixed(1)} ms (budget ${MERGE_BUDGET_MS} ms), conflicts ${merge.result.conflicts}`,
);
console.log(`baseline, one character diff of mine and theirs: ${diff.ms.toFixed(1)} ms`);
console.log(`ratio merge / baseline: ${(merge.ms / diff.ms).toFixed(2)}`);
goal("mergeThreeWay, ms (and no conflicts)", merge.result.conflicts === 0 ? merge.ms : NaN, MERGE_BUDGET_MS);
