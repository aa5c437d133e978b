// Deep notes in the editor page, in Debian's chromium with the fake host (web/dist must be built): the
// longest task the page runs from the shell's "open" of a note nested far past what the live preview
// renders in time until it has settled, in markdown mode, against the same note in plain mode, which does
// no Markdown work at all (the floor, measured in the same run). While a task runs, nothing else on the
// page is answered: another tab, a call of the shell.
// Run: node bench/deep_notes.mjs
import { goal } from "./goal.mjs";
import { pageBrowser } from "./page_browser.mjs";

const notes = {
  "quotes on one line, 100000 levels": "> ".repeat(100_000) + "x\n",
  "quotes on one line, a million levels": "> ".repeat(1_000_000) + "x\n",
  "lists on one line, 10000 levels": "- ".repeat(10_000) + "x\n",
  "lists on one line, a million levels": "- ".repeat(1_000_000) + "x\n",
  "quotes across lines, 1000 levels": Array.from({ length: 1000 }, (_, i) => "> ".repeat(i + 1) + "x\n").join(""),
  "lists across lines, 1000 levels": Array.from({ length: 1000 }, (_, i) => "  ".repeat(i) + "- x\n").join(""),
};
const SETTLE_MS = 3000;

const { browser, base, server, openPage, deliver } = await pageBrowser();

/** The longest task, in ms, from the open of the text in the mode until the page has settled. */
async function longestTask(text, mode) {
  const page = await openPage(browser, base, []);
  await page.evaluate(() => {
    window.__tasks = [];
    new PerformanceObserver((list) => window.__tasks.push(...list.getEntries().map((e) => e.duration)))
      .observe({ type: "longtask" });
  });
  await deliver(page, { type: "open", docId: "d1", text, path: "/home/u/deep.md", dir: "/home/u", mode, fileType: "md",
    tooLarge: false, version: 1 });
  await deliver(page, { type: "show", docId: "d1" });
  await page.evaluate((ms) => new Promise((resolve) => setTimeout(resolve, ms)), SETTLE_MS);
  const longest = await page.evaluate(() => Math.max(50, ...window.__tasks));
  await page.close();
  return longest;
}

let allMet = true;
for (const [name, text] of Object.entries(notes)) {
  const plain = await longestTask(text, "plain");
  const markdown = await longestTask(text, "markdown");
  console.log(`${name}: longest task, plain mode ${plain.toFixed(0)} ms, markdown mode ${markdown.toFixed(0)} ms`);
  allMet = goal(`${name}, longest task in markdown mode over plain mode (tasks under 50 ms count as 50)`,
    markdown / plain, 1.5) && allMet;
}
await browser.close();
server.close();
process.exitCode = allMet ? 0 : 1;
