import type { JsonObject } from "../src/bridge/shell_messages";

/**
 * Puts the browser's fallback host on the window: what the page posts lands in `sent`, and `deliver` hands
 * the page a message as the shell would.
 */
export function installFakeWebview(): { sent: JsonObject[]; deliver: (message: unknown) => void } {
  const sent: JsonObject[] = [];
  const target = new EventTarget();
  (window as unknown as { chrome: unknown }).chrome = {
    webview: {
      postMessage: (message: JsonObject) => sent.push(message),
      addEventListener: (type: string, listener: EventListener) => target.addEventListener(type, listener),
    },
  };
  const deliver = (data: unknown): void => {
    const event = new Event("message") as Event & { data?: unknown };
    event.data = data;
    target.dispatchEvent(event);
  };
  return { sent, deliver };
}
