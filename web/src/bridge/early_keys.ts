/**
 * Keys typed in the first moments of the start: the title bar and its tabs show before the active document's
 * view exists, and what the user types then has nowhere to go. Such keys wait here, in order with the chords
 * pressed between them, and are typed into the active document once its view is there. Only the start holds
 * keys: once the first document has been shown, a key goes where the focus is, as always.
 */

/** A key press as the page replays it. */
export interface HeldKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** A chord the page resolved while keys were held: it runs in its place among them. */
export type HeldChord = { kind: "editor"; action: string } | { kind: "forward"; chord: string };

type Held = { key: HeldKey } | { chord: HeldChord };

export interface EarlyKeyDeps {
  /** Runs `run` once everything the page has been given so far has been handled. */
  behind: (run: () => void) => void;
  /** Whether the active document can take keys now. */
  ready: () => boolean;
  type: (keys: HeldKey[]) => void;
  chord: (chord: HeldChord) => void;
}

/** The events the page itself dispatches when it replays held keys: they are not pressed again. */
export const replayedKeys = new WeakSet<Event>();

const NOT_TYPED = new Set([
  "Control", "Alt", "AltGraph", "Shift", "Meta", "OS", "CapsLock", "NumLock", "ScrollLock", "Fn", "Dead", "Process",
  "Compose",
]);

/** The key press as it is replayed, or null for one that types nothing by itself (a modifier, a dead key). */
export function heldKeyOf(event: KeyboardEvent): HeldKey | null {
  // WebKitGTK names Shift+Tab (the keyboard's "left tab") by nothing but its physical key.
  const key = event.key === "Unidentified" && event.code === "Tab" ? "Tab" : event.key;
  if (!key || key === "Unidentified" || NOT_TYPED.has(key)) return null;
  const { code, ctrlKey, altKey, shiftKey, metaKey } = event;
  return { key, code, ctrlKey, altKey, shiftKey, metaKey };
}

/** Whether the key inserts its character when the editor has no binding for it. */
export function typesText(key: HeldKey): boolean {
  return [...key.key].length === 1 && !key.ctrlKey && !key.altKey && !key.metaKey;
}

export class EarlyKeys {
  private readonly held: Held[] = [];
  /** What the page had been given before the first held key has been handled. */
  private due = false;
  private over = false;

  constructor(private readonly deps: EarlyKeyDeps) {}

  /** Whether a key press that nothing else takes is held now. */
  takes(): boolean {
    return !this.over && (this.held.length > 0 || !this.deps.ready());
  }

  /** Whether the start is over: from now on no key is held. */
  get finished(): boolean {
    return this.over;
  }

  /** Whether a chord must wait its turn behind keys held before it. */
  get holding(): boolean {
    return this.held.length > 0;
  }

  holdKey(key: HeldKey): void {
    this.hold({ key });
  }

  holdChord(chord: HeldChord): void {
    this.hold({ chord });
  }

  /** Types what was held, once the active document can take it; the start is over then. */
  release(): void {
    if (this.over || !this.deps.ready() || (this.held.length > 0 && !this.due)) return;
    this.over = true;
    const held = this.held.splice(0);
    let keys: HeldKey[] = [];
    for (const entry of held) {
      if ("key" in entry) {
        keys.push(entry.key);
        continue;
      }
      if (keys.length > 0) this.deps.type(keys);
      keys = [];
      this.deps.chord(entry.chord);
    }
    if (keys.length > 0) this.deps.type(keys);
  }

  private hold(entry: Held): void {
    this.held.push(entry);
    if (this.held.length > 1) return;
    this.deps.behind(() => {
      this.due = true;
      this.release();
    });
  }
}
