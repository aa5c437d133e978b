import { describe, expect, it } from "vitest";
import { checkTabState, TabsModel } from "../src/state/tabs_model";

const state = (ids: string[], extra: Record<string, unknown> = {}) =>
  checkTabState({ tabs: ids.map((tabId) => ({ tabId, title: tabId })), ...extra });

describe("TabsModel.apply", () => {
  it("keeps a reported order while the report is unanswered", () => {
    const model = new TabsModel();
    model.apply(state(["A", "B", "C"]));
    model.move("C", 0);
    model.orderSent();
    model.apply(state(["A", "B", "C"]));
    expect(model.order).toEqual(["C", "A", "B"]);
    model.orderAnswered();
    model.apply(state(["A", "B", "C"]));
    expect(model.order).toEqual(["C", "A", "B"]);
  });

  it("puts a new tab after its nearest earlier neighbour in the shell's order", () => {
    const model = new TabsModel();
    model.apply(state(["A", "B", "C"]));
    model.move("C", 0);
    model.apply(state(["A", "B", "D", "C"]));
    expect(model.order).toEqual(["C", "A", "B", "D"]);
  });

  it("fits the layout to the present tabs and takes the order from it", () => {
    const model = new TabsModel();
    const layout = {
      type: "split",
      id: "s",
      dir: "row",
      sizes: [1, 1],
      children: [{ type: "pane", id: "p1", tabIds: ["B", "X"] }, { type: "pane", id: "p2", tabIds: ["A"] }],
    };
    model.apply(state(["A", "B", "C"], { layout, activeTabId: "A" }));
    expect(model.order).toEqual(["B", "A", "C"]);
    expect(model.tabsOfPane("p2").map((t) => [t.tabId, t.active])).toEqual([["A", true], ["C", false]]);
    expect(model.focusedPaneId()).toBe("p2");
    expect(model.focusPane("p1")).toBe(true);
    expect(model.activeTabId).toBe("B");
  });

  it("moves, activates and steps between tabs", () => {
    const model = new TabsModel();
    model.apply(state(["A", "B", "C"]));
    expect(model.neighbor(-1)).toBe("C");
    expect(model.activate("B")).toBe(true);
    expect(model.activate("B")).toBe(false);
    expect(model.neighbor(1)).toBe("C");
    expect(model.move("A", 99)).toBe(true);
    expect(model.order).toEqual(["B", "C", "A"]);
    expect(model.move("A", 2)).toBe(false);
  });
});

describe("checkTabState", () => {
  it("drops repeated ids and takes titles from the path", () => {
    const checked = checkTabState({
      tabs: [
        { tabId: "t1", path: "/home/u/notes.md", title: "" },
        { tabId: "t1", title: "again" },
        { tabId: "", title: "no id" },
        { tabId: "t2", dirty: "yes", active: true, mode: "table" },
      ],
      activeTabId: "missing",
    });
    expect(checked.tabs.map((t) => [t.tabId, t.title, t.dirty, t.mode])).toEqual([
      ["t1", "notes.md", false, "markdown"],
      ["t2", "Untitled", false, "table"],
    ]);
    expect(checked.activeTabId).toBe("t2");
    expect(checkTabState(null)).toEqual({ tabs: [], activeTabId: null, layout: null });
  });
});
