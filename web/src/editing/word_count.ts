/**
 * The word and character count under a document: `countText` with its rules for Chinese and Japanese
 * text, the visible text of a Markdown document (what the reader sees, without the marks), and the count
 * bar that counts in idle time, a slice at a time, so typing never waits for it. The bar reads the text
 * itself, in sections that are each parsed on their own (count_sections.ts), never the editor's syntax
 * tree: the count of a text is the same however far the editor has parsed it, and an edit has only its
 * own section counted again.
 */
import { Text, type ChangeDesc, type EditorState, type Extension } from "@codemirror/state";
import { showPanel, type EditorView, type Panel, type ViewUpdate } from "@codemirror/view";
import type { Tree } from "@lezer/common";
import { calloutLine } from "../markdown/callouts";
import { replaceTags } from "../markdown/html_markup";
import { markdownParser, wikiInner, wikiTarget } from "../markdown/markdown_extensions";
import { sectionsOf, type Section } from "../markdown/count_sections";
import { currentLanguage, onLanguageChange, text, timeFormatting } from "../state/language";
import { MovingTimer } from "../view/moving_timer";

export interface WordCount {
  words: number;
  chars: number;
  charsNoSpaces: number;
}

const ZERO: WordCount = { words: 0, chars: 0, charsNoSpaces: 0 };
// The prolonged sound mark belongs to kana words although its script is the common one.
const CJK_CHAR = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u30fc]/gu;
const WIDE = /[\u2e80-\u{10ffff}]/u;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

function add(a: WordCount, b: WordCount): WordCount {
  return { words: a.words + b.words, chars: a.chars + b.chars, charsNoSpaces: a.charsNoSpaces + b.charsNoSpaces };
}

const RUN = /\S+/gu;
const PAIR = /[\uD800-\uDBFF][\uDC00-\uDFFF]/g;

/**
 * Counts a text given in pieces, which may be cut anywhere but inside a surrogate pair: a run of non-blanks
 * that goes on into the next piece is one run. So a long line is counted a piece at a time.
 */
export class TextCounter {
  private words = 0;
  private chars = 0;
  private charsNoSpaces = 0;
  /** The runs begun on the current line so far. */
  private runsOnLine = 0;
  /** The run the last piece ended in: its Han and kana characters, and whether the rest holds a letter or digit. */
  private open: { cjk: number; letter: boolean } | null = null;

  /** Adds the next piece of the text. */
  feed(piece: string): void {
    const lines = piece.split("\n");
    lines.forEach((line, i) => {
      if (i > 0) {
        this.close();
        this.runsOnLine = 0;
      }
      this.feedLine(line);
    });
  }

  private feedLine(line: string): void {
    RUN.lastIndex = 0;
    let end = 0;
    for (const match of line.matchAll(RUN)) {
      const run = match[0];
      if (match.index > 0 || this.open === null) this.begin();
      const open = this.open!;
      const points = run.length - (run.match(PAIR)?.length ?? 0);
      this.charsNoSpaces += points;
      this.chars += points;
      if (WIDE.test(run)) {
        open.cjk += run.match(CJK_CHAR)?.length ?? 0;
        open.letter ||= LETTER_OR_DIGIT.test(run.replace(CJK_CHAR, " "));
      } else open.letter ||= LETTER_OR_DIGIT.test(run);
      end = match.index + run.length;
    }
    // A piece that ends in a blank ends its last run; one that ends in a run leaves it open.
    if (end < line.length || line.length === 0) this.close();
  }

  private begin(): void {
    this.close();
    if (this.runsOnLine > 0) this.chars++;
    this.runsOnLine++;
    this.open = { cjk: 0, letter: false };
  }

  private close(): void {
    if (!this.open) return;
    this.words += this.open.cjk + (this.open.letter ? 1 : 0);
    this.open = null;
  }

  /** The count of all pieces given so far. */
  result(): WordCount {
    this.close();
    return { words: this.words, chars: this.chars, charsNoSpaces: this.charsNoSpaces };
  }
}

/** Words are runs of non-blanks; neighbouring words count one space between them, line breaks none. */
export function countText(input: string): WordCount {
  const counter = new TextCounter();
  counter.feed(input);
  return counter.result();
}

const LEFT_OUT = new Set([
  "Image", "WikiEmbed", "HorizontalRule", "LinkReference", "Comment", "CommentBlock", "ProcessingInstruction",
  "ProcessingInstructionBlock", "Frontmatter", "MathBlock", "InlineMath",
]);
const REMOVED_MARKS = new Set([
  "EmphasisMark", "StrikethroughMark", "HighlightMark", "CodeMark", "LinkMark", "LinkTitle", "LinkLabel",
  "WikilinkMark",
]);
const BLANKED = new Set([
  "TableDelimiter", "HTMLTag", "HardBreak", "QuoteMark", "ListMark", "TaskMarker", "HeaderMark", "CodeInfo",
]);

interface Edit {
  from: number;
  to: number;
  insert: string;
}

/** The text a reader sees of [from, to) of a Markdown document, for counting. */
export function visibleMarkdownText(state: { readonly doc: Text }, tree: Tree, from: number, to: number): string {
  const slice = (a: number, b: number): string => state.doc.sliceString(Math.max(a, from), Math.min(b, to));
  const edits: Edit[] = [];
  const edit = (a: number, b: number, insert: string): void => {
    const start = Math.max(a, from);
    const end = Math.min(b, to);
    if (start < end) edits.push({ from: start, to: end, insert });
  };
  tree.iterate({
    from,
    to,
    enter: (node) => {
      const name = node.name;
      if (LEFT_OUT.has(name)) {
        edit(node.from, node.to, "");
        return false;
      }
      if (REMOVED_MARKS.has(name) || (name === "URL" && node.node.parent?.name === "Link")) {
        edit(node.from, node.to, "");
        return false;
      }
      if (BLANKED.has(name)) {
        edit(node.from, node.to, " ");
        return false;
      }
      if (name === "Escape") {
        edit(node.from, node.from + 1, "");
        return false;
      }
      if (name === "Wikilink") {
        edit(node.from, node.to, wikiTarget(wikiInner(state.doc.sliceString(node.from, node.to))).display);
        return false;
      }
      if (name === "HTMLBlock") {
        edit(node.from, node.to, replaceTags(slice(node.from, node.to), " "));
        return false;
      }
      if (name === "Blockquote") {
        const line = state.doc.lineAt(node.from);
        const callout = calloutLine(line.text);
        if (callout) edit(line.from, line.from + callout.titleAt, " ");
      }
      return true;
    },
  });
  edits.sort((a, b) => a.from - b.from || a.to - b.to);
  let out = "";
  let at = from;
  for (const e of edits) {
    if (e.from < at) continue;
    out += state.doc.sliceString(at, e.from) + e.insert;
    at = e.to;
  }
  return out + state.doc.sliceString(at, to);
}

/** What a count bar counts: the document's mode, and for tables the cell texts of each row. */
export interface CountSource {
  kind: "markdown" | "plain" | "table";
  rows?: (text: string) => string[][];
}

const FIRST_DELAY_MS = 0;
const DOC_DELAY_MS = 250;
const SELECTION_DELAY_MS = 60;
const RESTART_DELAY_MS = 60;
const IDLE_TIMEOUT_MS = 600;
const SLICE_MIN_MS = 4;
const IDLE_SPARE_MS = 2;
const FALLBACK_SLICE_MS = 6;

/** A long stretch is counted this many characters at a time, each part running on to the end of its line. */
const PART_CHARS = 65_536;

/**
 * The count of [from, to) of a stretch of text read on its own: a Markdown one as its own parse shows it to a
 * reader. Yields between steps of the parse and between parts of the count, so that a long stretch (a long
 * code block, a text without blank lines) never holds the page up for long.
 */
export function* countInSteps(source: string, kind: "markdown" | "plain", from: number,
  to: number): Generator<void, WordCount> {
  let tree: Tree | null = null;
  if (kind === "markdown") {
    const parse = markdownParser.startParse(source);
    while (!(tree = parse.advance())) yield;
  }
  const counter = new TextCounter();
  if (!tree) {
    // Plain text is counted in parts cut anywhere but inside a character: a line of megabytes too.
    for (let start = from; start < to;) {
      let end = Math.min(to, start + PART_CHARS);
      if (end < to && isHighSurrogate(source.charCodeAt(end - 1))) end++;
      counter.feed(source.slice(start, end));
      start = end;
      if (start < to) yield;
    }
    return counter.result();
  }
  // What a reader sees of a Markdown text is worked out over whole lines (a mark can reach across a cut).
  const doc = Text.of(source.split("\n"));
  for (let start = from; start < to;) {
    const end = Math.min(to, doc.lineAt(Math.min(to, start + PART_CHARS)).to);
    counter.feed(visibleMarkdownText({ doc }, tree, start, end));
    start = end + 1;
    if (start < to) {
      counter.feed("\n");
      yield;
    }
  }
  return counter.result();
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/** The count of a stretch of text read on its own, at once. */
export function countStretch(input: string, kind: "markdown" | "plain"): WordCount {
  const job = countInSteps(input, kind, 0, input.length);
  for (;;) {
    const step = job.next();
    if (step.done) return step.value;
  }
}

type IdleDeadline = { timeRemaining: () => number };

function whenIdle(run: (deadline: () => boolean) => void): () => void {
  const w = globalThis as unknown as {
    requestIdleCallback?: (cb: (d: IdleDeadline) => void, o: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  if (w.requestIdleCallback && w.cancelIdleCallback) {
    const id = w.requestIdleCallback((idle) => {
      const start = performance.now();
      run(() => idle.timeRemaining() > IDLE_SPARE_MS || performance.now() - start < SLICE_MIN_MS);
    }, { timeout: IDLE_TIMEOUT_MS });
    return () => w.cancelIdleCallback!(id);
  }
  const timer = setTimeout(() => {
    const start = performance.now();
    run(() => performance.now() - start < FALLBACK_SLICE_MS);
  }, 0);
  return () => clearTimeout(timer);
}

function plural(key: string, count: number, params: Record<string, string>): string {
  const category = new Intl.PluralRules(currentLanguage()).select(count);
  return text(`${key}.${category === "one" ? "one" : "other"}`, params);
}

/** The bar's text and tooltip for a total and, when there is one, the selection's count. */
export function countBarText(total: WordCount, selected: WordCount | null,
  markdown: boolean): { text: string; title: string } {
  const number = new Intl.NumberFormat(timeFormatting().locale);
  const n = (value: number): string => number.format(value);
  const words = selected
    ? plural("ui.countbar.words_of", total.words, { selected: n(selected.words), count: n(total.words) })
    : plural("ui.countbar.words", total.words, { count: n(total.words) });
  const chars = selected
    ? plural("ui.countbar.characters_of", total.chars, { selected: n(selected.chars), count: n(total.chars) })
    : plural("ui.countbar.characters", total.chars, { count: n(total.chars) });
  const basis = selected ?? total;
  let title = text("ui.countbar.characters_with_and_without", { with: n(basis.chars),
    without: n(basis.charsNoSpaces) });
  if (markdown) title += `\n${text("ui.countbar.markdown_counts_the_text")}`;
  return { text: `${words}, ${chars}`, title };
}

class CountBar implements Panel {
  readonly dom: HTMLElement;
  readonly top = false;
  private cancel: (() => void) | null = null;
  private readonly timer = new MovingTimer(() => this.start());
  /** The sections of `counted`, and the changes from it to the shown text. */
  private sections: Section<WordCount>[] | null = null;
  private counted: Text | null = null;
  private changes: ChangeDesc | null = null;
  private total: { doc: Text; count: WordCount } | null = null;
  private shown: { total: WordCount; selected: WordCount | null } = { total: ZERO, selected: null };
  private readonly stopLanguage: () => void;

  constructor(
    private readonly view: EditorView,
    private readonly source: CountSource,
  ) {
    this.dom = document.createElement("div");
    this.dom.className = "mp-countbar";
    this.dom.setAttribute("aria-label", text("ui.countbar.word_count"));
    this.dom.setAttribute("role", "status");
    this.stopLanguage = onLanguageChange(() => {
      this.dom.setAttribute("aria-label", text("ui.countbar.word_count"));
      this.render();
    });
    this.schedule(FIRST_DELAY_MS);
  }

  update(update: ViewUpdate): void {
    if (update.docChanged) {
      if (this.counted)
        this.changes = this.changes ? this.changes.composeDesc(update.changes.desc) : update.changes.desc;
      this.schedule(DOC_DELAY_MS);
    } else if (update.selectionSet) this.schedule(SELECTION_DELAY_MS);
  }

  destroy(): void {
    this.stop();
    this.stopLanguage();
  }

  private stop(): void {
    this.timer.cancel();
    this.cancel?.();
    this.cancel = null;
  }

  private schedule(delay: number): void {
    this.cancel?.();
    this.cancel = null;
    this.timer.set(delay);
  }

  /** Counts the state of now in idle slices; a change of the state meanwhile starts again a little later. */
  private start(): void {
    const state = this.view.state;
    const job = this.count(state);
    const slice = (more: () => boolean): void => {
      this.cancel = null;
      if (this.view.state !== state) {
        this.schedule(RESTART_DELAY_MS);
        return;
      }
      while (more()) {
        if (job.next().done) {
          this.render();
          return;
        }
      }
      this.cancel = whenIdle(slice);
    };
    this.cancel = whenIdle(slice);
  }

  /** The count of the state's text and selection, a step at a time; it sets what the bar shows at its end. */
  private *count(state: EditorState): Generator<void, void> {
    const doc = state.doc;
    if (this.total?.doc !== doc) this.total = { doc, count: yield* this.countText(doc) };
    let selected: WordCount | null = null;
    const ranges = this.source.kind === "table" ? [] : state.selection.ranges.filter((range) => !range.empty);
    for (const range of ranges) selected = add(selected ?? ZERO, yield* this.countRange(doc, range.from, range.to));
    this.shown = { total: this.total.count, selected };
  }

  private *countText(doc: Text): Generator<void, WordCount> {
    if (this.source.kind === "table") {
      const rows = this.source.rows?.(doc.toString()) ?? [];
      return countText(rows.map((row) => row.join(" ")).join("\n"));
    }
    const kind = this.source.kind;
    const sections = this.counted === doc ? this.sections!
      : yield* sectionsOf(doc, this.counted ? this.sections : null, this.changes);
    // The sections are kept at once, so that a count cut short by an edit keeps what it had counted.
    [this.sections, this.counted, this.changes] = [sections, doc, null];
    let total = ZERO;
    for (const section of sections) {
      if (section.value === null) {
        const source = doc.sliceString(section.from, section.to);
        section.value = yield* countInSteps(source, kind, 0, source.length);
        yield;
      }
      total = add(total, section.value);
    }
    return total;
  }

  /** A selected range: whole sections as counted, the parts of others read on their own. */
  private *countRange(doc: Text, from: number, to: number): Generator<void, WordCount> {
    const kind = this.source.kind === "plain" ? "plain" : "markdown";
    let count = ZERO;
    for (const section of this.sections ?? []) {
      if (section.to <= from || section.from >= to) continue;
      if (section.from >= from && section.to <= to && section.value) {
        count = add(count, section.value);
        continue;
      }
      const source = doc.sliceString(section.from, section.to);
      count = add(count,
        yield* countInSteps(source, kind, Math.max(from, section.from) - section.from,
          Math.min(to, section.to) - section.from));
      yield;
    }
    return count;
  }

  private render(): void {
    const shown = countBarText(this.shown.total, this.shown.selected, this.source.kind === "markdown");
    this.dom.textContent = shown.text;
    this.dom.title = shown.title;
    this.dom.dataset.words = String(this.shown.total.words);
  }
}

/** The count bar under a document view. */
export function countBar(source: CountSource): Extension {
  return showPanel.of((view) => new CountBar(view, source));
}
