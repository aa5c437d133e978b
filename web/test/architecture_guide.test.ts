// The architecture guide names the files it points to; these tests keep every such name true, so a file
// moved or renamed without the guide fails the run.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const REPO = fileURLToPath(new URL("../..", import.meta.url));
const GUIDE = "docs/architecture.md";

/** The repository's top-level folders a path in the guide may begin with. */
const ROOTS = ["native", "web", "tests", "bench", "scripts", "docs", "cmake", "publishing"];
const PATH_PATTERN = new RegExp(`(?<![\\w./$-])(?:${ROOTS.join("|")})/[\\w.{},*/-]*`, "g");

/** Every repository path a text names: `a.{hpp,cpp}` names both files; trailing full stops and commas are prose. */
function namedPaths(text: string): string[] {
  const names = new Set<string>();
  for (const [match] of text.matchAll(PATH_PATTERN)) {
    const name = match.replace(/[.,]+$/, "");
    const braces = /\{([^{}]*)\}/.exec(name);
    const variants = braces ? braces[1]!.split(",").map((part) => name.replace(braces[0], part)) : [name];
    for (const variant of variants) names.add(variant);
  }
  return [...names];
}

/** Whether the path exists below the root; a `*` in the last step must match at least one entry. */
function pathExists(root: string, name: string): boolean {
  if (!name.includes("*")) return existsSync(path.join(root, name));
  const folder = path.join(root, path.dirname(name));
  const pattern = new RegExp(
    `^${path.basename(name).split("*").map((part) => part.replace(/[.+?^${}()|[\]\\]/g, "\\$&")).join(".*")}$`,
  );
  return existsSync(folder) && readdirSync(folder).some((entry) => pattern.test(entry));
}

describe("the architecture guide", () => {
  const guide = readFileSync(path.join(REPO, GUIDE), "utf8");

  it("names only paths that exist", () => {
    const names = namedPaths(guide);
    // Well over a hundred names: a guide (or a pattern) that finds few has stopped pointing at the code.
    expect(names.length).toBeGreaterThan(100);
    expect(names.filter((name) => !pathExists(REPO, name))).toEqual([]);
  });

  it("is linked from the README", () => {
    const readme = readFileSync(path.join(REPO, "README.md"), "utf8");
    expect(readme.includes(`](${GUIDE})`), `README.md links ${GUIDE}`).toBe(true);
  });

  it("reads names as the guide writes them, and misses a missing one", () => {
    const text =
      "The shell (`native/app/shell/shell.hpp`), `native/core/sync.{hpp,cpp}`, the suites `tests/e2e/run-*`, " +
      "see web/src/main.ts. Not `$XDG_RUNTIME_DIR/native/x`, not `dist/`, but `native/core/gone.cpp`.";
    expect(namedPaths(text)).toEqual([
      "native/app/shell/shell.hpp",
      "native/core/sync.hpp",
      "native/core/sync.cpp",
      "tests/e2e/run-*",
      "web/src/main.ts",
      "native/core/gone.cpp",
    ]);
    expect(namedPaths(text).filter((name) => !pathExists(REPO, name))).toEqual(["native/core/gone.cpp"]);
    expect(pathExists(REPO, "tests/e2e/run-nothing-*")).toBe(false);
  });
});
