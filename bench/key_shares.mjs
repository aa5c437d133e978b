// Where a typed key's time goes inside the page, by the editor's modules: the page built without minifying
// (so that its bundle keeps each module's name above its code), in Debian's chromium with the fake host,
// keys typed 60 ms apart into a note of one line, into a paragraph in the middle of a 5 MB note, into a
// pipe table's first body cell and into a CSV grid's (the cell editor a click opened), the
// page's main thread sampled every 50 µs. Each module's time is inclusive (its own work and the library
// calls it makes; a module called by another counts in both), per key, once for all the page's work and
// once for the key's own frame alone (from the key's event until the frame after it has painted: what the
// outside meter waits for). The one-line and 5 MB cases are also typed into the Markdown floor, a bare
// CodeMirror view with the same Markdown language (bench/key_latency/shares_floor.ts), in the same run.
// Shares only: the sampling slows the page, and chromium is not the program's engine.
// Run: node bench/key_shares.mjs [keys]; KEY_SHARES_CASES="pipe-table cell,CSV cell" picks cases,
// PIPE_ROWS=400 adds rows to the pipe table (2 by default), CSV_ROWS=8000 sets the CSV grid's (2000);
// KEY_SHARES_TOP=20 also lists the 20 functions (of the editor's modules and the libraries') that take most
// of the keys' frames; KEY_SHARES_KEEP=<folder> keeps each case's profile there (<case>.cpuprofile, with
// <case>.frames.json: each key's event and painted times in the profile's clock, µs).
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
execFileSync(path.join(web, "node_modules/.bin/esbuild"), [path.join(here, "key_latency/shares_floor.ts"), "--bundle",
  "--format=esm", "--log-level=warning", `--outfile=${path.join(out, "assets/floor.js")}`],
  { cwd: web, stdio: "inherit", env: { ...process.env, NODE_PATH: path.join(web, "node_modules") } });
fs.writeFileSync(path.join(out, "floor.html"),
  '<!doctype html><meta charset="utf-8"><script type="module" src="assets/floor.js"></script>');

/** For each script of the build, the modules by their first lines: esbuild writes "// src/<path>" above each. */
const modulesOf = new Map();
for (const file of fs.readdirSync(path.join(out, "assets")).filter((name) => name.endsWith(".js"))) {
  const starts = [];
  fs.readFileSync(path.join(out, "assets", file), "utf8").split("\n").forEach((line, i) => {
    const found = /^\/\/ (src\/\S+\.ts|node_modules\/\S+)$/.exec(line);
    if (found) starts.push([i, found[1]]);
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

/** With KEY_SHARES_KEEP, writes a case's profile and its keys' frames into that folder. */
function keep(name, profile, frames) {
  const folder = process.env.KEY_SHARES_KEEP;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  const file = name.replace(/[^A-Za-z0-9]+/g, "-");
  fs.writeFileSync(path.join(folder, `${file}.cpuprofile`), JSON.stringify(profile));
  fs.writeFileSync(path.join(folder, `${file}.frames.json`), JSON.stringify(frames));
}

/** Notes each key's event time and the time its frame had painted: a frame callback at the key, then a timer. */
function noteKeyFrames() {
  window.__keyFrames = [];
  addEventListener("keydown", (event) => {
    const frame = [event.timeStamp, Infinity];
    window.__keyFrames.push(frame);
    requestAnimationFrame(() => setTimeout(() => frame[1] = performance.now(), 0));
  }, true);
}

/** Spins under a name of its own, for the profile's clock to be set against the page's. */
function clockMark() {
  function mpSharesClockMark() {
    const start = performance.now();
    while (performance.now() - start < 20);
    return start;
  }
  return mpSharesClockMark();
}

/** The page's ms a profile's sample began at: from the first sample inside the clock mark. */
function sampleTimes(profile, byId, parent, markAt) {
  const times = [];
  let at = profile.startTime;
  profile.samples.forEach((_, i) => times.push(at += profile.timeDeltas[i]));
  const marked = profile.samples.findIndex((id) => {
    for (let node = id; node !== undefined; node = parent.get(node))
      if (byId.get(node).callFrame.functionName === "mpSharesClockMark") return true;
    return false;
  });
  if (marked < 0) throw new Error("the profile holds no sample of the clock mark");
  const offset = times[marked] - markAt * 1000;
  return times.map((t) => (t - offset) / 1000);
}

/** Per key, for the whole run and for the keys' own frames: the page's work, no editor module, each module. */
async function shares(name, { text, cursorAt, cell, extra, floor }) {
  if (floor) return profiled(await openFloor(text, cursorAt), name);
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
  return profiled(page, name);
}

async function openFloor(text, cursorAt) {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  await page.goto(base + "/floor.html");
  await page.evaluate(([t, at]) => window.mountFloor(t, at), [text, cursorAt]);
  return page;
}

async function profiled(page, name) {
  await page.waitForTimeout(3000);
  await page.evaluate(noteKeyFrames);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 50 });
  await cdp.send("Profiler.start");
  const markAt = await page.evaluate(clockMark);
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(i % 10 === 9 ? "Backspace" : i % 6 === 5 ? "Space" : "x");
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(500);
  const { profile } = await cdp.send("Profiler.stop");
  const frames = await page.evaluate(() => window.__keyFrames);
  await page.close();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const times = sampleTimes(profile, byId, parent, markAt);
  keep(name, profile, frames.map((frame) => frame.map((t) =>
    t * 1000 + (times[0] * -1000 + profile.startTime +
      profile.timeDeltas[0])
  )));
  const idle = new Set(["(idle)", "(program)", "(garbage collector)"]);
  const sums = () => ({ work: 0, library: 0, totals: new Map(), functions: new Map() });
  const all = sums(), frame = sums();
  let key = 0;
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const leaf = byId.get(id);
    if (idle.has(leaf.callFrame.functionName) && leaf.callFrame.functionName !== "(garbage collector)") return;
    const seen = new Set(), functions = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const { url, lineNumber, functionName } = byId.get(at).callFrame;
      const module = url ? moduleAt(url, lineNumber) : null;
      const name = module?.startsWith("src/") ? module.slice(4) : null;
      if (name) seen.add(name);
      if (module) functions.add(`${module.replace(/^src\//, "")} ${functionName || "(anonymous)"}:${lineNumber}`);
    }
    while (key < frames.length && frames[key][1] < times[i]) key++;
    const inFrame = key < frames.length && frames[key][0] <= times[i];
    for (const sum of inFrame ? [all, frame] : [all]) {
      sum.work += ms;
      if (seen.size === 0) sum.library += ms;
      for (const name of seen) sum.totals.set(name, (sum.totals.get(name) ?? 0) + ms);
      for (const name of functions) sum.functions.set(name, (sum.functions.get(name) ?? 0) + ms);
    }
  });
  if (frames.length !== KEYS) throw new Error(`${frames.length} key frames noted for ${KEYS} keys`);
  const byShare = (totals) => [...totals].map(([name, ms]) => [name, ms / KEYS]).sort((a, b) => b[1] - a[1]);
  const perKey = ({ work, library, totals, functions }) => ({ work: work / KEYS, library: library / KEYS,
    modules: byShare(totals), functions: byShare(functions) });
  return { all: perKey(all), frame: perKey(frame) };
}

let table = "# Prices\n\nBefore the table.\n\n| Name | Qty | Note |\n| --- | ---: | --- |\n| apple | 3 | red |\n" +
  "| pear | 5 | green |\n";
for (let n = 0; n < Number(process.env.PIPE_ROWS ?? 0); n++) table += `| fruit ${n} | ${n} | colour ${n} |\n`;
table += "\nAfter the table.\n";
let grid = "id,name,city,amount\n";
for (let n = 0; n < Number(process.env.CSV_ROWS ?? 2000); n++)
  grid += `${n},"Person ${n}, Jr.",City ${n % 97},${n * 7 % 1000}\n`;
const oneLine = { text: "one line\n", cursorAt: 8 };
const middle = { text: big, cursorAt: big.indexOf("Some", big.length >> 1) + 10 };
const cases = {
  "one-line note": oneLine,
  "Markdown floor: one line": { ...oneLine, floor: true },
  "5 MB middle": middle,
  "Markdown floor: 5 MB middle": { ...middle, floor: true },
  "pipe-table cell": { text: table, cell: true },
  "CSV cell": { text: grid, cell: true, extra: { path: "/home/u/grid.csv", mode: "table", fileType: "csv" } },
};
const wanted = process.env.KEY_SHARES_CASES?.split(",");
const results = {};
for (const [name, spec] of Object.entries(cases)) {
  if (!wanted || wanted.includes(name)) results[name] = await shares(name, spec);
}
await browser.close();
server.close();
fs.rmSync(out, { recursive: true, force: true });

const names = Object.keys(results);
const row = (label, values) => console.log(`| ${label} | ${values.map((v) => v.toFixed(2)).join(" | ")} |`);
for (const [part, title] of [["frame", "in the key's own frame"], ["all", "all the page's work"]]) {
  console.log(`\n${title}: ms per key, ${KEYS} keys 60 ms apart, sampled every 50 µs`);
  console.log(`| part | ${names.join(" | ")} |`);
  console.log(`| --- | ${names.map(() => "---").join(" | ")} |`);
  const of = (n) => results[n][part];
  row("all the page's work for a key", names.map((n) => of(n).work));
  row("no module of the editor on the stack", names.map((n) => of(n).library));
  const modules = [...new Set(names.flatMap((n) => of(n).modules.slice(0, 25).map(([m]) => m)))];
  for (const module of modules)
    row(`\`web/src/${module}\``, names.map((n) => of(n).modules.find(([m]) => m === module)?.[1] ?? 0));
}
const top = Number(process.env.KEY_SHARES_TOP ?? 0);
for (const name of top > 0 ? names : []) {
  console.log(`\n${name}: the functions in the keys' frames, inclusive ms per key`);
  for (const [fn, ms] of results[name].frame.functions.slice(0, top)) console.log(`${ms.toFixed(3)} ${fn}`);
}
