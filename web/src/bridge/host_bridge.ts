/**
 * The page's link to the native shell. Inside our web-view layer it connects with the page command
 * `editor_connect` and sends with `editor_message`; outgoing messages wait in a queue until the connect has
 * settled, so the shell sees them in the order they were sent. Outside the layer it falls back to
 * `window.chrome.webview` (which the browser tests provide as their fake host).
 */
import { parse, type JsonObject, type ShellMessage } from "./shell_messages";

export { parse };

/** A channel of the layer: the shell delivers its messages through it, in the order it sent them. */
export interface LayerChannel {
  onmessage: ((message: unknown) => void) | null;
}

/**
 * What the layer's user script puts on the window before the page's scripts run: `invoke` calls a page
 * command (resolving or rejecting with the command's answer) and `Channel` makes a channel the command's
 * arguments can carry.
 */
export interface HostLayer {
  invoke(command: string, args: JsonObject): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => LayerChannel;
}

interface WebviewFallback {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

type HostWindow = Window & {
  __MIRELPAD_LAYER__?: HostLayer;
  chrome?: { webview?: WebviewFallback };
};

export type MessageHandler = (message: ShellMessage) => void;

function hostWindow(): HostWindow | null {
  return typeof window === "undefined" ? null : (window as HostWindow);
}

function findLayer(): HostLayer | null {
  const layer = hostWindow()?.__MIRELPAD_LAYER__;
  return layer && typeof layer.invoke === "function" && typeof layer.Channel === "function" ? layer : null;
}

function webviewFallback(): WebviewFallback | null {
  return hostWindow()?.chrome?.webview ?? null;
}

export class HostBridge {
  readonly insideHost: boolean;
  connectQueue: JsonObject[] | null = null;
  private readonly layer: HostLayer | null;
  /** Set once the bridge has connected; until a handler is given, the shell's messages wait in `held`. */
  private connected = false;
  private handler: MessageHandler | null = null;
  private held: ShellMessage[] = [];
  /** Held messages handed on but not yet handled: later ones wait their turn behind them. */
  private replaying = 0;

  constructor(layer: HostLayer | null = findLayer()) {
    this.layer = layer;
    this.insideHost = layer !== null;
  }

  /**
   * Connects, handing the shell's messages to the handler. A bridge that has connected already hands on the
   * messages held since then first, in the next task, one after the other with the promises each leaves
   * settled before the next: no frame is drawn between them, so the first frame shows what they all say
   * (a frame between them drew the page as it stood after each, at the start a page without its tabs).
   */
  connect(handler: MessageHandler): void {
    this.handler = handler;
    if (!this.connected) {
      this.open();
      return;
    }
    const held = this.held.splice(0);
    if (held.length === 0) return;
    this.replaying++;
    setTimeout(() => void this.handOn(held), 0);
  }

  private async handOn(messages: ShellMessage[]): Promise<void> {
    try {
      for (const message of messages) {
        try {
          this.handler?.(message);
        } catch (error) {
          console.error("[mirelpad] a shell message failed", error);
        }
        await Promise.resolve();
      }
    } finally {
      this.replaying--;
    }
  }

  /** Connects before the page can handle messages: they are held until `connect` gives the handler. */
  open(): void {
    if (this.connected) return;
    this.connected = true;
    const deliver = (raw: unknown): void => {
      const message = parse(raw);
      if (!message) return;
      if (!this.handler) this.held.push(message);
      else if (this.replaying > 0) this.later(message);
      else this.handler(message);
    };
    if (this.layer) {
      const channel = new this.layer.Channel(deliver);
      channel.onmessage = deliver;
      this.connectQueue = [];
      const settle = (): void => {
        const queued = this.connectQueue ?? [];
        this.connectQueue = null;
        for (const message of queued) this.send(message);
      };
      this.layer.invoke("editor_connect", { channel }).then(settle, (error: unknown) => {
        console.warn("[mirelpad] editor_connect failed", error);
        settle();
      });
      return;
    }
    const webview = webviewFallback();
    if (!webview) {
      console.warn("[mirelpad] window.chrome.webview is missing. The editor runs without a host.");
      return;
    }
    webview.addEventListener("message", (event) => deliver(event.data));
  }

  private later(message: ShellMessage): void {
    this.replaying++;
    setTimeout(() => {
      this.replaying--;
      this.handler?.(message);
    }, 0);
  }

  /** Sends one page message; never throws, since the shell keeps its own outbox and the page goes on. */
  send(message: JsonObject): void {
    if (this.layer) {
      if (this.connectQueue) {
        this.connectQueue.push(message);
        return;
      }
      let call: Promise<unknown>;
      try {
        call = this.layer.invoke("editor_message", { message });
      } catch (error) {
        console.warn("[mirelpad] editor_message failed", error);
        return;
      }
      call.catch((error: unknown) => console.warn("[mirelpad] editor_message failed", error));
      return;
    }
    const webview = webviewFallback();
    if (!webview) {
      console.debug("[mirelpad] no host for message", message);
      return;
    }
    try {
      webview.postMessage(message);
    } catch (error) {
      console.warn("[mirelpad] editor_message failed", error);
    }
  }
}
