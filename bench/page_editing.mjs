// Editor page benchmark in Debian's chromium with the fake host (web/dist must be built). Figures:
// keystroke-to-paint latency in a 5 MB Markdown document (one key every 100 ms), and the time from the
// shell's "open" until a 5 MB Markdown and a 50 MB text document show. Baseline, measured in the same run:
// a bare CodeMirror page with the same Markdown language, built here into a temporary folder. Typing with
// spell checking is measured with a fake service that marks two words of every line at once, against the
// page with it turned off.
// Run: node bench/page_editing.mjs
import fs from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import os from "node:os";
import { fileURLToPath } from "node:url";
import { goal } from "./goal.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../web");
const { chromium } = createRequire(path.join(web, "package.json"))("playwright-core");
const dist = path.join(web, "dist");
const KEYS = 200;
/** The pause between keys, as a fast typist leaves: without one, keys queue up and the figures are the queue's. */
const KEY_GAP_MS = 100;

const bare = await fs.mkdtemp(path.join(os.tmpdir(), "mirelpad-bench-"));
const { build } = createRequire(path.join(web, "package.json"))("esbuild");
await fs.writeFile(path.join(bare, "main.js"), `
import { EditorState } from "@codemirror/state";
import { EditorView, keymap, drawSelection } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { syntaxHighlighting, defaultHighlightStyle } from "@codemirror/language";
window.__open = (text, isMarkdown) => new EditorView({ parent: document.getElementById("app"), state: EditorState.create({ doc: text,
  extensions: [history(), drawSelection(), isMarkdown ? markdown({ base: markdownLanguage }) : [], syntaxHighlighting(defaultHighlightStyle),
    keymap.of([...defaultKeymap, ...historyKeymap]), EditorView.lineWrapping] }) });
`);
await build({ entryPoints: [path.join(bare, "main.js")], bundle: true, format: "esm", minify: true,
  outfile: path.join(bare, "bare.js"), nodePaths: [path.join(web, "node_modules")], logLevel: "warning" });
await fs.writeFile(path.join(bare, "bare.html"),
  '<!doctype html><meta charset="utf-8"><style>body{margin:0}#app{height:100vh}#app .cm-editor{height:100%}</style><div id="app"></div><script type="module" src="bare.js"></script>');

const server = http.createServer(async (req, res) => {
  const name = new URL(req.url, "http://x").pathname;
  const file = name.startsWith("/bare.") ? path.join(bare, name) : path.join(dist, name);
  try {
    const body = await fs.readFile(file);
    const type = file.endsWith(".html") ? "text/html"
      : file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "application/octet-stream";
    res.writeHead(200, { "Content-Type": type }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const base = `${origin}/index.html`;

function markdown(bytes) {
  const para = "Some *emphasis*, `code`, a [link](https://example.invalid) and plain words to fill the line.\n";
  const block = `## Section\n\n${para.repeat(6)}\n- item one\n- item two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n`;
  return block.repeat(Math.ceil(bytes / block.length)).slice(0, bytes);
}

function plain(bytes) {
  const line = "2026-12-18 14:00:00 INFO a log line of plain text with some words in it\n";
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
  args });

/** The shell stand-in marks these words wherever the page sends them for checking. */
const MARKED = /\b(plain|fill)\b/g;

async function freshPage(spell = "unanswered") {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.addInitScript(({ spell, marked }) => {
    const target = new EventTarget();
    window.__sent = [];
    window.__deliver = (m) => {
      const e = new Event("message");
      e.data = m;
      target.dispatchEvent(e);
    };
    const answer = (m) => {
      const pattern = new RegExp(marked, "g");
      const results = m.chunks.map((c) => ({ id: c.id,
        errors: [...c.text.matchAll(pattern)].map((w) => ({ start: w.index, length: w[0].length })) })
      );
      setTimeout(() => window.__deliver({ type: "spellResult", reqId: m.reqId, results }), 1);
    };
    const post = (m) => {
      window.__sent.push(m.type);
      if (m.type === "spell" && spell === "marked") answer(m);
    };
    window.chrome = { webview: { postMessage: post, addEventListener: (t, l) => target.addEventListener(t, l) } };
  }, { spell, marked: MARKED.source });
  await page.goto(base);
  await page.waitForFunction(() => window.__sent.length >= 2);
  await page.evaluate(() =>
    window.__deliver({ type: "host", platform: "linux", version: "1", fileUrlBase: "mirelpadfile://localhost/",
      writeAcks: true })
  );
  if (spell === "off") await page.evaluate(() => window.__deliver({ type: "settings", spellcheck: false }));
  return page;
}

async function barePage() {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(`${origin}/bare.html`);
  await page.waitForFunction(() => typeof window.__open === "function");
  return page;
}

/** Time from delivering "open" and "show" (or building the bare view) until the text shows and is painted. */
async function openTime(text, fileType, mode, bare = false) {
  const page = bare ? await barePage() : await freshPage();
  const ms = await page.evaluate(({ text, fileType, mode, bare }) => new Promise((resolve) => {
    const t0 = performance.now();
    if (bare) window.__open(text, mode === "markdown");
    else {
      window.__deliver({ type: "open", docId: "t1", text, path: `/tmp/doc.${fileType}`, dir: "/tmp", mode, fileType,
        tooLarge: false, version: 1 });
      window.__deliver({ type: "show", docId: "t1" });
    }
    requestAnimationFrame(() =>
      setTimeout(() => {
        const shown = document.querySelector(bare ? ".cm-line" : ".mp-view.is-active .cm-line") !== null;
        resolve(shown ? performance.now() - t0 : NaN);
      }, 0)
    );
  }), { text, fileType, mode, bare });
  await page.close();
  return ms;
}

/** Keystroke-to-paint: key down until the frame after the editor changed. */
async function typingLatency(text, bare = false, spell = "unanswered") {
  const page = bare ? await barePage() : await freshPage(spell);
  await page.evaluate(({ text, bare }) => {
    if (bare) return void window.__open(text, true);
    window.__deliver({ type: "open", docId: "t1", text, path: "/tmp/doc.md", dir: "/tmp", mode: "markdown",
      fileType: "md", tooLarge: false, version: 1 });
    window.__deliver({ type: "show", docId: "t1" });
  }, { text, bare });
  const scope = bare ? "" : ".mp-view.is-active ";
  await page.waitForSelector(`${scope}.cm-content`);
  await page.click(`${scope}.cm-line >> nth=2`);
  if (spell === "marked") await page.waitForSelector(`${scope}.cm-spell`);
  await page.evaluate(() => {
    window.__latencies = [];
    window.addEventListener("keydown", (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__latencies.push(performance.now() - start), 0));
    }, true);
  });
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(i % 10 === 9 ? "Backspace" : "x");
    await page.waitForTimeout(KEY_GAP_MS);
  }
  await page.waitForTimeout(400);
  const latencies = await page.evaluate(() => window.__latencies);
  await page.close();
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  return { median: at(0.5), p95: at(0.95) };
}

const big = markdown(5 * 1024 * 1024);
const huge = plain(50 * 1024 * 1024);
const f = (n) => n.toFixed(1);

const bareKeys = await typingLatency(big, true);
const pageKeys = await typingLatency(big);
console.log(
  `keystroke-to-paint, 5 MB Markdown, bare CodeMirror: median ${f(bareKeys.median)} ms, p95 ${f(bareKeys.p95)} ms`,
);
console.log(
  `keystroke-to-paint, 5 MB Markdown, editor page:     median ${f(pageKeys.median)} ms, p95 ${f(pageKeys.p95)} ms`,
);
goal("keystroke-to-paint p95, 5 MB Markdown, editor page, ms", pageKeys.p95, 16);
console.log(
  `ratio page / bare: median ${f(pageKeys.median / bareKeys.median)}x, p95 ${f(pageKeys.p95 / bareKeys.p95)}x`,
);

const spellOff = await typingLatency(big, false, "off");
const spellOn = await typingLatency(big, false, "marked");
console.log(
  `keystroke-to-paint, 5 MB Markdown, spell checking off:          median ${f(spellOff.median)} ms, p95 ${
    f(spellOff.p95)
  } ms`,
);
console.log(
  `keystroke-to-paint, 5 MB Markdown, spell checking on, marked:   median ${f(spellOn.median)} ms, p95 ${
    f(spellOn.p95)
  } ms`,
);
goal("keystroke-to-paint p95, 5 MB Markdown, spell checking on, ms", spellOn.p95, 16);
console.log(
  `ratio spell on / off: median ${f(spellOn.median / spellOff.median)}x, p95 ${f(spellOn.p95 / spellOff.p95)}x`,
);

for (const [label, text, fileType, mode] of [["5 MB Markdown", big, "md", "markdown"], ["50 MB text", huge, "txt",
  "plain"]]) {
  const bareOpen = await openTime(text, fileType, mode, true);
  const pageOpen = await openTime(text, fileType, mode);
  console.log(
    `open until shown, ${label}: editor page ${f(pageOpen)} ms, bare CodeMirror ${f(bareOpen)} ms, ratio ${
      f(pageOpen / bareOpen)
    }x`,
  );
}

await browser.close();
server.close();
await fs.rm(bare, { recursive: true, force: true });
