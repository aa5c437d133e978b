// Hostile documents in the editor page, in Debian's chromium with the fake host (web/dist must be built): for
// each shape of a generator, at one, two and eight times its size, the longest task the page runs from the
// shell's "open" (or an agent's "setText") until it has settled, beside the same size of plain prose in the same
// mode (the floor, measured in the same run). While a task runs nothing else on the page is answered: another
// tab, a key, a call of the shell. The goal is the ratio to the floor: a shape may cost a few times what its size
// in prose does, never seconds beyond it.
// Run: node bench/hostile_tasks.mjs [pattern of names] (SIZES=1,2,8 by default; SEED picks the random mixes;
// SHOWN=wordCount,lineNumbers turns those settings on).
import { goal } from "./goal.mjs";
import { pageBrowser } from "./page_browser.mjs";
import { SHAPES, proseLike } from "../tests/e2e/hostile/shapes.mjs";

const SIZES = (process.env.SIZES ?? "1,2,8").split(",").map(Number);
const SEED = Number(process.env.SEED ?? 1 + Math.floor(Math.random() * 1_000_000));
const filter = new RegExp(process.argv[2] ?? "");
// How many times the floor's longest task a shape's may take.
const MOST_OVER_FLOOR = 4;
// Tasks under this count as this (the engine reports none shorter), so a ratio never divides by nothing.
const SHORTEST_MS = 50;
const QUIET_MS = 1500;
const SHOWN = Object.fromEntries((process.env.SHOWN ?? "").split(",").filter(Boolean).map((name) => [name, true]));

const { browser, base, server, openPage, deliver } = await pageBrowser();

/** Waits until the page has run no long task for QUIET_MS (at most 60 s), then gives the longest task seen. */
async function settledLongest(page) {
  return page.evaluate(async ({ quiet, shortest }) => {
    const started = performance.now();
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const last = window.__tasks.at(-1);
      const lastEnd = last ? last.end : 0;
      if (performance.now() - lastEnd > quiet || performance.now() - started > 60_000) break;
    }
    return Math.max(shortest, ...window.__tasks.map((task) => task.duration));
  }, { quiet: QUIET_MS, shortest: SHORTEST_MS });
}

/** Puts the caret on the middle line of the note and pastes the text there, as the clipboard gives it. */
async function pasteInMiddle(page, into, text) {
  const middle = Math.ceil(into.split("\n").length / 2);
  await page.evaluate(async (line) => {
    window.__deliver({ type: "request", reqId: "r1", op: "setSelection", docId: "d1", args: { anchor: { line } } });
    while (!window.__sent.some((m) => m.reqId === "r1" && m.type !== "requestTaken")) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }, middle);
  await page.evaluate((t) => {
    const content = document.querySelector(".cm-content");
    content.focus();
    const data = new DataTransfer();
    data.setData("text/plain", t);
    content.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
  const length = await page.evaluate(async () => {
    window.__deliver({ type: "request", reqId: "r2", op: "read", docId: "d1", args: {} });
    for (;;) {
      const reply = window.__sent.find((m) => m.reqId === "r2" && m.type !== "requestTaken");
      if (reply) return JSON.stringify(reply).length;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  });
  if (length < into.length + text.length) throw new Error("the paste did not reach the note");
}

/** The longest task, in ms, from the open (or the agent's setText) of the text until the page has settled. */
async function longestTask(text, shape, size) {
  const page = await openPage(browser, base, []);
  await deliver(page, { type: "settings", zoom: 1, ...SHOWN });
  await page.evaluate(() => {
    window.__tasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__tasks.push({ duration: e.duration, end: e.startTime + e.duration });
    }).observe({ type: "longtask" });
  });
  const open = { type: "open", docId: "d1", path: `/home/u/hostile.${shape.fileType}`, dir: "/home/u", mode: shape.mode,
    fileType: shape.fileType, tooLarge: false, version: 1 };
  if (shape.into) {
    const into = shape.into(size);
    await deliver(page, { ...open, text: into });
    await deliver(page, { type: "show", docId: "d1" });
    await settledLongest(page);
    await page.evaluate(() => (window.__tasks.length = 0));
    await pasteInMiddle(page, into, text);
  } else if (shape.setText) {
    await deliver(page, { ...open, text: "Small text.\n" });
    await deliver(page, { type: "show", docId: "d1" });
    await page.evaluate(
      (t) => window.__deliver({ type: "request", reqId: "r1", op: "setText", docId: "d1", args: { text: t } }), text,
    );
  } else {
    await page.evaluate((m) => window.__deliver(m), { ...open, text });
    await deliver(page, { type: "show", docId: "d1" });
  }
  const longest = await settledLongest(page);
  await page.close();
  return longest;
}

console.log(`random mixes from seed ${SEED}`);
const rows = [];
let allMet = true;
for (const shape of SHAPES(SEED)) {
  if (!filter.test(shape.name)) continue;
  for (const size of shape.sizes ? shape.sizes.filter((s) => SIZES.includes(s)) : SIZES) {
    const text = shape.make(size);
    const floor = await longestTask(proseLike(text, shape), shape, size);
    const longest = await longestTask(text, shape, size);
    const row = `${shape.name} x${size} (${(text.length / 1e6).toFixed(2)} M chars, ${shape.mode}): longest task ` +
      `${longest.toFixed(0)} ms, plain prose of its size ${floor.toFixed(0)} ms, ratio ${(longest / floor).toFixed(2)}`;
    console.log(row);
    rows.push(row);
    allMet = goal(`${shape.name} x${size}, longest task over plain prose's (tasks under ${SHORTEST_MS} ms count as ` +
      `${SHORTEST_MS})`, longest / floor, MOST_OVER_FLOOR) && allMet;
  }
}
await browser.close();
server.close();
process.exitCode = allMet ? 0 : 1;
