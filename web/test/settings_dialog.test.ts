// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { markdownToDom } from "../src/settings/markdown_view";
import { SettingsDialog } from "../src/settings/settings_dialog";
import { UiState } from "../src/state/ui_state";
import { normalizeSettings } from "../src/settings/settings_model";
import type { ShellCallClient } from "../src/bridge/shell_call";
import { setLanguage } from "../src/state/language";

describe("markdownToDom", () => {
  const opened: string[] = [];
  const render = (source: string, topLevel = 4) =>
    markdownToDom(source, { topLevel, openExternal: (a) => opened.push(a) });

  it("builds the blocks with the heading level shifted and tasks, tables and code as DOM", () => {
    const view = render(
      "# Title \n\n3. three\n4. four\n\n- [x] done\n- [ ] open\n\n| a | b |\n|---|---|\n| 1 | **2** |\n\n```js\nlet x = 1;\n```\n\n    indented\n\n<div>html <b>text</b></div>\n",
    );
    expect(view.className).toBe("md");
    expect(view.querySelector("h4.md-h.md-h1")?.textContent).toBe("Title");
    expect(view.querySelector("ol")?.getAttribute("start")).toBe("3");
    const tasks = [...view.querySelectorAll<HTMLInputElement>(".md-task input")];
    expect(tasks.map((box) => [box.checked, box.disabled])).toEqual([[true, true], [false, true]]);
    expect(view.querySelector(".md-table thead th")?.textContent).toBe("a");
    expect(view.querySelector(".md-table tbody td strong")?.textContent).toBe("2");
    expect([...view.querySelectorAll("pre code")].map((c) => c.textContent)).toEqual(["let x = 1;", "indented"]);
    expect(view.textContent).toContain("html text");
    expect(view.querySelector("b")).toBeNull();
  });

  it("links only https and www. addresses and decodes the known entities", () => {
    const view = render("[safe](https://a.example) [plain](http://b.example) www.c.example &copy; &#x41; &bogus;", 5);
    const links = [...view.querySelectorAll<HTMLElement>(".md-link")];
    expect(links.map((l) => l.title)).toEqual(["https://a.example", "https://www.c.example"]);
    expect(view.textContent).toContain("plain");
    expect(view.textContent).toContain("© A &bogus;");
    links[1]!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(opened).toEqual(["https://www.c.example"]);
  });

  it("marks every top-level block of a long text for lazy drawing", () => {
    const view = render("para\n\n".repeat(9000));
    expect(view.children.length).toBe(9000);
    expect(view.firstElementChild?.classList.contains("mp-settings-lazy-block")).toBe(true);
  });
});

describe("SettingsDialog", () => {
  let ui: UiState;
  let calls: [string, unknown][];
  let answer: (method: string, params: Record<string, unknown>) => Promise<unknown>;
  let dialog: SettingsDialog;

  const snapshot = (extra: Record<string, unknown> = {}) => ({ mode: "system", zoom: 1, lineNumbers: false,
    agentPermissions: {}, ...extra });
  const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const press = (key: string, init: KeyboardEventInit = {}) =>
    window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));

  beforeEach(() => {
    document.body.replaceChildren();
    const root = document.createElement("div");
    document.body.append(root);
    ui = new UiState(root, { call: vi.fn() } as unknown as ShellCallClient, normalizeSettings);
    ui.applyHost({ platform: "linux", version: "1.0.1" });
    ui.storeSettings(snapshot());
    calls = [];
    answer = (method, params) => Promise.resolve(method === "updateSettings" ? snapshot(params) : {});
    dialog = new SettingsDialog({
      parent: root,
      ui,
      onClose: () => {},
      call: (method, params) => {
        calls.push([method, params]);
        return answer(method, params ?? {});
      },
    });
  });

  // Every dialog listens on the window: one left open would take the next test's keys.
  afterEach(() => dialog.close());

  it("sends a switch's change and redraws from the shell's answer; a failure shows under its row", async () => {
    dialog.open("editor");
    $('[data-fk="linenumbers"]')!.click();
    await settle();
    expect(calls).toEqual([["updateSettings", { lineNumbers: true }]]);
    expect($('[data-fk="linenumbers"]')!.getAttribute("aria-checked")).toBe("true");
    answer = () => Promise.reject(new Error("The disk is full."));
    $('[data-fk="linenumbers"]')!.click();
    await settle();
    expect($('[data-row="linenumbers"] .mp-settings-error')?.textContent).toBe("The disk is full.");
    expect($('[data-fk="linenumbers"]')!.getAttribute("aria-checked")).toBe("true");
  });

  it("records a chord: the tab digits stay fixed, a conflict is replaced in one call", async () => {
    dialog.open("keyboard");
    const name = (fk: string) => $(`[data-fk="${fk}"]`)?.getAttribute("aria-label");
    expect([name("key:find:change"), name("key:closeTab:reset")]).toEqual(["Change the shortcut for Find",
      "Reset the shortcut for Close tab"]);
    $('[data-fk="key:find:change"]')!.click();
    press("2", { code: "Digit2", ctrlKey: true });
    expect($('[data-row="key:find"] .mp-settings-error')?.textContent).toContain("stay fixed");
    expect(calls).toEqual([]);
    $('[data-fk="key:find:change"]')!.click();
    press("Control", { ctrlKey: true });
    press("w", { code: "KeyW", ctrlKey: true });
    expect($(".mp-settings-conflict")?.textContent).toContain("is in use by Close tab.");
    $('[data-fk="key:find:replace"]')!.click();
    await settle();
    expect(calls).toEqual([["updateSettings", { keymap: { find: "ctrl+w", closeTab: null } }]]);
  });

  it("sends the zoom once on release and holds redraws while the slider is dragged", async () => {
    dialog.open("editor");
    const slider = $('[data-fk="zoom"]') as HTMLInputElement;
    slider.dispatchEvent(new Event("pointerdown"));
    ui.storeSettings(snapshot({ zoom: 1.1 }));
    expect(document.querySelector('[data-fk="zoom"]')).toBe(slider);
    slider.value = "130";
    slider.dispatchEvent(new Event("input"));
    slider.dispatchEvent(new Event("change"));
    await settle();
    expect(calls).toEqual([["updateSettings", { zoom: 1.3 }]]);
  });

  it("hides the rows a snapshot does not carry and explains a shell without agent permissions", () => {
    ui.storeSettings({ mode: "system" });
    dialog.open("appearance");
    expect($('[data-row="language"]')).toBeNull();
    expect($('[data-row="mode"]')).not.toBeNull();
    dialog.open("permissions");
    expect($(".mp-settings-content")!.textContent).toContain("This version of the app has no agent permissions.");
  });

  it("stays open when the page's key handler, which runs first, opened it with the settings chord", () => {
    ui.storeSettings(snapshot({ keymap: { settings: "Ctrl+Period" } }));
    let opened: SettingsDialog | null = null;
    // As the page's global handler does: it takes the chord while no dialog is open.
    const pageHandler = (event: KeyboardEvent): void => {
      if (!event.ctrlKey || event.key !== "." || opened?.isOpen()) return;
      event.preventDefault();
      opened?.open();
    };
    window.addEventListener("keydown", pageHandler, true);
    try {
      opened = new SettingsDialog({ parent: document.body, ui, onClose: () => {}, call: () => Promise.resolve({}) });
      const chord = () => press(".", { code: "Period", ctrlKey: true });
      chord();
      expect(opened.isOpen()).toBe(true);
      press("Escape");
      expect(opened.isOpen()).toBe(false);
      chord();
      expect(opened.isOpen()).toBe(true);
      chord();
      expect(opened.isOpen()).toBe(false);
    } finally {
      window.removeEventListener("keydown", pageHandler, true);
      opened?.close();
    }
  });

  it("searches every section and closes with Escape after clearing the search", () => {
    dialog.open();
    const search = $(".mp-settings-search") as HTMLInputElement;
    search.value = "color";
    search.dispatchEvent(new Event("input"));
    const rows = [...document.querySelectorAll<HTMLElement>(".mp-settings-row[data-row]")].map((r) => r.dataset.row);
    expect(rows).toContain("color-links");
    expect(rows).not.toContain("linenumbers");
    press("Escape");
    expect(dialog.isOpen()).toBe(true);
    expect(search.value).toBe("");
    press("Escape");
    expect(dialog.isOpen()).toBe(false);
  });
  it("shows the release notes of an update in the interface language, whatever the system's", () => {
    ui.applyHost({ platform: "linux", version: "1.0.1", locale: "de-DE" });
    ui.applyUpdateState({ state: "available", version: "1.0.2", notes: "English notes", notesDe: "Deutsche Notizen" });
    const notes = () => $(".mp-settings-notes")?.textContent;
    try {
      for (const [language, shown] of [["en", "English notes"], ["de", "Deutsche Notizen"]] as const) {
        setLanguage(language);
        dialog.open("updates");
        expect(notes()).toBe(shown);
        dialog.close();
      }
      ui.applyUpdateState({ state: "available", version: "1.0.2", notes: "English notes" });
      dialog.open("updates");
      expect(notes()).toBe("English notes");
    } finally {
      setLanguage("en");
    }
  });
});
