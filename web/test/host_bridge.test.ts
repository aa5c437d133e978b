import { afterEach, describe, expect, it, vi } from "vitest";
import { HostBridge, type HostLayer, type LayerChannel } from "../src/bridge/host_bridge";

afterEach(() => {
  vi.restoreAllMocks();
  delete (globalThis as { window?: unknown }).window;
});

function fakeLayer(connect: Promise<unknown>) {
  const calls: [string, unknown][] = [];
  let channel: LayerChannel | null = null;
  const layer: HostLayer = {
    invoke(command, args) {
      calls.push([command, command === "editor_message" ? args.message : null]);
      if (command === "editor_connect") {
        channel = args.channel as LayerChannel;
        return connect;
      }
      return Promise.resolve(null);
    },
    Channel: class {
      onmessage: ((message: unknown) => void) | null = null;
    },
  };
  return { layer, calls, channel: () => channel! };
}

describe("HostBridge inside the layer", () => {
  it("queues messages until the connect settles, then sends them in order", async () => {
    let settle!: () => void;
    const { layer, calls, channel } = fakeLayer(new Promise((resolve) => (settle = () => resolve(null))));
    const bridge = new HostBridge(layer);
    const received: unknown[] = [];
    bridge.connect((message) => received.push(message));
    bridge.send({ type: "ready" });
    bridge.send({ type: "palette" });
    expect(calls.map(([c]) => c)).toEqual(["editor_connect"]);
    channel().onmessage!(JSON.stringify({ type: "show", docId: "t1" }));
    channel().onmessage!({ type: "bogus" });
    expect(received).toEqual([{ type: "show", docId: "t1" }]);
    settle();
    await Promise.resolve();
    await Promise.resolve();
    expect(calls).toEqual([["editor_connect", null], ["editor_message", { type: "ready" }], ["editor_message", {
      type: "palette",
    }]]);
  });

  it("sends the queue after a failed connect too, with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { layer, calls } = fakeLayer(Promise.reject(new Error("refused")));
    const bridge = new HostBridge(layer);
    bridge.connect(() => {});
    bridge.send({ type: "ready" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(warn).toHaveBeenCalledWith("[mirelpad] editor_connect failed", expect.any(Error));
    expect(calls.map(([c]) => c)).toEqual(["editor_connect", "editor_message"]);
  });
});

describe("HostBridge fallback", () => {
  it("uses window.chrome.webview for both directions", () => {
    const posted: unknown[] = [];
    let listener: ((event: { data: unknown }) => void) | null = null;
    (globalThis as { window?: unknown }).window = {
      chrome: {
        webview: { postMessage: (m: unknown) => posted.push(m),
          addEventListener: (_t: string, l: typeof listener) => (listener = l) },
      },
    };
    const bridge = new HostBridge();
    expect(bridge.insideHost).toBe(false);
    const received: unknown[] = [];
    bridge.connect((message) => received.push(message));
    bridge.send({ type: "ready" });
    listener!({ data: '{"type":"close","docId":"t2"}' });
    expect(posted).toEqual([{ type: "ready" }]);
    expect(received).toEqual([{ type: "close", docId: "t2" }]);
  });

  it("logs when there is no host at all", () => {
    (globalThis as { window?: unknown }).window = {};
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    const bridge = new HostBridge();
    bridge.connect(() => {});
    bridge.send({ type: "ready" });
    expect(warn).toHaveBeenCalledWith("[mirelpad] window.chrome.webview is missing. The editor runs without a host.");
    expect(debug).toHaveBeenCalledWith("[mirelpad] no host for message", { type: "ready" });
  });
});
