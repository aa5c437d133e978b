/**
 * Gives back the garbage a long document's open leaves in the page's JavaScript heap. Opening a note of
 * 5 MB and parsing it up to the view leaves some 45 MiB of garbage there (copies of the text, the parse's
 * own work), which the engine frees only at its next full collection: that comes half a minute later or,
 * while the user types, later still, and until then the page holds it. Once such an open has settled (the
 * parse has gone as far past the view as it goes and stopped, and the tree has not changed between two
 * looks) and the user has not touched the keys, the mouse or the wheel for a moment, the page asks the
 * program's module in its web process for one full collection
 * (native/app/host/web_process/heap_collector.cpp; 10 to 20 ms). That is once for each open of a long
 * text, each change that replaces most of one (a reload) and each further megabyte the parse has gone
 * through since the last collection (a jump far into the text parses all of it before the view), never
 * while the user is at work, and never where the module is not there (a plain browser, the page's tests).
 */
import { language, syntaxParserRunning, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import { AHEAD } from "../markdown/parse_ahead";

/** A text this long leaves garbage worth a collection when it is opened. */
export const LONG_TEXT = 1 << 20;
/** How often the plugin looks whether the open has settled. */
export const CHECK_MS = 500;
/** How long the user must have left the input alone. */
export const QUIET_MS = 1000;

/** What the plugin needs of its surroundings: the collection (true when it was taken) and the last input's time. */
export interface HeapReleaseHost {
  collect: () => boolean;
  lastInput: () => number;
  now: () => number;
}

const INPUT_EVENTS = ["keydown", "pointerdown", "wheel"];
let lastInputAt = -Infinity;
let listening = false;

function listenForInput(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  const note = (): void => {
    lastInputAt = performance.now();
  };
  for (const type of INPUT_EVENTS) window.addEventListener(type, note, { capture: true, passive: true });
}

/** The web process module's function, when the page runs in the program. */
function moduleCollect(): (() => boolean) | null {
  const scope = globalThis as { __mirelpadCollectGarbage?: unknown };
  const collect = scope.__mirelpadCollectGarbage;
  return typeof collect === "function" ? () => Boolean(collect.call(scope)) : null;
}

/** The plugin with the program's module, or nothing where the module is not there. */
export function heapRelease(): Extension {
  const collect = moduleCollect();
  if (!collect) return [];
  listenForInput();
  return heapReleaseWith({ collect, lastInput: () => lastInputAt, now: () => performance.now() });
}

export function heapReleaseWith(host: HeapReleaseHost): Extension {
  return ViewPlugin.define((view) => new HeapRelease(view, host));
}

class HeapRelease {
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The tree at the last look: the open has settled once it stays the same. */
  private seenTree: unknown = null;
  /** How far the tree reached at the last collection: parsing another long stretch leaves garbage again. */
  private parsedAtCollection = 0;

  constructor(
    private readonly view: EditorView,
    private readonly host: HeapReleaseHost,
  ) {
    if (view.state.doc.length >= LONG_TEXT) this.watch();
  }

  update(update: ViewUpdate): void {
    if (update.state.doc.length < LONG_TEXT) return;
    if (update.docChanged && replacedMost(update)) {
      this.parsedAtCollection = 0;
      this.watch();
    } else if (syntaxTree(update.state).length - this.parsedAtCollection >= LONG_TEXT) this.watch();
  }

  destroy(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private watch(): void {
    if (this.timer !== null) return;
    this.seenTree = null;
    this.timer = setTimeout(() => this.look(), CHECK_MS);
  }

  private look(): void {
    this.timer = null;
    const tree = syntaxTree(this.view.state);
    const settled = this.parsed() && tree === this.seenTree;
    this.seenTree = tree;
    const quiet = this.host.now() - this.host.lastInput() >= QUIET_MS;
    // A collection that was not taken (one ran moments ago for another document) is not asked again.
    if (settled && quiet) {
      this.host.collect();
      this.parsedAtCollection = tree.length;
    } else this.timer = setTimeout(() => this.look(), CHECK_MS);
  }

  /**
   * Whether the parse has got as far past the view as it goes in the background, and plans no more work:
   * before that, each step leaves garbage of its own.
   */
  private parsed(): boolean {
    const state = this.view.state;
    if (!state.facet(language)) return true;
    return !syntaxParserRunning(this.view) &&
      syntaxTreeAvailable(state, Math.min(state.doc.length, this.view.viewport.to + AHEAD));
  }
}

/** Whether a change put in most of the new text: a reload, or another text in place of the old. */
function replacedMost(update: ViewUpdate): boolean {
  let inserted = 0;
  update.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    inserted += toB - fromB;
  });
  return inserted * 2 >= update.state.doc.length;
}
