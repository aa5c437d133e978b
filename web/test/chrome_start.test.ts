// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../src/bridge/shell_messages";
import { installFakeWebview } from "./fake_webview";
import { startChrome, type StartedChrome } from "../src/startup/chrome_start";
import { attachDocuments } from "../src/startup/startup";
import { chromeParts } from "../src/startup/chrome_parts";
import { agentParts } from "../src/startup/agent_commands";
import type { HostLayer, LayerChannel } from "../src/bridge/host_bridge";

let sent: JsonObject[];
let deliver: (message: unknown) => void;
let started: StartedChrome;

const HOST = { type: "host", platform: "linux", version: "1.0.1", fileUrlBase: "mirelpadfile://localhost/",
  writeAcks: true };
const WINDOW = {
  type: "windowState",
  maximized: false,
  fullscreen: false,
  focused: true,
  titleBar: "custom",
  buttonLayout: { side: "right", buttons: ["minimize", "maximize", "close"], style: "neutral" },
  edgeResize: true,
};
const tab = (tabId: string) => ({ tabId, path: `/home/u/${tabId}.md`, title: `${tabId}.md`, dirty: false,
  mode: "markdown" });
const tabState = (ids: string[], active: string | null) => ({
  type: "tabState",
  tabs: ids.map((id) => ({ ...tab(id), active: id === active })),
  activeTabId: active,
  layout: { type: "pane", id: "p1", tabIds: ids, showing: active },
});
const open = (docId: string, text: string) => ({ type: "open", docId, text, path: `/home/u/${docId}.md`, dir: "/home/u",
  version: 1, mode: "markdown", fileType: "md" });
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const ticks = async (n: number) => {
  for (let i = 0; i < n; i++) await tick();
};

beforeEach(() => {
  delete (window as unknown as { __mirelpadFirstLink?: unknown }).__mirelpadFirstLink;
  document.body.innerHTML = '<div id="app"></div>';
  ({ sent, deliver } = installFakeWebview());
  started = startChrome(document, chromeParts());
});

afterEach(() => {
  for (const view of started.editor.documents.values()) view.destroy();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the chrome before the documents' script has loaded", () => {
  it("shows the tabs at once and hands the documents what waited for them, in order, once they join", async () => {
    const { editor } = started;
    deliver(HOST);
    deliver(WINDOW);
    deliver(open("t1", "one"));
    deliver(open("t2", "two"));
    deliver({ type: "show", docId: "t2" });
    deliver(tabState(["t1", "t2"], "t2"));
    deliver({ type: "close", docId: "t1" });
    deliver(tabState(["t2"], "t2"));
    // A page action on the active document, by the shell's command or a chord, waits as well; so does the
    // answer to a dialog the shell asked for after a request that waits, which it gets in the order it asked.
    deliver({ type: "command", action: "find" });
    deliver({ type: "request", reqId: "r7", op: "read", docId: "t404", args: {} });
    deliver({ type: "dialog", dialogId: "d1", kind: "confirm" });
    const active = document.querySelector<HTMLElement>(".mp-titlebar .mp-tab.is-active");
    expect(active?.textContent).toContain("t2.md");
    expect(editor.documents.size).toBe(0);
    expect(sent.filter((m) => m.type === "shellCall")).toEqual([]);

    attachDocuments(started);
    // A message that comes while the waiting ones are handed on goes behind them.
    deliver({ type: "external", docId: "t2", text: "two, changed", version: 2, ackSeq: null });
    await ticks(12);
    expect([...editor.documents.keys()]).toEqual(["t2"]);
    const view = editor.activeView()!;
    expect(view.id).toBe("t2");
    expect(view.text).toBe("two, changed");
    expect(view.host.querySelector(".mp-find")).not.toBeNull();
    expect(sent.filter((m) => m.type === "response" || m.type === "dialogResult").map((m) => m.type)).toEqual([
      "response", "dialogResult",
    ]);
    // From now on the documents take their messages as they come.
    deliver({ type: "close", docId: "t2" });
    expect(editor.documents.size).toBe(0);
  });

  it("hands quick waiting messages on in one task; the one after a long one, and each show, get a task of their own", async () => {
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const handled: string[] = [];
    for (const message of [{ type: "settings", spellcheck: true }, { type: "spellChanged" }, open("t1", "one"),
      { type: "show", docId: "t1" }, { type: "spellChanged" }, { type: "show", docId: "t1" }]) deliver(message);
    const handle = (message: JsonObject): void => {
      handled.push(message.type as string);
      clock += message.type === "open" ? 50 : 1;
    };
    started.attach({ handle, runCommand: () => {}, activate: () => {}, typeKeys: () => {} }, {});
    expect(handled).toEqual(["settings", "spellChanged", "open"]);
    await tick();
    expect(handled.slice(3)).toEqual(["show", "spellChanged"]);
    await tick();
    expect(handled.slice(3)).toEqual(["show", "spellChanged", "show"]);
  });

  it("opens the document shown last before the other documents whose opens wait right before it", async () => {
    const show = (docId: string) => ({ type: "show", docId });
    const external = (docId: string) => ({ type: "external", docId, text: "new", version: 2, ackSeq: null });
    const cases: [JsonObject[], string[]][] = [
      // A restored session: the first tab is shown as it opens, the active one after every open.
      [[open("t1", "1"), show("t1"), open("t2", "2"), open("t3", "3"), open("t4", "4"), show("t3")],
        ["open t1", "show t1", "open t3", "show t3", "open t2", "open t4"]],
      [[open("t2", "2"), open("t1", "1"), show("t1"), { type: "close", docId: "t1" }],
        ["open t1", "show t1", "open t2", "close t1"]],
      // Anything else between keeps its place, and so does what came before it.
      [[open("t1", "1"), { type: "spellChanged" }, open("t2", "2"), show("t2")],
        ["open t1", "spellChanged", "open t2", "show t2"]],
      [[open("t1", "1"), open("t2", "2"), external("t1"), show("t1")], ["open t1", "open t2", "external t1",
        "show t1"]],
      [[open("t1", "1"), open("t1", "1 again"), show("t1")], ["open t1", "open t1", "show t1"]],
    ];
    for (const [messages, order] of cases) {
      started = startChrome(document, chromeParts());
      vi.spyOn(performance, "now").mockImplementation(() => 0);
      for (const message of messages) deliver(message);
      const handled: string[] = [];
      const handle = (message: JsonObject): void =>
        void handled.push(`${message.type as string}${message.docId ? ` ${message.docId as string}` : ""}`);
      started.attach({ handle, runCommand: () => {}, activate: () => {}, typeKeys: () => {} }, {});
      await ticks(order.length);
      expect(handled).toEqual(order);
    }
  });

  it("hands a waiting request of the shell on without a pause, with everything that waited before it", async () => {
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const handled: string[] = [];
    for (const message of [open("t1", "one"), { type: "show", docId: "t1" }, open("t2", "two"), open("t3", "three"),
      { type: "request", reqId: "r1", op: "read", docId: "t3", args: {} }]) deliver(message);
    const handle = (message: JsonObject): void => {
      handled.push(`${message.type as string} ${message.docId as string}`);
      clock += message.type === "open" ? 50 : 1;
    };
    started.attach({ handle, runCommand: () => {}, activate: () => {}, typeKeys: () => {} }, {});
    expect(handled).toEqual(["open t1", "show t1", "open t2", "open t3", "request t3"]);
  });

  it("gives the documents the settings the chrome took before they joined", async () => {
    deliver(HOST);
    deliver({ type: "settingsChanged", lineNumbers: true, language: "en" });
    deliver(open("t1", "one\ntwo"));
    await ticks(3);
    attachDocuments(started);
    await ticks(3);
    expect(started.editor.documents.get("t1")!.host.querySelector(".cm-lineNumbers")).not.toBeNull();
  });
});

describe("requests from the shell", () => {
  it("runs a request only before its deadline and once the shell lets it, which it says it takes first", async () => {
    attachDocuments(started, agentParts());
    deliver(HOST);
    deliver(open("t1", "one"));
    await ticks(3);
    const now = Date.now();
    deliver({ type: "request", reqId: "r1", op: "setText", docId: "t1", args: { text: "in time" },
      deadline: now + 5000 });
    deliver({ type: "request", reqId: "r2", op: "setText", docId: "t1", args: { text: "too late" },
      deadline: now - 1 });
    deliver({ type: "request", reqId: "r3", op: "setText", docId: "t1", args: { text: "given up on" },
      deadline: now + 5000 });
    await ticks(3);
    const replies = (reqId: string) =>
      sent.filter((m) => (m.type === "requestTaken" || m.type === "response") && m.reqId === reqId);
    expect(replies("r1")).toEqual([{ type: "requestTaken", reqId: "r1" }]);
    expect(started.editor.documents.get("t1")!.text).toBe("one");
    deliver({ type: "requestGo", reqId: "r1", run: true });
    // The shell had answered r3 "did not answer" before its word arrived: r3 never runs.
    deliver({ type: "requestGo", reqId: "r3", run: false });
    await ticks(3);
    expect(replies("r1")).toEqual([{ type: "requestTaken", reqId: "r1" }, { type: "response", reqId: "r1",
      result: { ok: true } }]);
    expect(replies("r2")).toEqual([{
      type: "response",
      reqId: "r2",
      error: '"setText" came after the shell had stopped waiting; it was not run.',
    }]);
    expect(replies("r3")).toEqual([{ type: "requestTaken", reqId: "r3" }]);
    deliver({ type: "requestGo", reqId: "r3", run: true });
    await ticks(3);
    expect(replies("r3")).toEqual([{ type: "requestTaken", reqId: "r3" }]);
    expect(started.editor.documents.get("t1")!.text).toBe("in time");
  });
});

describe("the title bar in the user's language", () => {
  it("names its settings button in the language the settings ask for, which comes after the bar was made", () => {
    deliver(HOST);
    deliver(WINDOW);
    deliver(tabState(["t1"], "t1"));
    deliver({ type: "settingsChanged", language: "de" });
    const button = document.querySelector<HTMLElement>(".mp-titlebar .mp-settings-button")!;
    expect([button.getAttribute("aria-label"), button.title.startsWith("Einstellungen")]).toEqual(["Einstellungen",
      true]);
    deliver({ type: "settingsChanged", language: "en" });
    expect(button.getAttribute("aria-label")).toBe("Settings");
  });

  it("marks the settings button while an update is there to get, and names the window buttons", () => {
    deliver(HOST);
    deliver(WINDOW);
    deliver(tabState(["t1"], "t1"));
    const button = document.querySelector<HTMLElement>(".mp-titlebar .mp-settings-button")!;
    const marked = () => [button.getAttribute("aria-label"), button.querySelectorAll(".mp-cog-dot").length];
    for (const [state, expected] of [
      ["checking", ["Settings", 0]], ["available", ["Settings (an update is available)", 1]],
      ["downloading", ["Settings (an update is available)", 1]], ["ready", ["Settings (an update is available)", 1]],
      ["upToDate", ["Settings", 0]],
    ] as const) {
      deliver({ type: "updateState", state, currentVersion: "1.0.1", version: "1.0.2", canInstall: true });
      expect(marked(), state).toEqual(expected);
    }
    const names = [...document.querySelectorAll<HTMLElement>(".mp-titlebar .mp-winbtn")].map((
      b,
    ) => [b.getAttribute("aria-label"), b.title]);
    expect(names).toEqual([["Minimize", "Minimize"], ["Maximize", "Maximize"], ["Close", "Close"]]);
  });
});

describe("the shell's first messages before the first frame", () => {
  it("lay nothing out for a sole pane's minimum, which holds the title bar's parts, until the frame is painted", async () => {
    const measured = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function(this: Element) {
      return this.classList.contains("mp-titlebar") ? new DOMRect(0, 0, 800, 36) : new DOMRect(40, 0, 600, 36);
    });
    deliver(HOST);
    deliver(WINDOW);
    deliver(tabState(["t1"], "t1"));
    expect(document.querySelector(".mp-titlebar .mp-tab.is-active")).not.toBeNull();
    expect(measured).not.toHaveBeenCalled();
    const pane = document.querySelector<HTMLElement>(".mp-pane")!;
    expect(pane.style.minWidth).toBe("");

    // Once the frame is painted, the bars' area leaves 40 px on the left and 160 on the right of the title bar.
    await vi.waitFor(() => expect(pane.style.minWidth).toBe("370px"), { timeout: 10_000, interval: 5 });
  });
});

describe("loading the documents after the chrome's first frame", () => {
  it("waits for the frame's paint, and loads anyway when no frame comes", () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const painted = vi.fn();
    started.afterFirstFrame(painted);
    vi.advanceTimersByTime(0);
    expect(painted).not.toHaveBeenCalled();
    frames.shift()!(0);
    vi.advanceTimersByTime(0);
    expect(painted).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(painted).toHaveBeenCalledTimes(1);

    const noFrame = vi.fn();
    started.afterFirstFrame(noFrame);
    vi.advanceTimersByTime(100);
    expect(noFrame).not.toHaveBeenCalled();
    vi.advanceTimersByTime(200);
    expect(noFrame).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();
  });
});

describe("the root before the shell's host message, inside the layer", () => {
  /** Starts the chrome again, inside a fake layer; gives the channel the shell's messages come through. */
  function startInLayer(): () => LayerChannel {
    let channel: LayerChannel | null = null;
    const layer: HostLayer = {
      invoke(command, args) {
        if (command === "editor_connect") channel = args.channel as LayerChannel;
        return Promise.resolve(null);
      },
      Channel: class {
        onmessage: ((message: unknown) => void) | null = null;
      },
    };
    (window as unknown as { __MIRELPAD_LAYER__?: HostLayer }).__MIRELPAD_LAYER__ = layer;
    document.body.innerHTML = '<div id="app"></div>';
    started = startChrome(document, chromeParts());
    return () => channel!;
  }

  afterEach(() => {
    delete (window as unknown as { __MIRELPAD_LAYER__?: HostLayer }).__MIRELPAD_LAYER__;
  });

  it("stays out of the layout until host names the fonts, and shows at the latest after half a second", () => {
    vi.useFakeTimers();
    const channel = startInLayer();
    const root = started.editor.root;
    expect(root.hasAttribute("data-starting")).toBe(true);
    channel().onmessage!({ ...HOST, fontFamilies: { "Segoe UI": false } });
    expect(root.hasAttribute("data-starting")).toBe(false);

    startInLayer();
    expect(started.editor.root.hasAttribute("data-starting")).toBe(true);
    vi.advanceTimersByTime(499);
    expect(started.editor.root.hasAttribute("data-starting")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(started.editor.root.hasAttribute("data-starting")).toBe(false);
  });

  it("is not held outside the layer", () => {
    expect(started.editor.root.hasAttribute("data-starting")).toBe(false);
  });
});
