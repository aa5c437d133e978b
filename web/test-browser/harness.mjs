// What the browser suites share: the built page (web/dist) served with the editor's CSP, Debian's chromium,
// and a fake host on the window.chrome.webview fallback that records every message the page sends and
// delivers the shell's messages as "message" events. runSuite prints "SUITE-RESULT <passed> <failed>" last.
import crypto from "node:crypto";
import fs from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../dist");
// As the shell does, the policy names the hash of each script the entry document holds in itself, and no
// other inline script runs.
function policy(page) {
  const hashes = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)]
    .map((found) => ` 'sha256-${crypto.createHash("sha256").update(found[1]).digest("base64")}'`).join("");
  return `default-src 'self'; script-src 'self'${hashes}; style-src 'self' 'unsafe-inline'; font-src 'self' data:; ` +
    "img-src 'self' data:";
}
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
  ".woff2": "font/woff2", ".woff": "font/woff", ".ttf": "font/ttf", ".svg": "image/svg+xml" };

export const FAKE_HOST = () => {
  const target = new EventTarget();
  window.__sent = [];
  window.chrome = {
    webview: {
      postMessage: (message) => {
        window.__sent.push(JSON.parse(JSON.stringify(message)));
        // The shell lets a request run that it still waits for, as every request of these suites is.
        if (message.type === "requestTaken") {
          setTimeout(() => window.__deliver({ type: "requestGo", reqId: message.reqId, run: true }), 0);
        }
      },
      addEventListener: (type, listener) => target.addEventListener(type, listener),
    },
  };
  window.__deliver = (message) => {
    const event = new Event("message");
    event.data = message;
    target.dispatchEvent(event);
  };
};

export const HOST = { type: "host", platform: "linux", version: "1.0.1", fileUrlBase: "mirelpadfile://localhost/",
  instance: null, locale: "en-US", updatedFrom: null, privacyNoticeSeen: "", writeAcks: true };

/** Serves the built page (or another build of it, in `root`) with the editor's policy. */
export function serve(root = dist) {
  const server = http.createServer(async (req, res) => {
    if (req.url === "/favicon.ico") return res.writeHead(204).end();
    const file = path.join(root, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(root)) return res.writeHead(403).end();
    try {
      const body = await fs.readFile(file.endsWith("/") ? file + "index.html" : file);
      res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": policy(file.endsWith(".html") || file.endsWith("/") ? body.toString() : "") });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export function check(condition, what) {
  if (!condition) throw new Error(what);
}

export function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(page, predicate, arg, what, timeout = 5000) {
  try {
    await page.waitForFunction(predicate, arg, { timeout, polling: 20 });
  } catch {
    throw new Error(`timed out waiting for ${what}`);
  }
}

export const sent = (page) => page.evaluate(() => window.__sent);
export const deliver = (page, message) => page.evaluate((m) => window.__deliver(m), message);
export const clearSent = (page) => page.evaluate(() => (window.__sent.length = 0));

export async function openPage(browser, base, errors) {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  await page.addInitScript(FAKE_HOST);
  await page.goto(base + "/index.html");
  await waitFor(page, () => window.__sent.length >= 2, null, "ready and palette");
  return page;
}

export async function openDocument(page, docId, text, extra = {}) {
  await deliver(page, { type: "open", docId, text, path: `/home/u/${docId}.md`, dir: "/home/u", mode: "markdown",
    fileType: "md", tooLarge: false, version: 1, ...extra });
  await deliver(page, { type: "show", docId });
  await waitFor(page, (id) => document.querySelector(`.mp-view[data-doc-id="${id}"].is-active .cm-content`), docId,
    `the view of ${docId}`);
}

/** Runs each test on a fresh page; a page error fails the test. */
export async function runSuite(tests) {
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  let browser;
  let passed = 0;
  let failed = 0;
  try {
    browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
      args });
    for (const [name, run] of Object.entries(tests)) {
      const errors = [];
      let page;
      try {
        page = await openPage(browser, base, errors);
        await run(page);
        if (errors.length) throw new Error(`page errors: ${errors.join(" | ")}`);
        passed++;
        console.log(`ok - ${name}`);
      } catch (error) {
        failed++;
        console.log(`not ok - ${name}: ${error.message}`);
      } finally {
        await page?.close();
      }
    }
  } catch (error) {
    failed++;
    console.log(`not ok - the browser could not start: ${error.message}`);
  } finally {
    await browser?.close();
    server.close();
  }
  console.log(`SUITE-RESULT ${passed} ${failed}`);
}
