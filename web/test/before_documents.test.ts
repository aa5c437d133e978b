// @vitest-environment happy-dom
// The page before its documents' part has joined: keys typed then, and the tab menu. A file of its own:
// every chrome started in a file keeps its window's key handlers, and one started by another test would
// take these keys too.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { JsonObject } from "../src/bridge/shell_messages";
import { installFakeWebview } from "./fake_webview";
import { startChrome, type StartedChrome } from "../src/startup/chrome_start";
import { holdFirstKeys } from "../src/bridge/first_link";
import { attachDocuments } from "../src/startup/startup";
import { chromeParts } from "../src/startup/chrome_parts";
import { editingParts } from "../src/startup/editing_parts";
import { agentParts } from "../src/startup/agent_commands";

let sent: JsonObject[];
let deliver: (message: unknown) => void;
let started: StartedChrome;

const open = (docId: string, text: string) => ({ type: "open", docId, text, path: `/home/u/${docId}.md`, dir: "/home/u",
  version: 1, mode: "markdown", fileType: "md" });
const tabState = (ids: string[], active: string | null) => ({
  type: "tabState",
  activeTabId: active,
  layout: { type: "pane", id: "p1", tabIds: ids, showing: active },
  tabs: ids.map((tabId) => ({ tabId, path: `/home/u/${tabId}.md`, title: `${tabId}.md`, dirty: false, mode: "markdown",
    active: tabId === active })
  ),
});
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const ticks = async (n: number) => {
  for (let i = 0; i < n; i++) await tick();
};

beforeEach(() => {
  // happy-dom reports a selection change inside the call that made it, which here is the editor's own
  // update drawing its selection; the editor's state holds the selection these tests read.
  const dispatch = Document.prototype.dispatchEvent;
  document.dispatchEvent = function(event: Event): boolean {
    return event.type === "selectionchange" || dispatch.call(this, event);
  };
  delete (window as unknown as { __mirelpadFirstLink?: unknown }).__mirelpadFirstLink;
  document.body.innerHTML = '<div id="app"></div>';
  ({ sent, deliver } = installFakeWebview());
  delete (window as unknown as { __mirelpadFirstKeys?: unknown }).__mirelpadFirstKeys;
});

function start(): void {
  started = startChrome(document, chromeParts());
  deliver({ type: "host", platform: "linux", version: "1.0.1", fileUrlBase: "mirelpadfile://localhost/",
    writeAcks: true });
}

afterEach(() => {
  for (const view of started?.editor.documents.values() ?? []) view.destroy();
});

describe("keys typed before the active document's view exists", () => {
  const press = (key: string, init: KeyboardEventInit = {}): KeyboardEvent => {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event;
  };
  const typeText = (text: string) => {
    for (const key of text) press(key);
  };
  const caretAfterOne = { anchor: { line: 1, column: 6 }, head: { line: 1, column: 6 }, topLine: 1, topOffset: 0 };

  it("are typed into it at its restored caret, in order with the chords pressed between them", async () => {
    start();
    const { editor } = started;
    // Typed before the shell has even sent the document: the keys wait for its view.
    typeText("ab");
    deliver({ ...open("t1", "- one\nlast"), viewState: caretAfterOne });
    deliver({ type: "show", docId: "t1" });
    deliver(tabState(["t1"], "t1"));
    press("Enter");
    typeText("x");
    press("Backspace");
    typeText("c");
    // A page action and a chord the shell carries out each keep their place among the keys.
    press("b", { ctrlKey: true, code: "KeyB" });
    typeText("d");
    press("s", { ctrlKey: true, code: "KeyS" });
    press("Tab");
    expect(editor.documents.size).toBe(0);
    expect(sent.filter((m) => m.type === "shortcut")).toEqual([]);

    attachDocuments(started, editingParts(agentParts()));
    await ticks(12);
    const view = editor.activeView()!;
    expect(view.text).toBe("- oneab\n  - **cd**\nlast");
    // The shell saves the text typed before its chord: the page sends it first.
    const shortcut = sent.findIndex((m) => m.type === "shortcut");
    expect(sent[shortcut]).toMatchObject({ key: "ctrl+s" });
    const before = sent.slice(0, shortcut).filter((m) => m.type === "changed").pop();
    expect(before?.text).toBe("- oneab\n- **cd**\nlast");

    // The start is over: a key goes where the focus is, and none waits any more.
    view.view.contentDOM.blur();
    expect(press("z").defaultPrevented).toBe(false);
  });

  it("pressed while the window was blank, before the editor's script ran, come first, into the document the shell shows last", async () => {
    holdFirstKeys();
    typeText("ab");
    press("Enter");
    start();
    typeText("c");
    // At the start the shell may show one document, then the one it names active.
    deliver(open("t1", "one"));
    deliver(open("t2", "two"));
    deliver({ type: "show", docId: "t1" });
    deliver(tabState(["t1", "t2"], "t2"));
    deliver({ type: "show", docId: "t2" });
    attachDocuments(started);
    // A key pressed while the first document shown has the focus comes after the held ones all the same.
    for (let i = 0; i < 20 && started.activeId() !== "t1"; i++) await tick();
    expect(document.activeElement?.closest(".mp-view")).toBe(started.editor.documents.get("t1")!.host);
    press("d");
    await ticks(8);
    expect(started.editor.documents.get("t1")!.text).toBe("one");
    expect(started.editor.documents.get("t2")!.text).toBe("ab\ncdtwo");
  });

  it("leave a key alone that has somewhere else to go", async () => {
    start();
    const input = document.createElement("input");
    started.editor.root.appendChild(input);
    input.focus();
    expect(press("q").defaultPrevented).toBe(false);
    deliver(open("t1", "text"));
    deliver({ type: "show", docId: "t1" });
    attachDocuments(started);
    await ticks(6);
    expect(started.editor.activeView()!.text).toBe("text");
  });
});

describe("typed keys once the start is over", () => {
  const press = (key: string): KeyboardEvent => {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event;
  };

  it("go on unresolved, unless the keymap binds a chord without Ctrl, Alt or Cmd", async () => {
    start();
    deliver(open("t1", "text"));
    deliver({ type: "show", docId: "t1" });
    deliver(tabState(["t1"], "t1"));
    attachDocuments(started, editingParts(agentParts()));
    await ticks(6);
    started.editor.activeView()!.view.focus();
    const shortcuts = () => sent.filter((m) => m.type === "shortcut").map((m) => m.key);

    expect(press("q").defaultPrevented).toBe(false);
    expect(press("F5").defaultPrevented).toBe(false);
    deliver({ type: "keymap", forward: ["q", "f5", "ctrl+s"], editor: {} });
    expect(press("q").defaultPrevented).toBe(true);
    expect(press("F5").defaultPrevented).toBe(true);
    expect(press("z").defaultPrevented).toBe(false);
    expect(shortcuts()).toEqual(["q", "f5"]);
    // A later keymap without such a chord lets the key type again.
    deliver({ type: "keymap", forward: ["ctrl+s"], editor: {} });
    expect(press("q").defaultPrevented).toBe(false);
    expect(shortcuts()).toEqual(["q", "f5"]);
  });
});

describe("the tab menu before the documents join", () => {
  it("offers Render HTML in the tab menu before the documents join; the choice reaches the document", async () => {
    start();
    deliver({
      type: "windowState",
      maximized: false,
      fullscreen: false,
      focused: true,
      titleBar: "custom",
      buttonLayout: { side: "right", buttons: ["minimize", "maximize", "close"], style: "neutral" },
      edgeResize: true,
    });
    deliver({ type: "settingsChanged", language: "en", renderHtml: true });
    deliver(open("t1", "<b>bold</b>"));
    deliver({ type: "show", docId: "t1" });
    deliver(tabState(["t1"], "t1"));
    const tabElement = document.querySelector<HTMLElement>(".mp-titlebar .mp-tab")!;
    tabElement.dispatchEvent(
      new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 10 }),
    );
    const item = [...document.querySelectorAll<HTMLElement>(".mp-menu-item")].find((element) =>
      element.textContent?.includes("Render HTML")
    );
    expect(item?.getAttribute("aria-checked")).toBe("true");
    expect(item?.hasAttribute("disabled")).toBe(false);
    item!.click();

    attachDocuments(started);
    await ticks(6);
    expect(started.editor.documents.get("t1")!.renderHtmlShown).toBe(false);
  });
});
