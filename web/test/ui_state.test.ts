// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { ShellCallClient } from "../src/bridge/shell_call";
import { UiState } from "../src/state/ui_state";
import { normalizeSettings } from "../src/settings/settings_model";

function make() {
  const root = document.createElement("div");
  const shell = new ShellCallClient(() => {});
  const ui = new UiState(root, shell, normalizeSettings);
  const topics: string[] = [];
  ui.subscribe((topic) => topics.push(topic));
  return { root, shell, ui, topics };
}

describe("UiState", () => {
  it("ignores a host of an unknown platform and takes a linux one", () => {
    const { root, shell, ui, topics } = make();
    ui.applyHost({ platform: "android", version: "1" });
    expect([ui.host, shell.available, topics]).toEqual([null, false, []]);
    ui.applyHost({ platform: "linux", fileUrlBase: "mirelpadfile://localhost/", instance: "", writeAcks: true,
      editorMenu: 1 });
    expect(ui.host).toMatchObject({ platform: "linux", fileUrlBase: "mirelpadfile://localhost/", instance: null,
      writeAcks: true, editorMenu: false });
    expect(shell.available).toBe(true);
    expect(root.dataset.platform).toBe("linux");
    expect(ui.pathStyle()).toBe("posix");
    expect(topics).toEqual(["host"]);
  });

  it("keeps the shell's font verdicts that are true, false or a name, and none when it sends none", () => {
    const { ui } = make();
    ui.applyHost({ platform: "linux",
      fontFamilies: { Georgia: false, "Courier New": true, "Times New Roman": "Times", Consolas: 1, Arial: "",
        "": true } });
    expect(ui.host?.fontFamilies).toEqual({ Georgia: false, "Courier New": true, "Times New Roman": "Times" });
    for (const fontFamilies of [undefined, [], { Georgia: 1 }]) {
      ui.applyHost({ platform: "linux", fontFamilies });
      expect(ui.host?.fontFamilies).toBeNull();
    }
  });

  it("merges window states member by member and mirrors them on the root", () => {
    const { root, ui } = make();
    ui.applyWindowState({ insetLeft: 900, accentColor: "#12ab34", maximized: true, focused: false });
    expect([ui.window.insetLeft, ui.window.accentColor, ui.chromeActive]).toEqual([400, "#12ab34", true]);
    expect(root.style.getPropertyValue("--mp-accent")).toBe("#12ab34");
    ui.applyWindowState({ insetLeft: -1, accentColor: "#12ab3", maximized: "no", buttonLayout: { side: "up" } });
    expect([ui.window.insetLeft, ui.window.accentColor, ui.window.maximized, ui.window.buttonLayout]).toEqual([400,
      "#12ab34", true, null]);
    expect(root.style.getPropertyValue("--mp-accent")).toBe("#12ab34");
    ui.applyWindowState({
      buttonLayout: { side: "left", buttons: ["close", "close", "menu", "minimize"], style: "yaru" },
    });
    expect(ui.window.buttonLayout).toEqual({ side: "left", buttons: ["close", "minimize"], style: "yaru" });
    expect(root.hasAttribute("data-maximized")).toBe(true);
    expect(root.hasAttribute("data-unfocused")).toBe(true);
    expect(root.dataset.titleBar).toBe("custom");
    ui.applyWindowState({ titleBar: "system", accentColor: null });
    expect(root.dataset.titleBar).toBe("system");
    expect(root.style.getPropertyValue("--mp-accent")).toBe("");
  });

  it("checks update states and announces commands with an action", () => {
    const { ui, topics } = make();
    ui.applyUpdateState({ state: "sleeping" });
    expect(ui.update).toBeNull();
    ui.applyUpdateState({ state: "downloading", progress: 1.7, canInstall: "no", errorCode: "weird" });
    expect(ui.update).toMatchObject({ state: "downloading", progress: 1, canInstall: true, errorCode: null });
    ui.applyCommand({ action: "" });
    ui.applyCommand({ action: "find" });
    expect(topics).toEqual(["update", "command"]);
  });

  it("keeps listeners running when one throws", () => {
    const { ui, topics } = make();
    ui.subscribe(() => {
      throw new Error("boom");
    });
    const original = console.error;
    const logged: unknown[] = [];
    console.error = (...args: unknown[]) => logged.push(args[0]);
    try {
      ui.applyTabState({ tabs: [{ tabId: "t1" }] });
    } finally {
      console.error = original;
    }
    expect(topics).toEqual(["tabs"]);
    expect(logged).toEqual(["[mirelpad] window UI listener failed"]);
  });

  it("announces a tab state only when it changes what the page shows", () => {
    const tabs = [{ tabId: "a", path: "/n/a.md", title: "a.md" }, { tabId: "b", path: "/n/b.md", title: "b.md" }];
    const split = (sizes: number[]) => ({
      type: "split",
      id: "s",
      dir: "row",
      sizes,
      children: [{ type: "pane", id: "p1", tabIds: ["a"], showing: "a" }, { type: "pane", id: "p2", tabIds: ["b"],
        showing: "b" }],
    });
    const base = { tabs, activeTabId: "a", layout: split([1, 1]) };
    const changes: [string, object][] = [
      ["the active tab", { activeTabId: "b" }],
      ["a title", { tabs: [tabs[0], { ...tabs[1], title: "c.md" }] }],
      ["a dirty mark", { tabs: [tabs[0], { ...tabs[1], dirty: true }] }],
      ["a view mode", { tabs: [tabs[0], { ...tabs[1], mode: "plain" }] }],
      ["a split's sizes", { layout: split([2, 1]) }],
      ["the tab order", { tabs: [tabs[1], tabs[0]], layout: null }],
    ];
    for (const [name, change] of changes) {
      const { ui, topics } = make();
      ui.applyTabState(base);
      ui.applyTabState(base);
      expect(topics, name).toEqual(["tabs"]);
      ui.applyTabState({ ...base, ...change });
      expect(topics, name).toEqual(["tabs", "tabs"]);
    }
    // The shell's answer to a tab the page has activated itself.
    const { ui, topics } = make();
    ui.applyTabState(base);
    ui.tabs.activate("b");
    ui.applyTabState({ ...base, activeTabId: "b", layout: split([1, 1]) });
    expect(topics).toEqual(["tabs"]);
  });
});
