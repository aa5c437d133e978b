// What the page benchmarks share: the built page (web/dist) served with the editor's policy, in Debian's
// chromium with the browser suites' fake host.
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../web");

/**
 * The page's server (of web/dist, or of another build of the page in `root`) and a headless browser;
 * `openPage` and `deliver` are the browser suites' own.
 */
export async function pageBrowser(root) {
  const { chromium } = createRequire(path.join(web, "package.json"))("playwright-core");
  const { serve, openPage, deliver } = await import(path.join(web, "test-browser/harness.mjs"));
  const server = await serve(root);
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
    args });
  return { browser, base, server, openPage, deliver };
}
