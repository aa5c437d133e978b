// The native code's files must not include each other in a circle, and no include may go up the floors of
// docs/architecture.md: platform, then core, then the window host, the rest of the editor program and the
// companion, each including only its own floor and those below. This walks every `#include "..."` of native/.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { circles, groupGraph, sourceFiles, type Graph } from "./import_graph";

const NATIVE = fileURLToPath(new URL("../../native", import.meta.url));

/** Headers the build writes (from a `.in` template beside them); no file of the tree holds them. */
const GENERATED = new Set(["app/assembly/product_version.hpp"]);

const INCLUDE = /^[ \t]*#[ \t]*include[ \t]*"([^"]+)"/gm;

/** The quoted includes of a file's text, in order; system headers (`<...>`) and commented-out lines are not. */
function includesOf(text: string): string[] {
  return [...text.matchAll(INCLUDE)].map((match) => match[1]!);
}

interface Floor {
  name: string;
  /** The folder below native/ the floor holds (the longest that matches a file wins). */
  folder: string;
  /** The floors whose files it may include. */
  includes: string[];
  /** Single headers of other floors it may include as well. */
  alsoHeaders?: string[];
}

const FLOORS: Floor[] = [
  { name: "platform", folder: "platform/", includes: ["platform"] },
  { name: "core", folder: "core/", includes: ["platform", "core"] },
  { name: "host", folder: "app/host/", includes: ["core", "host"] },
  // The rest of the editor program reaches the window host only through its one layer header.
  { name: "app", folder: "app/", includes: ["platform", "core", "app"], alsoHeaders: ["app/host/layer.hpp"] },
  { name: "mrpad", folder: "mrpad/", includes: ["platform", "core", "mrpad"] },
  // Build-time programs; the asset packer hashes as the program does.
  { name: "tools", folder: "tools/", includes: ["tools"], alsoHeaders: ["app/assets/asset_index.hpp"] },
];

/** A test folder sits above every floor: it may include anything, and nothing outside tests includes it. */
const isTest = (file: string): boolean => file.split("/").includes("tests");

function floorOf(file: string): Floor | null {
  const matching = FLOORS.filter((floor) => file.startsWith(floor.folder));
  return matching.sort((a, b) => b.folder.length - a.folder.length)[0] ?? null;
}

/** Why `from` may not include `to` (both relative to native/), or null when it may. */
function floorBreak(from: string, to: string): string | null {
  if (isTest(from)) return null;
  if (isTest(to)) return "only tests include a test's files";
  const own = floorOf(from);
  const target = floorOf(to);
  if (!own || !target) return `outside the floors: ${own ? to : from}`;
  if (own.includes.includes(target.name) || own.alsoHeaders?.includes(to)) return null;
  return `${own.name} may not include ${target.name}`;
}

/** The file a quoted include names: below native/ (how the tree spells them), else beside the includer. */
function resolve(from: string, name: string): string | null {
  for (const candidate of [name, path.join(path.dirname(from), name)]) {
    if (existsSync(path.join(NATIVE, candidate))) return path.normalize(candidate);
  }
  return null;
}

/** Every file of native/ and what it includes; names that are neither found nor generated are listed apart. */
function nativeGraph(): { graph: Graph; unresolved: string[] } {
  const graph: Graph = new Map();
  const unresolved: string[] = [];
  for (const full of sourceFiles(NATIVE, /\.(?:hpp|cpp|h|c)$/)) {
    const file = path.relative(NATIVE, full);
    const targets: string[] = [];
    for (const name of includesOf(readFileSync(full, "utf8"))) {
      const target = resolve(file, name);
      if (target) targets.push(target);
      else if (!GENERATED.has(name)) unresolved.push(`${file}: ${name}`);
    }
    graph.set(file, [...new Set(targets)]);
  }
  return { graph, unresolved };
}

/** A module is a header and its source: what either includes counts as the module's. */
const moduleOf = (file: string): string => file.replace(/\.(?:hpp|cpp|h|c)$/, "");

describe("native includes", () => {
  it("are read from quoted include lines only", () => {
    const text = [
      '#include "core/tabs.hpp"',
      "#include <vector>",
      '  #  include "platform/files.hpp"',
      '// #include "app/shell/shell.hpp"',
      'const char* text = "#include \\"x.hpp\\"";',
      '#include "temp_folder.hpp"',
    ].join("\n");
    expect(includesOf(text)).toEqual(["core/tabs.hpp", "platform/files.hpp", "temp_folder.hpp"]);
  });

  it("may go down the floors and not up", () => {
    const cases: [string, string, string | null][] = [
      ["core/tabs.cpp", "platform/files.hpp", null],
      ["core/tabs.cpp", "core/paths.hpp", null],
      ["platform/posix/files.cpp", "core/log.hpp", "platform may not include core"],
      ["core/tabs.cpp", "app/shell/shell.hpp", "core may not include app"],
      ["core/tabs.cpp", "app/host/layer.hpp", "core may not include host"],
      ["app/host/window.cpp", "core/log.hpp", null],
      ["app/host/window.cpp", "app/shell/shell.hpp", "host may not include app"],
      ["app/assembly/entry.cpp", "app/host/layer.hpp", null],
      ["app/link/events.cpp", "app/host/window.hpp", "app may not include host"],
      ["app/shell/shell.cpp", "app/link/page_link.hpp", null],
      ["mrpad/main.cpp", "core/control_client.hpp", null],
      ["mrpad/main.cpp", "app/control/control_executor.hpp", "mrpad may not include app"],
      ["tools/asset_pack.hpp", "app/assets/asset_index.hpp", null],
      ["tools/asset_pack.hpp", "app/assets/assets.hpp", "tools may not include app"],
      ["app/tests/assets_test.cpp", "tools/asset_pack.hpp", null],
      ["core/tabs.cpp", "core/tests/temp_folder.hpp", "only tests include a test's files"],
      ["fuzz/x.cpp", "core/tabs.hpp", "outside the floors: fuzz/x.cpp"],
    ];
    for (const [from, to, why] of cases) expect(floorBreak(from, to), `${from} -> ${to}`).toBe(why);
  });

  it("count a header's and its source's includes as one module's", () => {
    // Neither file includes itself back, yet the two modules need each other.
    const files: Graph = new Map([
      ["core/a.cpp", ["core/a.hpp", "core/b.hpp"]],
      ["core/a.hpp", []],
      ["core/b.cpp", ["core/b.hpp", "core/a.hpp"]],
      ["core/b.hpp", []],
      ["core/c.hpp", ["core/a.hpp"]],
    ]);
    expect(circles(files)).toEqual([]);
    expect(circles(groupGraph(files, moduleOf))).toEqual([["core/a", "core/b"]]);
  });

  const { graph, unresolved } = nativeGraph();

  it("of the tree all name a file and make no circle", () => {
    expect(graph.size).toBeGreaterThan(300);
    expect(unresolved).toEqual([]);
    expect(circles(graph)).toEqual([]);
  });

  it("make no circle between modules", () => {
    expect(circles(groupGraph(graph, moduleOf))).toEqual([]);
  });

  it("of the tree stay on their floors", () => {
    const breaks = [...graph].flatMap(([from, targets]) =>
      targets.flatMap((to) => {
        const why = floorBreak(from, to);
        return why ? [`${from} -> ${to}: ${why}`] : [];
      })
    );
    expect(breaks).toEqual([]);
  });
});
