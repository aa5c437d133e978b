// The page's modules must not import each other in a circle: a module imported from both sides of one runs
// before its own imports are ready, and a circle ties two concerns together so neither can move alone. This
// walks every import, export-from and dynamic import of web/src, type-only ones too, and names each circle.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = fileURLToPath(new URL("../src", import.meta.url));

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const full = path.join(folder, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.tsx?$/.test(name) && !name.endsWith(".d.ts") ? [full] : [];
  });
}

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

type Graph = Map<string, string[]>;

/** Every circle of the graph, one per strongly connected group of modules (Tarjan's walk). */
function circles(graph: Graph): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  const connect = (node: string): void => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        connect(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    if (group.length > 1 || (graph.get(node) ?? []).includes(node)) groups.push(group.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) connect(node);
  return groups;
}

/** The page's modules and what each imports from the others. */
function pageGraph(): Graph {
  const graph: Graph = new Map();
  for (const file of sourceFiles(SRC)) {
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

  it("are none in the page's sources", () => {
    const graph = pageGraph();
    expect(graph.size).toBeGreaterThan(50);
    expect(circles(graph)).toEqual([]);
  });
});
