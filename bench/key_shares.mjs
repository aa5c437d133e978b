// Where a typed key's time goes inside the page, by the editor's modules: the page built without minifying
// (so that its bundle keeps each module's name above its code), in Debian's chromium with the fake host,
// keys typed 60 ms apart into a note of one line, into a paragraph in the middle of a 5 MB note, into a
// pipe table's first body cell and into a CSV grid's (the cell editor a click opened), the
// page's main thread sampled every 50 µs. Each module's time is inclusive (its own work and the library
// calls it makes; a module called by another counts in both), per key. Shares only: the sampling slows the
// page, and chromium is not the program's engine.
// Run: node bench/key_shares.mjs [keys]; KEY_SHARES_CASES="pipe-table cell,CSV cell" picks cases,
// PIPE_ROWS=400 adds rows to the pipe table (2 by default), CSV_ROWS=8000 sets the CSV grid's (2000).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { pageBrowser } from "./page_browser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../web");
const { HOST, openDocument } = await import(path.join(web, "test-browser/harness.mjs"));
const KEYS = Number(process.argv[2] ?? 200);

const out = fs.mkdtempSync(path.join(os.tmpdir(), "key-shares-"));
execFileSync("node", [path.join(web, "build.mjs")], { cwd: web, stdio: "inherit",
  env: { ...process.env, MIRELPAD_PAGE_OUT: out, MIRELPAD_PAGE_PLAIN: "1" } });

/** For each script of the build, the modules by their first lines: esbuild writes "// src/<path>" above each. */
const modulesOf = new Map();
for (const file of fs.readdirSync(path.join(out, "assets")).filter((name) => name.endsWith(".js"))) {
  const starts = [];
  fs.readFileSync(path.join(out, "assets", file), "utf8").split("\n").forEach((line, i) => {
    const found = /^\/\/ (src\/\S+\.ts|node_modules\/\S+)$/.exec(line);
    if (found) starts.push([i, found[1].startsWith("src/") ? found[1].slice(4) : null]);
  });
  modulesOf.set(file, starts);
}
function moduleAt(url, line) {
  const starts = modulesOf.get(url.split("/").pop() ?? "");
  if (!starts) return null;
  let found = null;
  for (const [first, name] of starts) {
    if (first > line) break;
    found = name;
  }
  return found;
}

const md = (n) =>
  `## Section ${n}\n\nSome *emphasis*, a [link](https://example.org/${n}) and \`code\` in paragraph ${n}.\n\n- item one\n- item two\n\n`;
let big = "";
for (let n = 0; big.length < 5 * 1024 * 1024; n++) big += md(n);

const { browser, base, server, openPage, deliver } = await pageBrowser(out);

/** The per-key ms of the page's work, of the samples with no editor module on the stack, and of each module. */
async function shares({ text, cursorAt, cell, extra }) {
  const page = await openPage(browser, base, []);
  // The host as the program's shell introduces itself: writes are acknowledged.
  await deliver(page, HOST);
  // The note opens with the cursor where the keys go, as a note the editor had open before does.
  // The shell keeps the text it opened (textId), as the program's does: autosaves send the changes from it.
  const viewState = cell ? {} : { viewState: { anchor: cursorAt, head: cursorAt } };
  await openDocument(page, "d1", text, { ...viewState, textId: 1, ...extra });
  if (cell) {
    // A click into the grid's first body cell opens its cell editor, as a person's does.
    const cell = page.locator(".mp-view.is-active .cm-table tbody tr:not(.cm-table-spacer) td").first();
    await cell.waitFor();
    // A grid shown at once may be built again while the opened document settles; the click comes after that.
    await page.waitForTimeout(1500);
    await cell.click();
    await page.waitForSelector(".mp-view.is-active .cm-table .is-editing .cm-content");
  } else {
    await page.evaluate(() => document.querySelector(".mp-view.is-active .cm-content").focus());
  }
  await page.waitForTimeout(3000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 50 });
  await cdp.send("Profiler.start");
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(i % 10 === 9 ? "Backspace" : i % 6 === 5 ? "Space" : "x");
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(500);
  const { profile } = await cdp.send("Profiler.stop");
  await page.close();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const idle = new Set(["(idle)", "(program)", "(garbage collector)"]);
  const totals = new Map();
  let work = 0, library = 0;
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const leaf = byId.get(id);
    if (idle.has(leaf.callFrame.functionName) && leaf.callFrame.functionName !== "(garbage collector)") return;
    work += ms;
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const { url, lineNumber } = byId.get(at).callFrame;
      const name = url ? moduleAt(url, lineNumber) : null;
      if (name) seen.add(name);
    }
    if (seen.size === 0) library += ms;
    for (const name of seen) totals.set(name, (totals.get(name) ?? 0) + ms);
  });
  return { work: work / KEYS, library: library / KEYS,
    modules: [...totals].map(([name, ms]) => [name, ms / KEYS]).sort((a, b) => b[1] - a[1]) };
}

let table = "# Prices\n\nBefore the table.\n\n| Name | Qty | Note |\n| --- | ---: | --- |\n| apple | 3 | red |\n" +
  "| pear | 5 | green |\n";
for (let n = 0; n < Number(process.env.PIPE_ROWS ?? 0); n++) table += `| fruit ${n} | ${n} | colour ${n} |\n`;
table += "\nAfter the table.\n";
let grid = "id,name,city,amount\n";
for (let n = 0; n < Number(process.env.CSV_ROWS ?? 2000); n++)
  grid += `${n},"Person ${n}, Jr.",City ${n % 97},${n * 7 % 1000}\n`;
const cases = {
  "one-line note": { text: "one line\n", cursorAt: 8 },
  "5 MB middle": { text: big, cursorAt: big.indexOf("Some", big.length >> 1) + 10 },
  "pipe-table cell": { text: table, cell: true },
  "CSV cell": { text: grid, cell: true, extra: { path: "/home/u/grid.csv", mode: "table", fileType: "csv" } },
};
const wanted = process.env.KEY_SHARES_CASES?.split(",");
const results = {};
for (const [name, spec] of Object.entries(cases)) {
  if (!wanted || wanted.includes(name)) results[name] = await shares(spec);
}
await browser.close();
server.close();
fs.rmSync(out, { recursive: true, force: true });

const names = Object.keys(results);
const row = (label, values) => console.log(`| ${label} | ${values.map((v) => v.toFixed(2)).join(" | ")} |`);
console.log(`ms per key, ${KEYS} keys 60 ms apart, sampled every 50 µs`);
console.log(`| part | ${names.join(" | ")} |`);
console.log(`| --- | ${names.map(() => "---").join(" | ")} |`);
row("all the page's work for a key", names.map((n) => results[n].work));
row("no module of the editor on the stack", names.map((n) => results[n].library));
const modules = [...new Set(names.flatMap((n) => results[n].modules.slice(0, 25).map(([m]) => m)))];
for (const module of modules) {
  row(`\`web/src/${module}\``, names.map((n) => results[n].modules.find(([m]) => m === module)?.[1] ?? 0));
}
