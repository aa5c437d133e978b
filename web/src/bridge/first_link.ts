/**
 * The page's link to the shell, opened by the page's first and smallest script (src/link_main.ts, a classic
 * script that runs while the entry document is read, before the editor's own scripts have loaded): the
 * shell answers the connect and "ready" with the window's state and the documents, and they wait in the
 * bridge until the editor starts and takes it. The two scripts are bundled apart, so the bridge is handed
 * over on the window. A page whose editor started first keeps the editor's own bridge: it connects once.
 */
import { HostBridge } from "./host_bridge";
import { heldKeyOf, type HeldKey } from "./early_keys";

const KEY = "__mirelpadFirstLink";
const KEYS = "__mirelpadFirstKeys";

type LinkWindow = { [KEY]?: HostBridge | "taken"; [KEYS]?: { keys: HeldKey[]; stop: () => void } };

function linkWindow(): LinkWindow | null {
  return typeof window === "undefined" ? null : (window as unknown as LinkWindow);
}

/** Connects and says "ready", unless the editor has started already. */
export function openFirstLink(): void {
  const win = linkWindow();
  if (!win || win[KEY]) return;
  const bridge = new HostBridge();
  bridge.open();
  bridge.send({ type: "ready" });
  win[KEY] = bridge;
}

/** The bridge the first script opened (it has said "ready"), or null; after this the first script opens none. */
export function takeFirstLink(): HostBridge | null {
  const win = linkWindow();
  if (!win) return null;
  const bridge = win[KEY];
  win[KEY] = "taken";
  return bridge && bridge !== "taken" ? bridge : null;
}

/**
 * Keeps the keys pressed from now until the editor starts, which would go nowhere: the window shows blank
 * before the editor's script has drawn the title bar.
 */
export function holdFirstKeys(): void {
  const win = linkWindow() as (LinkWindow & Window) | null;
  if (!win || win[KEYS]) return;
  const keys: HeldKey[] = [];
  const hold = (event: KeyboardEvent): void => {
    const key = event.isComposing ? null : heldKeyOf(event);
    if (!key) return;
    event.preventDefault();
    keys.push(key);
  };
  win.addEventListener("keydown", hold, true);
  win[KEYS] = { keys, stop: () => win.removeEventListener("keydown", hold, true) };
}

/** The keys held since the first script ran, in order; from now on the editor takes the keys itself. */
export function takeFirstKeys(): HeldKey[] {
  const held = linkWindow()?.[KEYS];
  if (!held) return [];
  held.stop();
  return held.keys.splice(0);
}
