import { describe, expect, it } from "vitest";
import {
  canPlace,
  columnCount,
  insertBeside,
  layoutShape,
  moveTab,
  removePane,
  removeTab,
  rowCount,
  topRowHandles,
  topRowPanes,
  validateLayout,
  type LayoutNode,
  type PaneNode,
} from "../src/state/pane_layout";

const pane = (id: string, ...tabIds: string[]): PaneNode => ({ type: "pane", id, tabIds, showing: tabIds[0] ?? null });
const split = (id: string, dir: "row" | "column", children: LayoutNode[],
  sizes = children.map(() => 1)): LayoutNode => ({
    type: "split",
    id,
    dir,
    sizes,
    children,
  });

let counter = 0;
const ids = { pane: () => `p${++counter}`, split: () => `s${++counter}` };

describe("validateLayout", () => {
  it("keeps a repeated tab only in its first pane and collapses a split left with one child", () => {
    const raw = {
      type: "split",
      id: "s",
      dir: "row",
      sizes: [2, "x"],
      children: [
        { type: "pane", id: "a", tabIds: ["t1", "t2"], showing: "t9" },
        { type: "pane", id: "b", tabIds: ["t1"] },
      ],
    };
    expect(validateLayout(raw)).toEqual({ type: "pane", id: "a", tabIds: ["t1", "t2"], showing: "t1" });
  });

  it("gives bad sizes the size 1 and drops nodes without an id", () => {
    const raw = split("s", "column", [pane("a", "t1"), { type: "pane", tabIds: ["t3"] } as never, pane("b", "t2")], [0,
      1, 3]);
    const checked = validateLayout(raw);
    expect(checked && checked.type === "split" ? checked.sizes : null).toEqual([1, 3]);
    expect(validateLayout("nothing")).toBeNull();
  });
});

describe("counts and shape", () => {
  const tree = split("s1", "row", [pane("a", "1"), split("s2", "column", [pane("b", "2"), pane("c", "3")])]);
  it("counts columns and rows and finds the top row", () => {
    expect(columnCount(tree)).toBe(2);
    expect(rowCount(tree)).toBe(2);
    expect(topRowPanes(tree).map((p) => p.id)).toEqual(["a", "b"]);
    expect(topRowHandles(tree).map((h) => [h.split.id, h.index])).toEqual([["s1", 1]]);
    expect(layoutShape(tree)).toBe("s1:row(a,s2:column(b,c))");
  });
});

describe("removing", () => {
  it("flattens a same-direction child and keeps its share", () => {
    const tree = split("s1", "row", [pane("a", "1"),
      split("s2", "column", [pane("b", "2"), split("s3", "row", [pane("c", "3"), pane("d", "4")])])], [1, 1]);
    const left = removePane(tree, "b");
    expect(layoutShape(left!)).toBe("s1:row(a,c,d)");
    expect(left && left.type === "split" ? left.sizes : null).toEqual([1, 0.5, 0.5]);
  });

  it("shows the tab at the same position after removing the shown tab", () => {
    const tree: PaneNode = { type: "pane", id: "a", tabIds: ["1", "2", "3"], showing: "2" };
    expect(removeTab(tree, "2")).toEqual({ type: "pane", id: "a", tabIds: ["1", "3"], showing: "3" });
    expect(removeTab(pane("a", "1"), "1")).toBeNull();
  });
});

describe("inserting and moving", () => {
  it("joins a parent split of the same direction and halves the target's size", () => {
    const tree = split("s1", "row", [pane("a", "1"), pane("b", "2")], [2, 2]);
    const result = insertBeside(tree, "a", "right", pane("n", "3"), "sx");
    expect(layoutShape(result)).toBe("s1:row(a,n,b)");
    expect(result.type === "split" ? result.sizes : null).toEqual([1, 1, 2]);
    expect(layoutShape(insertBeside(tree, "a", "top", pane("n", "3"), "sx"))).toBe("s1:row(sx:column(n,a),b)");
  });

  it("refuses a fourth column and moving a pane's only tab beside its own pane", () => {
    const three = split("s", "row", [pane("a", "1", "4"), pane("b", "2"), pane("c", "3")]);
    expect(moveTab(three, "4", "c", "right", null, ids)).toBeNull();
    expect(moveTab(three, "2", "b", "left", null, ids)).toBeNull();
    expect(layoutShape(moveTab(three, "4", "c", "bottom", null, ids)!)).toMatch(/^s:row\(a,b,s\d+:column\(c,p\d+\)\)$/);
  });

  it("moves within a pane and between panes, removing an emptied pane", () => {
    const tree = split("s", "row", [pane("a", "1", "2", "3"), pane("b", "4")]);
    const within = moveTab(tree, "1", "a", null, 2, ids)!;
    expect(within.type === "split" && (within.children[0] as PaneNode).tabIds).toEqual(["2", "1", "3"]);
    const across = moveTab(tree, "4", "a", null, 0, ids)!;
    expect(across).toEqual({ type: "pane", id: "a", tabIds: ["4", "1", "2", "3"], showing: "4" });
  });

  it("checks a drop from outside with a placeholder tab", () => {
    const three = split("s", "row", [pane("a", "1"), pane("b", "2"), pane("c", "3")]);
    expect(canPlace(three, null, "a", "right")).toBe(false);
    expect(canPlace(three, null, "a", "bottom")).toBe(true);
    expect(canPlace(pane("a", "1"), "1", "a", "right")).toBe(false);
  });
});
