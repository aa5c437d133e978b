// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorView } from "@codemirror/view";
import { setLanguage } from "../src/state/language";
import type { JsonObject } from "../src/bridge/shell_messages";
import { installFakeWebview } from "./fake_webview";
import { startEditor, type Editor } from "../src/startup/startup";
import { chromeParts } from "../src/startup/chrome_parts";
import { settingsParts } from "../src/startup/settings_parts";
import { editingParts } from "../src/startup/editing_parts";

let sent: JsonObject[];
let deliver: (message: unknown) => void;
let editor: Editor;

const HOST = { type: "host", platform: "linux", version: "1.0.1", fileUrlBase: "mirelpadfile://localhost/",
  writeAcks: true };
const open = (docId: string, text: string, extra: JsonObject = {}) =>
  deliver({ type: "open", docId, text, path: `/home/u/${docId}.md`, dir: "/home/u", version: 1, ...extra });

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  ({ sent, deliver } = installFakeWebview());
  editor = startEditor(document);
});

afterEach(() => {
  for (const view of editor.documents.values()) view.destroy();
  setLanguage("en");
  vi.restoreAllMocks();
});

describe("start-up and routing", () => {
  it("says ready and palette first and sets up the root", () => {
    expect(sent.map((m) => m.type)).toEqual(["ready", "palette"]);
    const root = document.getElementById("app")!;
    expect(root.classList.contains("mp-app")).toBe(true);
    expect(["light", "dark"]).toContain(root.dataset.theme);
  });

  it("opens, shows, re-opens as an outside change, and closes a document", () => {
    deliver(HOST);
    open("t1", "first text", { mode: "plain", fileType: "txt" });
    deliver({ type: "show", docId: "t1" });
    const view = editor.documents.get("t1")!;
    expect(editor.activeView()).toBe(view);
    expect(view.host.classList.contains("is-active")).toBe(true);
    expect(document.getElementById("app")!.dataset.activeMode).toBe("plain");
    open("t1", "first text, changed on disk", { mode: "markdown" });
    expect(editor.documents.get("t1")).toBe(view);
    expect(view.text).toBe("first text, changed on disk");
    expect(view.sync.version).toBe(1);
    expect(view.mode.mode).toBe("markdown");
    deliver({ type: "close", docId: "t1" });
    expect(editor.documents.size).toBe(0);
    expect(editor.activeView()).toBeNull();
    expect(view.host.isConnected).toBe(false);
  });

  it("opens the first document in the window's one pane and keeps it there when its tab arrives", () => {
    // The shell's order at start: the window's pane without tabs, the document, then the pane with its tab.
    deliver(HOST);
    deliver({ type: "tabState", tabs: [], activeTabId: null,
      layout: { type: "pane", id: "p1", tabIds: [], showing: null } });
    // A view that was just built shows its text's top: placing it in its pane puts back no scroll position.
    const placed = vi.spyOn(EditorView.prototype, "dispatch");
    open("t1", "text");
    expect(placed).not.toHaveBeenCalled();
    placed.mockRestore();
    deliver({ type: "show", docId: "t1" });
    const view = editor.documents.get("t1")!;
    const body = view.host.parentElement;
    const dispatch = vi.spyOn(view.view, "dispatch");
    deliver({
      type: "tabState",
      tabs: [{ tabId: "t1", path: "/home/u/t1.md", title: "t1.md", active: true }],
      activeTabId: "t1",
      layout: { type: "pane", id: "p1", tabIds: ["t1"], showing: "t1" },
    });
    // Moving the view would lay it out again, and its scroll position would be put back by a transaction.
    expect(view.host.parentElement).toBe(body);
    expect(dispatch).not.toHaveBeenCalled();
    expect(view.host.classList.contains("is-active")).toBe(true);
  });

  it("routes write-sync messages to the document and ignores other documents' and null seqs", () => {
    deliver(HOST);
    open("t1", "a");
    const view = editor.documents.get("t1")!;
    view.view.dispatch({ changes: { from: 1, insert: "b" } });
    view.flush();
    deliver({ type: "writeFailed", docId: "t1", seq: null, error: "x" });
    deliver({ type: "written", docId: "t2", seq: 1 });
    expect(view.isDirty).toBe(true);
    deliver({ type: "written", docId: "t1", seq: 1 });
    expect(view.isDirty).toBe(false);
    deliver({ type: "saved", docId: "t1", path: "/home/u/b.md", dir: "/home/u" });
    expect(view.fileName()).toBe("b.md");
  });

  it("sets the theme attributes, falling back to blatt for an unknown name", () => {
    const root = document.getElementById("app")!;
    deliver({ type: "theme", mode: "dark", name: "tinte" });
    expect([root.dataset.theme, root.dataset.themeName]).toEqual(["dark", "tinte"]);
    const html = document.documentElement;
    expect([html.dataset.theme, html.dataset.themeName]).toEqual(["dark", "tinte"]);
    deliver({ type: "theme", mode: "light", name: "neon" });
    expect([root.dataset.theme, root.dataset.themeName]).toEqual(["light", "blatt"]);
    deliver({ type: "theme", mode: "system", name: "moos" });
    expect(root.dataset.theme).toBe("light");
  });

  it("puts a document's scroll position back after a change of theme, and only then", async () => {
    deliver(HOST);
    deliver({ type: "theme", mode: "dark", name: "tinte" });
    open("t1", "text");
    await Promise.resolve();
    const dispatch = vi.spyOn(editor.documents.get("t1")!.view, "dispatch");
    deliver({ type: "theme", mode: "dark", name: "tinte" });
    expect(dispatch).not.toHaveBeenCalled();
    deliver({ type: "theme", mode: "light", name: "tinte" });
    expect(dispatch).toHaveBeenCalledTimes(1);
  });

  it("toggles a boolean setting through the shell with the opposite value, and none the shell does not have", () => {
    deliver(HOST);
    deliver({ type: "settingsChanged", lineNumbers: false, language: "en" });
    sent.length = 0;
    deliver({ type: "command", action: "toggleLineNumbers" });
    deliver({ type: "command", action: "toggleWordCount" });
    expect(sent).toEqual([{ type: "shellCall", callId: 1, method: "updateSettings", params: { lineNumbers: true } }]);
  });

  it("applies line numbers from the settings to open documents", () => {
    deliver(HOST);
    open("t1", "one\ntwo");
    const gutter = () => editor.documents.get("t1")!.host.querySelector(".cm-lineNumbers");
    expect(gutter()).toBeNull();
    deliver({ type: "settingsChanged", lineNumbers: true });
    expect(gutter()).not.toBeNull();
  });

  it("opens the change history from the note bar inside the root, and closes it with its document", () => {
    deliver(HOST);
    open("t1", "one");
    deliver({ type: "show", docId: "t1" });
    const view = editor.documents.get("t1")!;
    view.view.dispatch({ changes: { from: 3, insert: " by the user" }, userEvent: "input.type" });
    deliver({ type: "external", docId: "t1", text: "one by another program", version: 2, ackSeq: null });
    expect(view.text).toBe("one by the user");
    view.host.querySelector<HTMLElement>('[data-fk="agentbar:history"]')!.click();
    const root = document.getElementById("app")!;
    expect(root.querySelector(".mp-history-backdrop:not([hidden]) .mp-history-dialog")).not.toBeNull();
    root.querySelector<HTMLElement>('[data-fk="history:close"]')!.click();
    expect(root.querySelector(".mp-history-dialog")).toBeNull();
    expect(document.activeElement).toBe(view.view.contentDOM);
    view.host.querySelector<HTMLElement>('[data-fk="agentbar:history"]')!.click();
    deliver({ type: "close", docId: "t1" });
    expect(root.querySelector(".mp-history-dialog")).toBeNull();
  });

  it("follows the language setting, else the host's locale", () => {
    deliver({ ...HOST, locale: "de-DE" });
    expect(document.documentElement.lang).toBe("de");
    deliver({ type: "settingsChanged", language: "en" });
    expect(document.documentElement.lang).toBe("en");
  });
});

describe("the debug handle", () => {
  it("gives every part of the page, the ones loaded later too", async () => {
    document.body.innerHTML = '<div id="app"></div>';
    delete (window as unknown as { mirelpad?: unknown }).mirelpad;
    ({ sent, deliver } = installFakeWebview());
    editor = startEditor(document, settingsParts(chromeParts()), editingParts());
    const handle = () => (window as unknown as { mirelpad?: Record<string, unknown> }).mirelpad;
    deliver({ ...HOST, instance: "e2e" });
    deliver({ type: "windowState", maximized: false, fullscreen: false, focused: true, titleBar: "custom" });
    deliver({ type: "settingsChanged", updateMode: null, language: "en" });
    const members = ["documents", "activeView", "contentWidth", "panes", "ui", "shellCall", "openCalls",
      "settingsDialog",
      "titleBar", "firstStart", "whatsNew", "dialogs", "formatBar", "linkPopup"];
    expect(Object.keys(handle()!).sort()).toEqual([...members].sort());
    expect(handle()!.documents).toBe(editor.documents);
    expect(handle()!.ui).toBe(editor.ui);
    expect((handle()!.openCalls as () => number)()).toBe(editor.shell.openCalls);
    for (const made of ["contentWidth", "titleBar", "dialogs", "panes", "formatBar", "linkPopup"]) {
      expect(handle()![made], made).toBeTruthy();
    }
    // The settings dialog and the first-start panel load with scripts of their own; the handle gives them once there.
    expect(handle()!.settingsDialog).toBeNull();
    (editor.settings as { toggle: () => void }).toggle();
    await vi.waitFor(() => expect(handle()!.settingsDialog).toBeTruthy());
    await vi.waitFor(() => expect(handle()!.firstStart).toBeTruthy());
  });
});
