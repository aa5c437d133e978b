// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { barInsert, bodyZone, minimumSize, type PaneHost, PanesView, shouldCollapse } from "../src/chrome/panes_view";
import type { LayoutNode } from "../src/state/pane_layout";
import { checkTabState, TabsModel } from "../src/state/tabs_model";

const pane = (id: string): LayoutNode => ({ type: "pane", id, tabIds: [id], showing: id });
const row = (...children: LayoutNode[]): LayoutNode => ({ type: "split", id: "s", dir: "row",
  sizes: children.map(() => 1), children });
const column = (...children: LayoutNode[]): LayoutNode => ({ type: "split", id: "c", dir: "column",
  sizes: children.map(() => 1), children });

describe("pane sizes and collapsing", () => {
  it("adds minima along a split and takes the largest across it, with each pane's reserve", () => {
    expect(minimumSize(row(pane("a"), column(pane("b"), pane("c"))))).toEqual({ width: 340, height: 220 });
    expect(minimumSize(row(pane("a"), pane("b")), (id) => (id === "a" ? 100 : 0))).toEqual({ width: 440, height: 110 });
  });

  it.each([
    [2, 700, 800, true], // below 720 px
    [2, 720, 800, false],
    [1, 300, 300, false], // a single pane never collapses
    [2, 0, 800, false], // not laid out yet
    [4, 800, 200, true], // two rows do not fit 200 px
  ])("%i panes in %i x %i px collapse: %s", (count, width, height, collapsed) => {
    const tree = count === 4 ? column(row(pane("a"), pane("b")), row(pane("c"), pane("d"))) : row(pane("a"), pane("b"));
    expect(shouldCollapse(count, width, height, minimumSize(tree))).toBe(collapsed);
  });
});

describe("drop places", () => {
  const body = { left: 100, top: 50, width: 400, height: 200 };
  it.each([
    [300, 150, "join"],
    [120, 150, "left"],
    [480, 150, "right"],
    [300, 60, "top"],
    [300, 240, "bottom"],
    [100, 50, "left"], // a corner: left wins the tie
  ])("a point at (%i, %i) of the body gives %s", (x, y, expected) => {
    const zone = bodyZone(body, x, y);
    expect(zone && (zone.kind === "join" ? "join" : zone.side)).toBe(expected);
  });

  it("gives the half of the body on a split's side, and nothing outside the body", () => {
    expect(bodyZone(body, 480, 150)).toEqual({ kind: "split", side: "right",
      rect: { left: 300, top: 50, width: 200, height: 200 } });
    expect(bodyZone(body, 99, 150)).toBeNull();
  });

  it("inserts between the tabs whose centres lie left and right of the point", () => {
    const bar = { left: 0, top: 0, width: 600, height: 30 };
    const tabs = [0, 100, 200].map((left) => ({ left, top: 0, width: 100, height: 30 }));
    expect(barInsert(tabs, bar, 240)).toEqual({ index: 2, markX: 200 });
    expect(barInsert(tabs, bar, 590)).toEqual({ index: 3, markX: 300 });
    expect(barInsert([], bar, 50)).toEqual({ index: 0, markX: 8 });
  });
});

describe("a new split", () => {
  // What lays the page out first after a split is built (a document's scroll put back) finds every pane with
  // its share: a pane without one takes its content's narrowest width, where a long line wraps a character a
  // row and the engine spent seconds laying it out.
  it("has its panes sized before any document's scroll is put back", () => {
    const tabs = new TabsModel();
    const apply = (layout: LayoutNode | null) =>
      tabs.apply(checkTabState({ tabs: [{ tabId: "a", title: "a" }, { tabId: "b", title: "b" }], layout }));
    const flexes: string[][] = [];
    const host = (): PaneHost => ({
      host: document.createElement("div"),
      show: () => {},
      hide: () => {},
      keepScroll: () => () =>
        flexes.push([...document.querySelectorAll<HTMLElement>(".mp-split > .mp-pane")].map((el) => el.style.flex)),
    });
    const hosts = new Map([["a", host()], ["b", host()]]);
    apply(null);
    const panes = new PanesView({ parent: document.body, tabs, hosts: () => hosts, activeDoc: () => "a",
      shellCall: async () => ({}), onFocusTab: () => {}, reportTabOrder: () => {} });
    panes.render();
    apply({ type: "split", id: "s", dir: "row", sizes: [3, 1], children: [pane("a"), pane("b")] });
    panes.render();
    expect(flexes.at(-1)).toEqual(["3 1 0px", "1 1 0px"]);
  });
});
