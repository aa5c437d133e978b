// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { JsonObject } from "../src/bridge/shell_messages";
import { installFakeWebview } from "./fake_webview";
import { openFirstLink } from "../src/bridge/first_link";
import { startEditor } from "../src/startup/startup";

let sent: JsonObject[];
let deliver: (message: unknown) => void;

const HOST = { type: "host", platform: "linux", version: "1.0.1", fileUrlBase: "mirelpadfile://localhost/",
  writeAcks: true };
const OPEN = { type: "open", docId: "t1", text: "early text", path: "/home/u/t1.md", dir: "/home/u", version: 1,
  mode: "plain", fileType: "txt" };
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  // Each test is a page of its own: its first script has not run yet.
  delete (window as unknown as { __mirelpadFirstLink?: unknown }).__mirelpadFirstLink;
  document.body.innerHTML = '<div id="app"></div>';
  ({ sent, deliver } = installFakeWebview());
});

describe("the link the page's first script opens", () => {
  it("says ready at once and hands what the shell sent meanwhile to the editor, in order", async () => {
    openFirstLink();
    expect(sent.map((m) => m.type)).toEqual(["ready"]);
    deliver(HOST);
    deliver(OPEN);
    deliver({ type: "show", docId: "t1" });
    const editor = startEditor(document);
    // "ready" is not said twice; the palette follows once the editor can read it.
    expect(sent.map((m) => m.type)).toEqual(["ready", "palette"]);
    // A message that comes while the held ones are handed on waits its turn behind them.
    deliver({ type: "close", docId: "t1" });
    expect(editor.documents.size).toBe(0);
    await tick();
    await tick();
    expect(editor.ui.host?.platform).toBe("linux");
    expect(editor.documents.size).toBe(0);
    expect(document.querySelector(".mp-view")).toBeNull();
    // Afterwards messages are handled as they come.
    deliver(OPEN);
    expect(editor.documents.get("t1")?.text).toBe("early text");
    for (const view of editor.documents.values()) view.destroy();
  });

  it("opens nothing once the editor has started with its own bridge", async () => {
    const editor = startEditor(document);
    openFirstLink();
    expect(sent.map((m) => m.type)).toEqual(["ready", "palette"]);
    deliver(OPEN);
    expect(editor.documents.get("t1")?.text).toBe("early text");
    for (const view of editor.documents.values()) view.destroy();
  });
});
