// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { placeMenu, placeSubmenu, PopupMenu, popupOpen, type MenuItem } from "../src/kit/popup_menu";
import { tabMenuItems, windowMenuItems, type TabMenuContext } from "../src/chrome/menus";
import { TabStrip, renameSelection, revealScroll, type StripHost } from "../src/chrome/tab_strip";
import { columnCss, validZoom, widthAfterAction, keyStartsKeyboardMode } from "../src/chrome/zoom_width";
import { makeElement } from "../src/kit/dom_kit";
import { insertBlock } from "../src/chrome/edit_menu";
import { EditorState } from "@codemirror/state";
import type { ListedTab } from "../src/state/tabs_model";
import type { Platform } from "../src/state/ui_state";
import { setLanguage } from "../src/state/language";

const tab = (fields: Partial<ListedTab> = {}): ListedTab => ({
  tabId: "t1",
  path: "/notes/a.md",
  title: "a.md",
  dirty: false,
  active: true,
  deletedOnDisk: false,
  tooLarge: false,
  mode: "markdown",
  changed: false,
  ...fields,
});

describe("makeElement", () => {
  it("sets attributes, properties and listeners, and skips what is false or null", () => {
    const click = vi.fn();
    const input = makeElement("input", { class: "", value: "x", disabled: true, title: null, "aria-hidden": false });
    makeElement("button", { on: { click } }).click();
    expect([input.value, input.hasAttribute("disabled"), input.hasAttribute("class"), input.hasAttribute("title")])
      .toEqual(["x", true, false, false]);
    expect(click).toHaveBeenCalledOnce();
    const list = makeElement("div", null, ["a", null, [false, "b", 3]]);
    expect(list.textContent).toBe("ab3");
  });
});

describe("popup menu placement", () => {
  it("keeps 4 px inside the window and flips above the pointer near the bottom", () => {
    expect(placeMenu(1000, 700, 200, 150, 1024, 768)).toEqual({ left: 820, top: 550 });
    expect(placeMenu(1, 10, 200, 150, 1024, 768)).toEqual({ left: 4, top: 10 });
    expect(placeMenu(10, 10, 200, 900, 1024, 768).top).toBe(4);
  });

  it("keeps a menu too tall for either side of the point on the roomier side, next to the point", () => {
    // 419 px of menu at a caret 408 px down an 830 px window: just below the caret, not at the window's top.
    expect(placeMenu(234, 408, 285, 419, 1100, 830)).toEqual({ left: 234, top: 407 });
    expect(placeMenu(234, 500, 285, 600, 1100, 830).top).toBe(4);
  });

  it("opens a submenu right of its opener when it fits, else left of the menu", () => {
    expect(placeSubmenu({ right: 300, top: 100 }, 100, 200, 100, 1024, 768)).toEqual({ left: 302, top: 96 });
    expect(placeSubmenu({ right: 900, top: 100 }, 700, 200, 100, 1024, 768)).toEqual({ left: 498, top: 96 });
  });

  it("runs a clicked item after closing, and moves the focus with the arrows", () => {
    const ran = vi.fn();
    const items: MenuItem[] = [{ label: "One", action: ran }, "separator", { label: "Off", action: ran,
      disabled: true }, { label: "Two", action: ran }];
    const opener = makeElement("button");
    document.body.append(opener);
    new PopupMenu(items, 10, 10, opener);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".mp-menu-item")];
    expect(document.activeElement).toBe(buttons[0]);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
    expect(document.activeElement).toBe(buttons[2]);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
    expect(document.activeElement).toBe(buttons[0]);
    buttons[2]!.click();
    expect(ran).toHaveBeenCalledOnce();
    expect(popupOpen()).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it("takes every key while open, and runs the item beside a click on its own edge", () => {
    const ran = vi.fn();
    const under = vi.fn();
    window.addEventListener("keydown", under);
    const items: MenuItem[] = [{ label: "Rename", action: ran }, "separator", { label: "Close", action: vi.fn() }];
    new PopupMenu(items, 10, 10, null);
    const menu = document.querySelector<HTMLElement>(".mp-popup-menu")!;
    const [first, second] = [...menu.querySelectorAll<HTMLButtonElement>(".mp-menu-item")];
    // The menu at 10..110 across and 10..70 down, with its items inside the 4 px padding and 1 px border.
    const box = (top: number, bottom: number) => ({ top, bottom, left: 10, right: 110 }) as DOMRect;
    menu.getBoundingClientRect = () => box(10, 70);
    first!.getBoundingClientRect = () => box(15, 35);
    second!.getBoundingClientRect = () => box(45, 65);
    for (const key of ["a", "w", "Tab"]) {
      const event = new KeyboardEvent("keydown", { key, ctrlKey: key !== "Tab", cancelable: true });
      window.dispatchEvent(event);
      if (key !== "Tab") expect(event.defaultPrevented).toBe(true);
    }
    expect(under).not.toHaveBeenCalled();
    window.removeEventListener("keydown", under);

    new PopupMenu(items, 10, 10, null);
    const again = document.querySelector<HTMLElement>(".mp-popup-menu")!;
    const [rename, close] = [...again.querySelectorAll<HTMLButtonElement>(".mp-menu-item")];
    again.getBoundingClientRect = () => box(10, 70);
    rename!.getBoundingClientRect = () => box(15, 35);
    close!.getBoundingClientRect = () => box(45, 65);
    // Between the two items (where the separator lies) nothing runs.
    again.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 50, clientY: 40 }));
    expect(ran).not.toHaveBeenCalled();
    // On the corner where the menu opened, beside the focused first item.
    again.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 12, clientY: 12 }));
    expect(ran).toHaveBeenCalledOnce();
    expect(popupOpen()).toBe(false);
  });
});

describe("menus", () => {
  const context = (fields: Partial<TabMenuContext> = {}): TabMenuContext => ({
    tab: tab(),
    tabCount: 1,
    paneId: null,
    hasLayout: false,
    renderHtml: null,
    agent: null,
    reopenHint: null,
    canEdge: () => false,
    ...fields,
  });
  const noop = new Proxy({}, { get: () => () => {} }) as never;
  const labelled = (items: MenuItem[]) =>
    Object.fromEntries(
      items.flatMap((item) => (typeof item === "object" && "label" in item ? [[item.label, item]] : [])),
    );

  it("disables what needs a file for an untitled tab, and the table view outside table files", () => {
    const items = labelled(tabMenuItems(context({ tab: tab({ path: null, title: "Untitled" }) }), noop));
    expect([items["Rename"]?.disabled, items["Show in file manager"]?.disabled, items["Copy path"]?.disabled]).toEqual([
      true, true, true,
    ]);
    expect(items["Table"]?.disabled).toBe(true);
    expect(items["Close other tabs"]?.disabled).toBe(true);
    const csv = labelled(tabMenuItems(context({ tab: tab({ path: "/d/x.csv", mode: "table" }), tabCount: 2 }), noop));
    expect([csv["Table"]?.disabled, csv["Close other tabs"]?.disabled]).toEqual([false, false]);
    const big = labelled(tabMenuItems(context({ tab: tab({ path: "/d/x.csv", tooLarge: true }) }), noop));
    expect(big["Table (file too large)"]?.disabled).toBe(true);
  });

  it("names the file manager in each desktop's words, in both languages", () => {
    const reveal = (platform: Platform | null) =>
      (tabMenuItems(context({ tab: tab({ path: "/d/a.md" }), platform }), noop) as { label?: string }[])
        .map((item) => item.label).find((label) => /Explorer|Finder|manager|Dateimanager/.test(label ?? ""));
    const table: [Platform | null, string, string][] = [
      ["linux", "Show in file manager", "Im Dateimanager anzeigen"],
      [null, "Show in file manager", "Im Dateimanager anzeigen"],
      ["windows", "Reveal in Explorer", "Im Explorer anzeigen"],
      ["macos", "Reveal in Finder", "Im Finder anzeigen"],
    ];
    try {
      for (const [platform, english, german] of table) {
        setLanguage("en");
        expect(reveal(platform)).toBe(english);
        setLanguage("de");
        expect(reveal(platform)).toBe(german);
      }
    } finally {
      setLanguage("en");
    }
  });

  it("offers Restore instead of Maximize while maximized", () => {
    const state = { maximized: true, fullscreen: false, hints: { newTab: "Ctrl+N", reopenClosedTab: null } };
    const items = labelled(windowMenuItems(state, noop));
    expect(Object.keys(items)).toEqual(["New sheet", "Reopen closed tab", "Minimize", "Restore", "Close window"]);
  });
});

describe("the tab strip", () => {
  const host = (): StripHost & Record<string, ReturnType<typeof vi.fn>> =>
    ({
      activateTab: vi.fn(),
      startDrag: vi.fn(),
      moveDrag: vi.fn(),
      endDrag: vi.fn(),
      cancelDrag: vi.fn(),
      canEdge: vi.fn(() => false),
      splitTab: vi.fn(),
      closeTab: vi.fn(),
      rename: vi.fn(() => Promise.resolve()),
      openTabMenu: vi.fn(),
    }) as never;
  const pointer = (type: string, x: number, button = 0) =>
    new PointerEvent(type, { bubbles: true, clientX: x, clientY: 5, button, pointerId: 1 });

  it("selects a file name's part before its last dot", () => {
    expect(renameSelection("report.final.md")).toEqual([0, 12]);
    expect(renameSelection(".bashrc")).toEqual([0, 7]);
    expect(renameSelection("README")).toEqual([0, 6]);
  });

  it("scrolls a tab into view only when it is not", () => {
    expect([revealScroll(100, 300, 50, 150), revealScroll(100, 300, 350, 450), revealScroll(100, 300, 150, 250)])
      .toEqual([50, 150, 100]);
  });

  it("keeps one element per tab and marks the active, dirty and deleted ones", () => {
    const strip = new TabStrip(host(), "main");
    strip.render([tab(), tab({ tabId: "t2", title: "b.md", active: false, dirty: true, deletedOnDisk: true })]);
    const first = strip.element.querySelector('[data-tab="t1"]')!;
    strip.render([tab({ tabId: "t2", title: "b.md", active: false }), tab()]);
    const tabs = [...strip.element.querySelectorAll<HTMLElement>(".mp-tab")];
    expect(tabs.map((t) => t.dataset.tab)).toEqual(["t2", "t1"]);
    expect(tabs[1]).toBe(first);
    expect([first.getAttribute("aria-selected"), (first as HTMLElement).tabIndex, tabs[0]!.tabIndex]).toEqual(["true",
      0, -1]);
    strip.render([tab(), tab({ tabId: "t2", title: "b.md", active: false, dirty: true, deletedOnDisk: true })]);
    const second = strip.element.querySelector('[data-tab="t2"]')!;
    expect([second.classList.contains("is-dirty"), second.classList.contains("is-deleted")]).toEqual([true, true]);
    expect(second.getAttribute("aria-labelledby")).toBe("mp-tab-title-t2 mp-tab-deleted-t2");
  });

  it("activates on a click, drags only from 4 px on", () => {
    const calls = host();
    const strip = new TabStrip(calls, "main");
    document.body.append(strip.element);
    strip.render([tab()]);
    const element = strip.element.querySelector(".mp-tab-title")!;
    element.dispatchEvent(pointer("pointerdown", 10));
    element.dispatchEvent(pointer("pointermove", 13));
    element.dispatchEvent(pointer("pointerup", 13));
    expect(calls.activateTab).toHaveBeenCalledWith("t1");
    expect(calls.startDrag).not.toHaveBeenCalled();
    element.dispatchEvent(pointer("pointerdown", 10));
    element.dispatchEvent(pointer("pointermove", 14));
    element.dispatchEvent(pointer("pointerup", 30));
    expect(calls.startDrag).toHaveBeenCalledOnce();
    expect(calls.endDrag).toHaveBeenCalledOnce();
    expect(calls.activateTab).toHaveBeenCalledOnce();
    // A quick pull leaves the strip before the first move arrives: the drag still follows the pointer.
    element.dispatchEvent(pointer("pointerdown", 10));
    document.body.dispatchEvent(pointer("pointermove", 60));
    document.body.dispatchEvent(pointer("pointerup", 60));
    expect([vi.mocked(calls.startDrag).mock.calls.length, vi.mocked(calls.moveDrag).mock.calls.at(-1),
      vi.mocked(calls.endDrag).mock.calls.length]).toEqual([2, [60, 5], 2]);
    strip.dispose();
  });

  it("renames on Enter with the trimmed name, and sends nothing for the same name", async () => {
    const calls = host();
    const strip = new TabStrip(calls, "main");
    document.body.append(strip.element);
    strip.render([tab({ title: "report.final.md" })]);
    const enter = () =>
      strip.element.querySelector(".mp-rename")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    strip.startRename("t1");
    const input = strip.element.querySelector<HTMLInputElement>(".mp-rename")!;
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 12]);
    enter();
    expect(calls.rename).not.toHaveBeenCalled();
    strip.startRename("t1");
    strip.element.querySelector<HTMLInputElement>(".mp-rename")!.value = "  b.md ";
    enter();
    expect(calls.rename).toHaveBeenCalledWith("t1", "b.md");
    vi.mocked(calls.rename).mockReturnValueOnce(Promise.reject(new Error("b.md already exists in this folder.")));
    strip.startRename("t1");
    strip.element.querySelector<HTMLInputElement>(".mp-rename")!.value = "c.md";
    enter();
    await Promise.resolve();
    await Promise.resolve();
    const error = strip.element.querySelector<HTMLElement>(".mp-rename-error")!;
    expect([error.hidden, error.textContent]).toEqual([false, "b.md already exists in this folder."]);
    strip.dispose();
  });
});

describe("zoom, width and keyboard mode", () => {
  it.each([[1.96, 2], [2.04, null], ["1.5", null], [0.45, null], [Number.NaN, null], [0.54, 0.5]])("zoom %s gives %s",
    (value, zoom) => {
      expect(validZoom(value)).toBe(zoom);
    });

  it("steps the width by 50 px within 400 and the available width", () => {
    expect(widthAfterAction("widthNarrower", 760, 760, 1000)).toBe(750);
    expect(widthAfterAction("widthNarrower", 750, 750, 1000)).toBe(700);
    expect(widthAfterAction("widthNarrower", 420, 420, 1000)).toBe(400);
    expect(widthAfterAction("widthWider", 750, 750, 1000)).toBe(800);
    expect(widthAfterAction("widthWider", 960, 960, 1000)).toBeNull();
    expect(widthAfterAction("widthWider", null, 750, 1000)).toBeUndefined();
    expect(widthAfterAction("widthFull", null, 650, 1000)).toBe(650);
    expect(widthAfterAction("widthNarrower", null, 650, 1000)).toBe(950);
    expect(columnCss(500)).toBe("min(calc(500px * var(--mp-zoom, 1)), calc(100% - 2 * min(56px, 10%)))");
  });

  it("turns keyboard mode on for Tab outside the editor and arrows outside text entry", () => {
    const button = makeElement("button");
    const field = makeElement("input", { type: "text" });
    const key = (k: string, mods: KeyboardEventInit = {}) => new KeyboardEvent("keydown", { key: k, ...mods });
    expect(keyStartsKeyboardMode(key("Tab"), button)).toBe(true);
    expect(keyStartsKeyboardMode(key("ArrowLeft"), button)).toBe(true);
    expect(keyStartsKeyboardMode(key("ArrowLeft"), field)).toBe(false);
    expect(keyStartsKeyboardMode(key("Tab", { ctrlKey: true }), button)).toBe(false);
    expect(keyStartsKeyboardMode(key("ContextMenu"), field)).toBe(true);
  });

  it("takes Tab in an editor's text as indenting, and Tab in a panel on top of it as moving the focus", () => {
    const editor = makeElement("div", { class: "cm-editor" },
      makeElement("div", { class: "cm-panels" }, makeElement("input", { type: "text" })),
      makeElement("div", { class: "cm-content" }, makeElement("span")));
    const findField = editor.querySelector("input")!;
    const text = editor.querySelector(".cm-content span")!;
    const tab = new KeyboardEvent("keydown", { key: "Tab" });
    const shiftTab = new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(keyStartsKeyboardMode(tab, findField)).toBe(true);
    expect(keyStartsKeyboardMode(shiftTab, findField)).toBe(true);
    expect(keyStartsKeyboardMode(tab, text)).toBe(false);
    expect(keyStartsKeyboardMode(shiftTab, text)).toBe(false);
  });
});

describe("insertBlock", () => {
  const run = (doc: string, cursor: number, kind: "table" | "rule" | "code") => {
    const state = EditorState.create({ doc, selection: { anchor: cursor } });
    const next = state.update(insertBlock(state, kind)).state;
    return [next.doc.toString(), next.selection.main.head];
  };

  it.each<[string, number, "table" | "rule" | "code", string, number]>([
    ["Para\n", 5, "table", "Para\n\n|  |  |\n| --- | --- |\n|  |  |\n", 8],
    ["\n", 0, "rule", "---\n\n", 3],
    ["Text", 2, "code", "Text\n\n```\n\n```\n", 10],
    ["a\n\nb", 2, "rule", "a\n\n---\n\nb", 6],
  ])("%j at %i with %s", (doc, cursor, kind, expected, head) => {
    expect(run(doc, cursor, kind)).toEqual([expected, head]);
  });
});
