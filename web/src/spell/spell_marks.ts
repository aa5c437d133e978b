/**
 * The page's spell client. It blanks out what is not prose (code, links, addresses, paths, markup, tags),
 * sends the remaining text of the lines around the visible part of each view to the shell, one chunk per
 * line, keeps the answers in one cache for the whole page, and draws the errors as `cm-spell` marks. The
 * spell menu on a mark offers suggestions, "Add to dictionary" and "Ignore". The checking is the shell's.
 */
import { syntaxTree } from "@codemirror/language";
import { EditorSelection, StateEffect, type ChangeDesc, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import type { Tree } from "@lezer/common";
import type { JsonObject } from "../bridge/shell_messages";
import { changedBlocks, replacedIn, sameRanges, treeAround, type Extent } from "../markdown/syntax_blocks";
import { joined } from "../markdown/far_blocks";
import { DeferredKeys } from "../markdown/deferred_keys";
import { text } from "../state/language";
import { markupRanges } from "../markdown/html_markup";
import { wordPatternRanges, type Range } from "./word_patterns";
import { MovingTimer } from "../view/moving_timer";

export interface SpellError {
  start: number;
  length: number;
}

export const CHECK_DELAY_MS = 300;
/**
 * How long typing must have paused before the lines being typed on gain marks. The answer to the check
 * 300 ms after a key tends to come just before the next key after a short pause, and a line typed back to
 * a text checked before has its answer at once; drawn then, the marks were taken away again by the next key
 * (the line's text changed), and the two redraws of the line made that key the slowest of all.
 */
export const TYPING_HOLD_MS = 500;
export const LINE_MARGIN = 40;
export const MAX_CHUNKS = 400;
export const CACHE_LIMIT = 4000;
export const CACHE_TRIM = 1000;
export const SUGGEST_TIMEOUT_MS = 2000;
export const MAX_SUGGESTIONS = 8;
const STRONG_SUGGESTIONS = 3;

/** Syntax nodes that prose mode skips whole. */
export const EXCLUDED_NODES: ReadonlySet<string> = new Set([
  "InlineCode", "FencedCode", "CodeBlock", "Frontmatter", "MathBlock", "InlineMath", "URL", "Autolink", "HTMLTag",
  "Comment", "CommentBlock", "ProcessingInstruction", "LinkReference", "LinkTitle", "LinkLabel",
]);

const HASHTAG = /(^|[\s(])#[\p{L}\p{N}_/-]+/gu;
const LETTER = /\p{L}/u;
const HTML_SCRIPT = /<(script|style)\b/i;
const WORD_CHAR = /[\p{L}\p{M}\p{N}]/u;
const WORD_JOINERS = new Set(["'", "’", "-"]);

/** The line with every UTF-16 unit of the ranges (relative to the line) and every hashtag turned into a space. */
export function maskLine(line: string, ranges: readonly Range[]): string {
  let out = line;
  if (ranges.length > 0) {
    // Joined from the kept stretches and blanks: a long line is never split into single units.
    const cuts = ranges.map(([from, to]): Range => [Math.max(0, from), Math.min(line.length, to)])
      .filter(([from, to]) => to > from).sort((a, b) => a[0] - b[0]);
    const parts: string[] = [];
    let done = 0;
    for (const [from, to] of cuts) {
      if (to <= done) continue;
      const start = Math.max(from, done);
      parts.push(line.slice(done, start), " ".repeat(to - start));
      done = to;
    }
    parts.push(line.slice(done));
    out = parts.join("");
  }
  return out.replace(HASHTAG, (match, lead: string) => lead + " ".repeat(match.length - lead.length));
}

/** Prose mode: the document ranges of [from, to] that the syntax tree says are not prose. */
export function proseExcludedRanges(state: EditorState, from: number, to: number): Range[] {
  const ranges: Range[] = [];
  // Through a tree of the blocks in the range alone: iterating the whole tree steps through every node
  // before them at each level.
  treeAround(syntaxTree(state), from, to).iterate({
    from,
    to,
    enter(node) {
      const name = node.name;
      if (EXCLUDED_NODES.has(name) || name === "WikiEmbed") {
        ranges.push([node.from, node.to]);
        return false;
      }
      if (name === "HTMLBlock") {
        const source = state.doc.sliceString(node.from, node.to);
        if (HTML_SCRIPT.test(source)) ranges.push([node.from, node.to]);
        else for (const [a, b] of markupRanges(source)) ranges.push([node.from + a, node.from + b]);
        return false;
      }
      if (name === "Wikilink") {
        const source = state.doc.sliceString(node.from, node.to);
        const bar = source.indexOf("|");
        if (bar < 0) ranges.push([node.from, node.to]);
        else ranges.push([node.from, node.from + bar + 1], [Math.max(node.from, node.to - 2), node.to]);
        return false;
      }
      return undefined;
    },
  });
  return ranges;
}

export interface MaskedLine {
  from: number;
  text: string;
}

/** The lines from..to (1-based numbers, inclusive), each blanked as the spell mode says. */
export function maskedLines(state: EditorState, first: number, last: number, wordsMode: boolean): MaskedLine[] {
  const doc = state.doc;
  const start = doc.line(first);
  const end = doc.line(last);
  const prose = wordsMode ? [] : proseExcludedRanges(state, start.from, end.to);
  const out: MaskedLine[] = [];
  for (let n = first; n <= last; n++) {
    const line = doc.line(n);
    let ranges: Range[];
    if (wordsMode) {
      ranges = wordPatternRanges(line.text);
    } else {
      ranges = [];
      for (const [from, to] of prose) {
        if (from <= line.to && to >= line.from && to > from) ranges.push([from - line.from, to - line.from]);
      }
    }
    out.push({ from: line.from, text: maskLine(line.text, ranges) });
  }
  return out;
}

/** The word around a position within its line, or null: letters, marks and numbers, joined by ' ’ or -. */
export function wordAt(state: EditorState, pos: number): { from: number; to: number } | null {
  const line = state.doc.lineAt(pos);
  const chars = line.text;
  const isWord = (i: number): boolean => i >= 0 && i < chars.length && WORD_CHAR.test(chars[i]!);
  const counts = (i: number): boolean =>
    isWord(i) || (WORD_JOINERS.has(chars[i] ?? "") && isWord(i - 1) && isWord(i + 1));
  let start = pos - line.from;
  let end = start;
  while (start > 0 && counts(start - 1)) start--;
  while (end < chars.length && counts(end)) end++;
  return end > start ? { from: line.from + start, to: line.from + end } : null;
}

function validErrors(value: unknown, length: number): SpellError[] {
  if (!Array.isArray(value)) return [];
  const out: SpellError[] = [];
  for (const entry of value) {
    if (entry === null || typeof entry !== "object") continue;
    const { start, length: size } = entry as { start: unknown; length: unknown };
    if (!Number.isInteger(start) || !Number.isInteger(size)) continue;
    const s = start as number;
    const n = size as number;
    if (s >= 0 && n >= 1 && s + n <= length) out.push({ start: s, length: n });
  }
  return out.sort((a, b) => a.start - b.start);
}

/** The answers of the shell, by masked line text, shared by every view of the page. */
export class SpellCache {
  generation = 0;
  nextId = 1;
  readonly cache = new Map<string, SpellError[]>();
  readonly pending = new Map<string, { text: string; generation: number }>();
  readonly requests = new Map<string, string[]>();
  readonly inFlight = new Set<string>();

  /** Forgets every answer; answers to chunks sent before are dropped when they come. */
  reset(): void {
    this.generation++;
    this.cache.clear();
    this.inFlight.clear();
  }

  known(lineText: string): boolean {
    return this.cache.has(lineText) || this.inFlight.has(lineText);
  }

  /** Records the chunks of one request; gives their ids in order. */
  take(reqId: string, texts: readonly string[]): string[] {
    const ids = texts.map((lineText) => {
      const id = `c${this.nextId++}`;
      this.pending.set(id, { text: lineText, generation: this.generation });
      this.inFlight.add(lineText);
      return id;
    });
    this.requests.set(reqId, ids);
    return ids;
  }

  /** Takes one "spellResult"; gives whether anything was stored. */
  accept(reqId: unknown, results: unknown): boolean {
    let stored = false;
    for (const result of Array.isArray(results) ? results : []) {
      if (result === null || typeof result !== "object") continue;
      const id = (result as { id?: unknown }).id;
      const chunk = typeof id === "string" ? this.pending.get(id) : undefined;
      if (!chunk) continue;
      this.pending.delete(id as string);
      // A chunk of an older generation leaves the newer send of the same text in flight.
      if (chunk.generation !== this.generation) continue;
      this.inFlight.delete(chunk.text);
      if (this.cache.size >= CACHE_LIMIT) {
        let drop = CACHE_TRIM;
        for (const key of this.cache.keys()) {
          if (drop-- <= 0) break;
          this.cache.delete(key);
        }
      }
      this.cache.set(chunk.text, validErrors((result as { errors?: unknown }).errors, chunk.text.length));
      stored = true;
    }
    const ids = typeof reqId === "string" ? this.requests.get(reqId) : undefined;
    for (const id of ids ?? []) {
      const chunk = this.pending.get(id);
      if (!chunk) continue;
      this.pending.delete(id);
      if (chunk.generation === this.generation) this.inFlight.delete(chunk.text);
    }
    if (typeof reqId === "string") this.requests.delete(reqId);
    return stored;
  }
}

/** One entry of the spell menu; the shape the page's popup menu takes (the host's edit entries come as they are). */
export type SpellMenuItem =
  | "separator"
  | { label: string; submenu: SpellMenuItem[]; disabled?: boolean }
  | { label: string; action: () => void; strong?: boolean; disabled?: boolean; hint?: string | null; checked?: boolean;
    radio?: boolean };

export interface SpellMenuOptions {
  label: string;
  scroller: HTMLElement;
  onClose: (focusReturned: boolean) => void;
}

/** How the spell client shows menus: the page's popup menu, set by the start-up. */
export interface SpellMenus {
  open: (items: SpellMenuItem[], x: number, y: number, options: SpellMenuOptions) => void;
  closeAll: () => void;
  /** Whether another menu already took the event. */
  taken: (event: Event) => boolean;
  take: (event: Event) => void;
}

/** The editor host of a document's view: the settings at the spell section and its own edit-menu entries. */
export interface SpellEditorHost {
  /** The host's edit-menu entries for the point, or null when the view is no document's editor. */
  editItems: (view: EditorView, x: number, y: number) => SpellMenuItem[] | null;
  openSpellSettings: () => void;
  /** The menu has opened: the host hides what would stand over it (its format bar). */
  menuOpened?: () => void;
}

/**
 * A notice to the spell marks of a view: redraw, and with check also check again. `answer` says it brings
 * new answers of the shell, which wait on the lines being typed on until typing pauses.
 */
export const spellNotice = StateEffect.define<{ check: boolean; answer?: boolean }>();

/** The page-wide spell state: the cache, the enabled flag, the request counter and the ignored words. */
export class SpellClient {
  enabled = true;
  private counter = 1;
  readonly cache = new SpellCache();
  readonly views = new Set<EditorView>();
  readonly ignored = new Set<string>();
  private readonly waiting = new Map<string, (suggestions: string[]) => void>();
  /** Who shows marks outside the editors (the rendered table cells) and redraws them with the views. */
  private readonly markListeners = new Set<() => void>();
  send: (message: JsonObject) => void = () => {};
  menus: SpellMenus | null = null;
  host: SpellEditorHost | null = null;

  nextRequestId(prefix: "r" | "s"): string {
    return `${prefix}${this.counter++}`;
  }

  /** Tells every live view; with check it also checks again. */
  notifyAll(check: boolean, answer = false): void {
    for (const view of this.views) view.dispatch({ effects: spellNotice.of({ check, answer }) });
    for (const listener of this.markListeners) listener();
  }

  /** Calls the listener whenever the marks may have changed; gives the call that stops it. */
  onMarksChanged(listener: () => void): () => void {
    this.markListeners.add(listener);
    return () => this.markListeners.delete(listener);
  }

  onResult(message: JsonObject): void {
    if (this.cache.accept(message.reqId, message.results) && this.enabled) this.notifyAll(false, true);
  }

  onSuggestResult(message: JsonObject): void {
    const reqId = message.reqId;
    const resolve = typeof reqId === "string" ? this.waiting.get(reqId) : undefined;
    if (!resolve) return;
    this.waiting.delete(reqId as string);
    const list = Array.isArray(message.suggestions) ? message.suggestions : [];
    resolve(list.filter((s): s is string => typeof s === "string").slice(0, MAX_SUGGESTIONS));
  }

  onChanged(): void {
    // The shell says so as the window starts, before any view has checked: their own first checks are to come.
    const nothingChecked = this.cache.cache.size === 0 && this.cache.pending.size === 0 && this.ignored.size === 0;
    this.cache.reset();
    this.ignored.clear();
    if (!nothingChecked) this.notifyAll(true);
  }

  setEnabled(enabled: boolean): void {
    if (enabled === this.enabled) return;
    this.enabled = enabled;
    this.cache.reset();
    this.notifyAll(true);
  }

  /** Sends the chunks of one check; nothing when there are none. */
  request(texts: readonly string[]): void {
    if (texts.length === 0) return;
    const reqId = this.nextRequestId("r");
    const ids = this.cache.take(reqId, texts);
    this.send({ type: "spell", reqId, chunks: ids.map((id, i) => ({ id, text: texts[i]! })) });
  }

  /** The shell's suggestions for a word; none after 2 s without an answer. */
  suggestions(word: string): Promise<string[]> {
    const reqId = this.nextRequestId("s");
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiting.delete(reqId);
        resolve([]);
      }, SUGGEST_TIMEOUT_MS);
      this.waiting.set(reqId, (list) => {
        clearTimeout(timer);
        resolve(list);
      });
      this.send({ type: "spellSuggest", reqId, word });
    });
  }

  /** "Add to dictionary" or "Ignore": the marks of the word go at once; the shell answers "spellChanged". */
  keepWord(kind: "spellAdd" | "spellIgnore", word: string): void {
    this.ignored.add(word);
    this.send({ type: kind, word });
    this.notifyAll(false);
  }
}

/** The page's one spell client. */
export const spellClient = new SpellClient();

const SPELL_MARK = Decoration.mark({ class: "cm-spell" });

/** The errors of the lines from..to as document ranges, leaving out the page's ignored words. */
function errorRanges(view: EditorView, client: SpellClient, lines: MaskedLine[]): { from: number; to: number }[] {
  const out: { from: number; to: number }[] = [];
  for (const line of lines) {
    for (const error of client.cache.cache.get(line.text) ?? []) {
      const from = line.from + error.start;
      const to = from + error.length;
      if (!client.ignored.has(view.state.doc.sliceString(from, to))) out.push({ from, to });
    }
  }
  return out;
}

class SpellMarks {
  decorations: DecorationSet = Decoration.none;
  private readonly timer = new MovingTimer(() => this.check());
  private destroyed = false;
  /** Runs out once typing has paused for `TYPING_HOLD_MS`; while it runs, the view counts as being typed in. */
  private readonly typingTimer = new MovingTimer(() => this.typingPaused());
  /** Whether an answer's marks wait on the lines being typed on. */
  private held = false;
  /** The tree and the visible ranges the marks were drawn from. */
  private tree: Tree;
  private ranges: readonly Extent[];

  constructor(
    private readonly view: EditorView,
    private readonly wordsMode: boolean,
    private readonly client: SpellClient,
  ) {
    client.views.add(view);
    this.tree = syntaxTree(view.state);
    this.ranges = view.visibleRanges;
    this.decorations = this.draw();
    this.schedule();
    // A listener of its own: the window suppresses the browser's menu for every event first, and the editor
    // runs no handlers for events whose default was prevented.
    view.contentDOM.addEventListener("contextmenu", this.onContextMenu);
  }

  private readonly onContextMenu = (event: MouseEvent): void => {
    const menus = this.client.menus;
    if (!this.client.enabled || !menus || menus.taken(event)) return;
    if (!(event.target as HTMLElement | null)?.closest?.(".cm-spell")) return;
    const pos = this.view.posAtCoords({ x: event.clientX, y: event.clientY });
    if (pos === null || !this.markAt(pos)) return;
    menus.take(event);
    menus.closeAll();
    void spellMenu(this.view, pos, event.clientX, event.clientY, false, this.client);
  };

  /** Keys typed inside one line wait for the frame to paint; until then the marks are mapped. */
  private readonly deferred = new DeferredKeys<DecorationSet>();

  update(key: ViewUpdate): void {
    if (key.docChanged) this.noteTyping();
    if (this.deferred.keepsWaiting(key)) return;
    if (this.client.enabled && this.deferred.canWait(key, this.ranges)) {
      this.deferred.note(key, this.decorations);
      this.decorations = keptThroughKey(this.decorations, key.changes, caretInMark(key.view));
      this.schedule();
      return;
    }
    const [update, held] = this.deferred.take(key, this.decorations);
    this.decorations = held;
    const treeChanged = syntaxTree(update.state) !== syntaxTree(update.startState);
    const changed = update.docChanged || update.viewportChanged || treeChanged;
    let notice = false;
    let check = false;
    let answersOnly = true;
    for (const tr of update.transactions) {
      for (const effect of tr.effects) {
        if (effect.is(spellNotice)) {
          notice = true;
          check ||= effect.value.check;
          answersOnly &&= effect.value.answer === true;
        }
      }
    }
    // While the view stays on the same text, only the lines of the blocks the update changed are drawn again.
    const partly = !notice && this.client.enabled && sameRanges(this.ranges, update.view.visibleRanges, update);
    const holding = notice && answersOnly && this.typingTimer.pending;
    if (changed || notice)
      this.decorations = partly ? this.redraw(update) : holding ? this.drawHolding(update) : this.draw();
    if (notice && !holding) this.held = false;
    this.tree = syntaxTree(update.state);
    this.ranges = update.view.visibleRanges;
    if (changed || check) this.schedule();
  }

  destroy(): void {
    this.destroyed = true;
    this.view.contentDOM.removeEventListener("contextmenu", this.onContextMenu);
    this.timer.cancel();
    this.typingTimer.cancel();
    this.client.views.delete(this.view);
  }

  private schedule(): void {
    this.timer.set(CHECK_DELAY_MS);
  }

  /** Restarts the pause after the last edit; when it runs out, marks held back are drawn. */
  private noteTyping(): void {
    this.typingTimer.set(TYPING_HOLD_MS);
  }

  private typingPaused(): void {
    if (!this.held || this.destroyed) return;
    this.held = false;
    this.view.dispatch({ effects: spellNotice.of({ check: false }) });
  }

  private visibleLines(margin: number): [number, number] | null {
    const ranges = this.view.visibleRanges;
    if (ranges.length === 0) return null;
    const doc = this.view.state.doc;
    const first = doc.lineAt(ranges[0]!.from).number;
    const last = doc.lineAt(ranges[ranges.length - 1]!.to).number;
    return [Math.max(1, first - margin), Math.min(doc.lines, last + margin)];
  }

  private check(): void {
    if (!this.client.enabled || this.destroyed) return;
    const span = this.visibleLines(LINE_MARGIN);
    if (!span) return;
    const texts: string[] = [];
    const taken = new Set<string>();
    for (const line of maskedLines(this.view.state, span[0], span[1], this.wordsMode)) {
      if (texts.length >= MAX_CHUNKS) break;
      if (taken.has(line.text) || !LETTER.test(line.text) || this.client.cache.known(line.text)) continue;
      taken.add(line.text);
      texts.push(line.text);
    }
    this.client.request(texts);
  }

  private draw(): DecorationSet {
    return Decoration.set(this.drawnRanges().map((r) => SPELL_MARK.range(r.from, r.to)));
  }

  private drawnRanges(): { from: number; to: number }[] {
    if (!this.client.enabled) return [];
    const span = this.visibleLines(0);
    if (!span) return [];
    return errorRanges(this.view, this.client, maskedLines(this.view.state, span[0], span[1], this.wordsMode));
  }

  /** A full drawing, holding back the marks that typing has not seen yet on the lines being typed on. */
  private drawHolding(update: ViewUpdate): DecorationSet {
    const ranges = this.heldBack(update.state, this.decorations.map(update.changes), this.drawnRanges());
    return Decoration.set(ranges.map((r) => SPELL_MARK.range(r.from, r.to)));
  }

  /**
   * The marks without those on a line that holds a cursor or a selection's end and that the view does not
   * show yet: while typing goes on, such a line only loses marks (its text changed), and gains them once
   * typing pauses. Each mark shown stays one the shell gave for the text.
   */
  private heldBack(state: EditorState, shown: DecorationSet,
    ranges: { from: number; to: number }[]): { from: number; to: number }[] {
    const doc = state.doc;
    const lines = state.selection.ranges.map((range) => doc.lineAt(range.head));
    const typed = (r: { from: number; to: number }): boolean =>
      lines.some((line) => r.from >= line.from && r.to <= line.to);
    const isShown = (r: { from: number; to: number }): boolean => {
      let found = false;
      shown.between(r.from, r.to, (from, to) => {
        if (from === r.from && to === r.to) found = true;
        return found ? false : undefined;
      });
      return found;
    };
    const kept = ranges.filter((r) => !typed(r) || isShown(r));
    if (kept.length < ranges.length) this.held = true;
    return kept;
  }

  /** The old marks mapped, with the lines of the stretches the update changed drawn again. */
  private redraw(update: ViewUpdate): DecorationSet {
    const tree = syntaxTree(update.state);
    const { stretches } = changedBlocks(update, this.tree, this.ranges, tree, []);
    const mapped = this.decorations.map(update.changes);
    const span = this.visibleLines(0);
    if (!span || stretches.length === 0) return mapped;
    const doc = update.state.doc;
    // The stretches of one keystroke mostly cover the same line: each line is masked and looked up once.
    const lines = joined(
      stretches.map(({ from, to }) =>
        [Math.max(span[0], doc.lineAt(from).number), Math.min(span[1], doc.lineAt(to).number) + 1] as const
      ),
    );
    const marks = lines.flatMap(([first, end]) =>
      errorRanges(this.view, this.client, maskedLines(update.state, first, end - 1, this.wordsMode))
    );
    const drawn = this.typingTimer.pending ? this.heldBack(update.state, mapped, marks) : marks;
    return replacedIn(mapped, stretches, drawn.map((r) => SPELL_MARK.range(r.from, r.to)));
  }

  markAt(pos: number): { from: number; to: number } | null {
    let found: { from: number; to: number } | null = null;
    this.decorations.between(pos, pos, (from, to) => {
      found = { from, to };
      return false;
    });
    return found;
  }
}

/**
 * Whether the engine's caret lies in a drawn spelling mark. Where a key types at the edge of a mark, the
 * engine has put the text into the node the caret was in before the editor sees the key; the marks of the
 * key's frame follow it there.
 */
function caretInMark(view: EditorView): boolean {
  const node = view.dom.ownerDocument.getSelection()?.focusNode ?? null;
  const element = node && (node.nodeType === 3 ? node.parentElement : node as Element);
  return !!element?.closest(".cm-spell") && view.contentDOM.contains(element);
}

/**
 * The marks of a key's frame: mapped through the key, a mark that it typed into kept, and one whose edge it
 * typed at grown over the text where the engine put it (`grow`). The text the key changed has no answer yet,
 * but taking a mark off there, or drawing it anew around the caret, makes the engine replace the text node the
 * caret is in, which repaints the whole window in the key's frame; the step after the frame draws the marks
 * the answers give.
 */
function keptThroughKey(marks: DecorationSet, changes: ChangeDesc, grow: boolean): DecorationSet {
  const mapped = marks.map(changes);
  if (!grow) return mapped;
  let result = mapped;
  changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    if (toB === fromB) return;
    const grown: Range[] = [];
    result.between(fromB, toB, (from, to) => {
      if (to === fromB || from === toB) grown.push([Math.min(from, fromB), Math.max(to, toB)]);
    });
    if (grown.length === 0) return;
    result = result.update({
      filter: (from, to) => to !== fromB && from !== toB,
      filterFrom: fromB,
      filterTo: toB,
      add: grown.map(([from, to]) => SPELL_MARK.range(from, to)),
    });
  });
  return result;
}

const spellPlugins = new WeakMap<EditorView, SpellMarks>();

/** The spell extension of one document view: marks, checks around the viewport and the spell menu. */
export function spellExtension(wordsMode: boolean, client: SpellClient = spellClient): Extension {
  const plugin = ViewPlugin.define(
    (view) => {
      const marks = new SpellMarks(view, wordsMode, client);
      spellPlugins.set(view, marks);
      return marks;
    },
    { decorations: (marks) => marks.decorations },
  );
  return plugin;
}

/** Opens the spell menu for the mark at the position (or, with force, the word there); gives whether it opened. */
export async function spellMenu(
  view: EditorView,
  pos: number,
  x: number,
  y: number,
  force: boolean,
  client: SpellClient = spellClient,
): Promise<boolean> {
  const menus = client.menus;
  if (!client.enabled || !menus) return false;
  const range = spellPlugins.get(view)?.markAt(pos) ?? (force ? wordAt(view.state, pos) : null);
  if (!range) return false;
  view.dispatch({ selection: EditorSelection.range(range.from, range.to), userEvent: "select" });
  const word = view.state.doc.sliceString(range.from, range.to);
  const suggestions = await client.suggestions(word);
  // The word was edited while the suggestions came: the menu would act on another text.
  if (view.state.doc.sliceString(range.from, range.to) !== word) return false;

  const replaceWith = (suggestion: string) => (): void => {
    view.focus();
    view.dispatch({
      changes: { from: range.from, to: range.to, insert: suggestion },
      selection: { anchor: range.from + suggestion.length },
      userEvent: "input.spell",
    });
  };
  const none: SpellMenuItem = { label: text("spell.spell.no_suggestions"), action: () => {}, disabled: true };
  const all: SpellMenuItem[] = suggestions.length > 0
    ? suggestions.map((s) => ({ label: s, action: replaceWith(s) }))
    : [none];
  const hostItems = client.host?.editItems(view, x, y) ?? null;
  const items: SpellMenuItem[] = [
    ...(suggestions.length > 0
      ? suggestions.slice(0, STRONG_SUGGESTIONS).map((s) => ({ label: s, action: replaceWith(s), strong: true }))
      : [none]),
    {
      label: text("spell.spell.spelling"),
      submenu: [
        ...all,
        "separator",
        { label: text("spell.spell.add_to_dictionary"), action: () => client.keepWord("spellAdd", word) },
        { label: text("spell.spell.ignore"), action: () => client.keepWord("spellIgnore", word) },
        ...(hostItems
          ? ["separator" as const, { label: text("spell.spell.spell_check"),
            action: () => client.host?.openSpellSettings() }] : []),
      ],
    },
    ...(hostItems ? ["separator" as const, ...hostItems] : []),
  ];
  menus.open(items, x, y, {
    label: text("spell.spell.spelling"),
    scroller: view.scrollDOM,
    onClose: (focusReturned) => {
      if (focusReturned) view.focus();
    },
  });
  if (hostItems) client.host?.menuOpened?.();
  return true;
}

/** The error ranges inside [from, to] of a view (none while disabled); the table view asks for cell text. */
export function spellErrorsInRange(
  view: EditorView,
  from: number,
  to: number,
  wordsMode = false,
  client: SpellClient = spellClient,
): { from: number; to: number }[] {
  if (!client.enabled) return [];
  const doc = view.state.doc;
  const lines = maskedLines(view.state, doc.lineAt(from).number, doc.lineAt(to).number, wordsMode);
  return errorRanges(view, client, lines).filter((r) => r.from >= from && r.to <= to);
}

function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
}

/** Wraps every whole-word occurrence of the words in the element's text in a `cm-spell` span. */
export function markRenderedWords(element: HTMLElement, words: readonly string[],
  client: SpellClient = spellClient): void {
  const wanted = [...new Set(words)].filter((w) => w.length > 0 && !client.ignored.has(w));
  if (wanted.length === 0) return;
  const pattern = new RegExp(
    `(?<![\\p{L}\\p{M}\\p{N}])(?:${wanted.map(escapeRegExp).join("|")})(?![\\p{L}\\p{M}\\p{N}])`, "gu",
  );
  const doc = element.ownerDocument;
  const walker = doc.createTreeWalker(element, 4 /* NodeFilter.SHOW_TEXT */);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!(node.parentElement?.closest("code, .katex, .cm-math-inline"))) nodes.push(node as Text);
  }
  for (const node of nodes) {
    const value = node.data;
    pattern.lastIndex = 0;
    const matches = [...value.matchAll(pattern)];
    if (matches.length === 0) continue;
    const fragment = doc.createDocumentFragment();
    let at = 0;
    for (const match of matches) {
      if (match.index > at) fragment.append(value.slice(at, match.index));
      const span = doc.createElement("span");
      span.className = "cm-spell";
      span.textContent = match[0];
      fragment.append(span);
      at = match.index + match[0].length;
    }
    if (at < value.length) fragment.append(value.slice(at));
    node.replaceWith(fragment);
  }
}
