// Bundles the page into dist/: ES modules with code splitting (language modes load lazily), hashed asset
// names, and dist/index.html written from src/index.html with the hashed names of the link script, the first
// screen's script with the modules it starts and the chunks it preloads, the first screen's rules of the
// style sheet written in, the style sheet and the math style sheet that the page loads with its first
// formula. The entry document gets no inline script: the program's policy admits only the built-in scripts.
import * as esbuild from "esbuild";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { firstScreenSheet, OFF_SCREEN_MODULE, offScreenClasses, pageSheets } from "./first_screen_css.mjs";
import { editorViewWorkArounds } from "./editor_view_work_arounds.mjs";
import { RELEASE_NOTES_MODULE, releaseNotesModuleSource } from "./release_notes_files.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// bench/key_shares.mjs builds a copy elsewhere without minifying (MIRELPAD_PAGE_OUT, MIRELPAD_PAGE_PLAIN=1),
// so that a profile of the page names the editor's modules.
const dist = process.env.MIRELPAD_PAGE_OUT ? path.resolve(process.env.MIRELPAD_PAGE_OUT) : path.join(here, "dist");
const minify = process.env.MIRELPAD_PAGE_PLAIN !== "1";

await fs.rm(dist, { recursive: true, force: true });
// The bundle has no Intl.Segmenter (see `define` below): the page's own code must not count on one.
for (const file of await fs.readdir(path.join(here, "src"), { recursive: true })) {
  if (!file.endsWith(".ts")) continue;
  if ((await fs.readFile(path.join(here, "src", file), "utf8")).includes("Intl.Segmenter")) {
    throw new Error(`src/${file} uses Intl.Segmenter, which the bundle defines away`);
  }
}
// The classes no first screen's copy holds: the page takes no copy with them, and the first screen's sheet
// leaves their rules out (first_screen_css.mjs).
const offScreen = offScreenClasses(pageSheets(path.join(here, "src")));
const result = await esbuild.build({
  absWorkingDir: here,
  // The idle callbacks are a script of their own that runs first: the editor's modules look for them as they load.
  // KaTeX's styles are a sheet of their own, which the page loads with KaTeX (src/markdown/math.ts).
  entryPoints: { index: "src/main.ts", idle: "src/bridge/idle_callback.ts", katex: "katex/dist/katex.min.css" },
  bundle: true,
  splitting: true,
  format: "esm",
  target: "es2022",
  minify,
  outdir: path.join(dist, "assets"),
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  loader: { ".woff2": "file", ".woff": "file", ".ttf": "file", ".svg": "file" },
  metafile: true,
  legalComments: "none",
  // The editor's commands make a word segmenter as their module loads, only for the subword motions, which
  // the editor binds to no key: the engine loaded its word-break data for it in the documents' start (12 ms
  // before the first document could show). Without the segmenter the unused motions and it fall away.
  define: { "Intl.Segmenter": "undefined" },
  plugins: [
    {
      // The Markdown support gets the HTML language that loads on first need (src/markdown/html_language.ts);
      // every other import of the HTML support, that module's own among them, gets the real one.
      name: "lazy-html",
      setup(build) {
        build.onResolve({ filter: /^@codemirror\/lang-html$/ },
          (args) =>
            /[\\/]@codemirror[\\/]lang-markdown[\\/]/.test(args.importer)
              ? { path: path.join(here, "src/markdown/html_language.ts") } : undefined);
      },
    },
    {
      // A string table as one JSON text: the engine reads a JSON text many times faster than an object
      // literal of a thousand members. Both tables load with the first script; the page reads a table
      // only once it wants a text of its language (src/state/language.ts).
      name: "string-tables",
      setup(build) {
        build.onLoad({ filter: /[\\/]src[\\/]i18n[\\/][^\\/]+\.json$/ }, async (args) => {
          const table = JSON.parse(await fs.readFile(args.path, "utf8"));
          return { contents: `export default ${JSON.stringify(JSON.stringify(table))};`, loader: "js" };
        });
      },
    },
    {
      name: "off-screen-classes",
      setup(build) {
        build.onResolve({ filter: /^mirelpad:off-screen-classes$/ },
          () => ({ path: OFF_SCREEN_MODULE, namespace: "off-screen" }));
        build.onLoad({ filter: /.*/, namespace: "off-screen" },
          () => ({ contents: `export default ${JSON.stringify(offScreen)};`, loader: "js" }));
      },
    },
    {
      // The editor library's work-arounds (editor_view_work_arounds.mjs).
      name: "editor-view-work-arounds",
      setup(build) {
        build.onLoad({ filter: /[\\/]@codemirror[\\/]view[\\/]dist[\\/]index\.js$/ }, async (args) => ({
          contents: editorViewWorkArounds(await fs.readFile(args.path, "utf8"), args.path),
          loader: "js",
        }));
      },
    },
    {
      name: "release-notes",
      setup(build) {
        build.onResolve({ filter: /^mirelpad:release-notes$/ },
          () => ({ path: RELEASE_NOTES_MODULE, namespace: "release-notes" }));
        build.onLoad({ filter: /.*/, namespace: "release-notes" },
          () => ({ contents: releaseNotesModuleSource(), loader: "js" }));
      },
    },
  ],
  logLevel: "warning",
});

const outputs = Object.entries(result.metafile.outputs);
const entry = outputs.find(([, out]) => out.entryPoint === "src/main.ts");
if (!entry) throw new Error("the main script was not built");
const [script, { cssBundle }] = entry;
const idle = outputs.find(([, out]) => out.entryPoint === "src/bridge/idle_callback.ts");
if (!idle) throw new Error("the idle callbacks were not built");
const mathStyle = outputs.find(([, out]) => out.entryPoint?.endsWith("katex/dist/katex.min.css"));
if (!mathStyle) throw new Error("the math style sheet was not built");
const relative = (file) => "./" + path.relative(dist, path.join(here, file)).split(path.sep).join("/");

// The chunks the main script imports statically load at once, so they are preloaded with it.
const staticImports = (out) =>
  out.imports.filter((item) => item.kind === "import-statement" && !item.external).map((item) => item.path);
const mainChunks = staticImports(entry[1]);
// The documents' script runs only after the chrome's first frame, but the note's text waits for it: it is
// preloaded with the chunks it needs as well, so that they are fetched (and may be parsed) while the chrome
// starts, and the import after that frame has little left to wait for.
const documentsEntry = outputs.find(([, out]) => out.entryPoint === "src/documents_main.ts");
if (!documentsEntry) throw new Error("the documents' script was not built");
const documentsChunks = [];
for (const pending = [documentsEntry[0]]; pending.length > 0;) {
  const file = pending.shift();
  if (file === script || mainChunks.includes(file) || documentsChunks.includes(file)) continue;
  documentsChunks.push(file);
  pending.push(...staticImports(result.metafile.outputs[file]));
}

// The link script connects to the shell while the main script loads (src/bridge/first_link.ts): a classic
// script of its own, run as the entry document is read, before the modules are parsed. So is the first
// screen's (src/bridge/first_screen.ts), which paints the copy the shell puts into the body's data element
// and then starts the modules.
const linked = await esbuild.build({
  absWorkingDir: here,
  entryPoints: { link: "src/link_main.ts", first_screen: "src/first_screen_main.ts" },
  bundle: true,
  format: "iife",
  target: "es2022",
  minify,
  outdir: path.join(dist, "assets"),
  entryNames: "[name]-[hash]",
  metafile: true,
  legalComments: "none",
  logLevel: "warning",
});
const classicScript = (entry) => {
  const [file] = Object.entries(linked.metafile.outputs).find(([, out]) => out.entryPoint === entry) ?? [];
  if (!file) throw new Error(`${entry} was not built`);
  return `<script src="${relative(file)}"></script>\n`;
};
// The link script stands in the entry document itself: it runs as the head is read, so that the keys are
// held and the shell hears "ready" at once, and the reading of the document (and the first screen the shell
// writes into it) never waits for a fetch, which would go through the shell's busy main thread at this
// point. Its hash is in the page's script policy (native/tools/asset_pack.cpp).
const linkScript = await (async () => {
  const tag = classicScript("src/link_main.ts");
  const file = path.join(dist, tag.match(/src="([^"]+)"/)[1]);
  const source = (await fs.readFile(file, "utf8")).trimEnd();
  await fs.rm(file);
  if (/<\/script|<!--/i.test(source)) throw new Error("the link script cannot stand in the entry document");
  return `<script>${source}</script>\n`;
})();
let html = await fs.readFile(path.join(here, "src/index.html"), "utf8");
html = html.replace('<script src="./assets/link.js"></script>\n', linkScript);
if (!html.includes(linkScript)) throw new Error("src/index.html names no link script");
// The shell fills the data element with the first screen's copy when it has one that fits this start; it
// must stay as written here, empty, for the shell to find it. The first screen's script starts the modules
// (the idle callbacks first) and their preloads, after the copy's frame when it painted one
// (src/bridge/page_modules.ts): module script elements and preloads in the document would have run and been
// read before that frame.
// The shell writes the copy's layer in after the root element, as markup the parser builds before any
// script runs (native/app/shell/first_screen_markup.hpp); the inline script after it scrolls the copy's
// scrollers as they were, before the first frame. Its hash is in the page's script policy (asset_pack).
const moduleList = [idle[0], script].map(relative).join(" ");
const preloadList = [...mainChunks, ...documentsChunks].map(relative).join(" ");
const scrollScript = "for (const e of document.querySelectorAll('.mp-first-screen [data-mp-scroll-top], "
  + ".mp-first-screen [data-mp-scroll-left]')) { e.scrollTop = Number(e.dataset.mpScrollTop || 0); "
  + "e.scrollLeft = Number(e.dataset.mpScrollLeft || 0); }";
html = html.replace('<div id="app"></div>\n',
  `<div id="app"></div>\n<script>${scrollScript}</script>\n<script type="application/json" id="mp-first-screen"></script>\n${
    classicScript("src/first_screen_main.ts").replace("<script ",
      `<script async data-modules="${moduleList}" data-preloads="${preloadList}" `)
  }`);
if (!html.includes(moduleList)) throw new Error("src/index.html has no data element for the first screen");
// The first screen's copy draws with the rules of the page's sheet that its elements can match, written
// into the entry document; the whole sheet loads beside it for a media no screen has, so that it neither
// holds up the copy's frame nor is styled against in it: the first screen's script makes it apply after
// that frame, and the modules wait for it (src/bridge/page_modules.ts).
if (!cssBundle) throw new Error("the page's style sheet was not built");
const firstSheet = firstScreenSheet(await fs.readFile(path.join(here, cssBundle), "utf8"), new Set(offScreen));
// Addresses in the sheet would be read from the entry document's folder, not the sheet's; a closing tag
// would end the element.
if (/url\s*\(\s*(?!["']?data:)|<\/style/i.test(firstSheet)) throw new Error("the first screen's sheet names a file");
const sheetLink = '<link rel="stylesheet" crossorigin href="./assets/index.css">\n';
if (!html.includes(sheetLink)) throw new Error("src/index.html names no style sheet");
// The preload asks for the whole sheet at once, at the priority of a sheet that applies.
const preload = sheetLink.replace('rel="stylesheet"', 'rel="preload" as="style"');
html = html.replace(sheetLink,
  `<style id="mp-first-style">${firstSheet}</style>\n${preload}${
    sheetLink.replace('href="./assets/index.css"', `href="./assets/index.css" media="not all" id="mp-page-style"`)
  }`.replaceAll('href="./assets/index.css"', `href="${relative(cssBundle)}"`));
html = html.replace("</title>\n", `</title>\n<meta name="mirelpad-math-style" content="${relative(mathStyle[0])}">\n`);
await fs.writeFile(path.join(dist, "index.html"), html);
