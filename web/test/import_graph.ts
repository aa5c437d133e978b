// What the import checks of both trees share: the files of a tree, a graph of which imports which, and its circles.
import { readdirSync, statSync } from "node:fs";
import path from "node:path";

/** Every file below the folder whose name the pattern takes. */
export function sourceFiles(folder: string, pattern: RegExp): string[] {
  return readdirSync(folder).flatMap((name) => {
    const full = path.join(folder, name);
    if (statSync(full).isDirectory()) return sourceFiles(full, pattern);
    return pattern.test(name) ? [full] : [];
  });
}

/** Each file (or folder) and the ones it imports. */
export type Graph = Map<string, string[]>;

/** Every circle of the graph, one per strongly connected group of nodes (Tarjan's walk), each sorted. */
export function circles(graph: Graph): string[][] {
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

/** The graph of the groups its nodes fall in (their folders, say): an edge for every import across two groups. */
export function groupGraph(graph: Graph, groupOf: (node: string) => string): Graph {
  const grouped: Graph = new Map();
  for (const [node, targets] of graph) {
    const from = groupOf(node);
    const edges = new Set(grouped.get(from) ?? []);
    for (const target of targets) if (groupOf(target) !== from) edges.add(groupOf(target));
    grouped.set(from, [...edges]);
  }
  return grouped;
}
