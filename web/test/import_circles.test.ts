// The page's modules must not import each other in a circle: a module imported from both sides of one runs
// before its own imports are ready, and a circle ties two concerns together so neither can move alone. This
// walks every import, export-from and dynamic import of web/src, type-only ones too, and names each circle.
// The folders stand in floors, each importing only from those below it, so no two folders import each other
// either, not even through a third.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { circles, groupGraph, sourceFiles, type Graph } from "./import_graph";

const SRC = fileURLToPath(new URL("../src", import.meta.url));

// A statement that imports or re-exports from a module, a bare `import "x"`, and an `import("x")` call.
const STATEMENT = /^[ \t]*(?:import|export)\b[^;"'`]*?\bfrom\s*["']([^"']+)["']/gm;
const BARE = /^[ \t]*import\s*["']([^"']+)["']/gm;
const DYNAMIC = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

/** The specifiers a module's text imports from, in the order it names them. */
function importsOf(text: string): string[] {
  const found: { at: number; specifier: string }[] = [];
  for (const pattern of [STATEMENT, BARE, DYNAMIC]) {
    for (const match of text.matchAll(pattern)) found.push({ at: match.index, specifier: match[match.length - 1]! });
  }
  return found.sort((a, b) => a.at - b.at).map(({ specifier }) => specifier);
}

/** The module file a relative specifier names, or null for packages, style sheets and virtual modules. */
function resolve(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = path.resolve(path.dirname(from), specifier);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts")];
  return candidates.find((candidate) => /\.tsx?$/.test(candidate) && existsSync(candidate)) ?? null;
}

/** The folder of web/src a module lies in; the entry scripts beside the folders count as one, ".". */
const folderOf = (module: string): string => (module.includes("/") ? module.slice(0, module.indexOf("/")) : ".");

/** The page's modules and what each imports from the others. */
function pageGraph(): Graph {
  const graph: Graph = new Map();
  for (const file of sourceFiles(SRC, /(?<!\.d)\.tsx?$/)) {
    const targets = importsOf(readFileSync(file, "utf8"))
      .map((specifier) => resolve(file, specifier))
      .filter((target): target is string => target !== null);
    graph.set(path.relative(SRC, file), [...new Set(targets.map((target) => path.relative(SRC, target)))]);
  }
  return graph;
}

describe("import circles", () => {
  it("are found through static, type-only, re-exported and dynamic imports, and a module importing itself", () => {
    const text = [
      'import { x } from "./b";',
      'import type { T } from "./c";',
      "import {",
      "  type U,",
      "  type V,",
      '} from "./c2";',
      'import { type W, w } from "./c3";',
      'export { y } from "./d";',
      'export * from "./e";',
      'export type { Z } from "./e2";',
      'import "./style.css";',
      'const later = () => import("./f");',
      "export const done = true;",
    ].join("\n");
    expect(importsOf(text)).toEqual(["./b", "./c", "./c2", "./c3", "./d", "./e", "./e2", "./style.css", "./f"]);

    const graph: Graph = new Map([
      ["a", ["b"]],
      ["b", ["c"]],
      ["c", ["a", "d"]],
      ["d", []],
      ["e", ["e"]],
      ["f", ["d"]],
    ]);
    expect(circles(graph)).toEqual([["a", "b", "c"], ["e"]]);
  });

  it("between folders are the circles of the graph of their imports across folders", () => {
    const graph: Graph = new Map([
      ["low/a.ts", ["low/b.ts"]],
      ["low/b.ts", []],
      ["mid/c.ts", ["low/a.ts"]],
      ["mid/d.ts", ["top/e.ts"]],
      ["top/e.ts", ["mid/c.ts", "low/b.ts"]],
      ["entry.ts", ["top/e.ts"]],
    ]);
    expect(circles(graph)).toEqual([]);
    const folders = groupGraph(graph, folderOf);
    expect(folders).toEqual(
      new Map([
        ["low", []],
        ["mid", ["low", "top"]],
        ["top", ["mid", "low"]],
        [".", ["top"]],
      ]),
    );
    expect(circles(folders)).toEqual([["mid", "top"]]);
  });

  it("are none in the page's sources, between modules or between folders", () => {
    const graph = pageGraph();
    expect(graph.size).toBeGreaterThan(50);
    expect(circles(graph)).toEqual([]);
    const folders = groupGraph(graph, folderOf);
    expect(folders.size).toBeGreaterThan(8);
    expect(circles(folders)).toEqual([]);
  });
});
