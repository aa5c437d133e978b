/**
 * The stretches of a text that the word count counts one by one. Each begins at a line that no block
 * before it can reach into: after a blank line, at the line's first column, outside fenced code, math, the
 * front matter and the HTML blocks that run across blank lines. So a stretch parsed on its own reads as it
 * reads in the whole text, its count depends on nothing but its own text, and an edit has only the
 * stretches it touched counted again.
 */
import type { ChangeDesc, Text } from "@codemirror/state";
import { frontMatterEnd } from "./markdown_extensions";

/** [from, to) of the text, to the start of the next one; `value` is null until it has been counted. */
export interface Section<T> {
  from: number;
  to: number;
  value: T | null;
}

/** Sections are cut at the first place that allows it after this many characters. */
export const SECTION_CHARS = 4096;
const LINES_PER_STEP = 2000;
const FRONT_MATTER_READ = 200_000;

type Closer = (line: string) => boolean;

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const HTML_RUNS: readonly [RegExp, RegExp][] = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** The test for the line that ends a block this line opens, when the block may run across blank lines. */
function opener(line: string): Closer | null {
  const fence = FENCE.exec(line);
  if (fence && !(fence[1]![0] === "`" && fence[2]!.includes("`"))) {
    const close = new RegExp(`^ {0,3}${fence[1]![0] === "`" ? "`" : "~"}{${fence[1]!.length},}\\s*$`);
    return (next) => close.test(next);
  }
  const math = line.trimStart();
  if (math.startsWith("$$") && !math.includes("$$", 2)) return (next) => next.includes("$$");
  for (const [open, close] of HTML_RUNS) {
    const at = open.exec(line);
    if (at && !close.test(line.slice(at[0].length))) return (next) => close.test(next);
  }
  return null;
}

const BLANK = /^\s*$/;
const AT_FIRST_COLUMN = /^\S/;

/**
 * Scans lines from `from` (the start of a line where no block is open) and returns where the section that
 * starts there ends: at `stop` when a section may start there, else at the first place a section may start
 * `SECTION_CHARS` or more after `from`, else at the end of the text. Yields every few thousand lines.
 */
function* sectionEnd(doc: Text, from: number, stop: number | null): Generator<void, number> {
  const fromLine = doc.lineAt(from).number;
  let closer: Closer | null = null;
  const insideUntil = from === 0 ? (frontMatterEnd(doc.sliceString(0, FRONT_MATTER_READ)) ?? -1) : -1;
  let afterBlank = false;
  let at = from;
  let lines = 0;
  for (const iter = doc.iterLines(fromLine); !iter.next().done;) {
    const line = iter.value;
    if (at > from && closer === null && at > insideUntil && afterBlank && AT_FIRST_COLUMN.test(line)) {
      if (at === stop || (at - from >= SECTION_CHARS && (stop === null || at < stop))) return at;
    }
    if (at <= insideUntil) afterBlank = false;
    else if (closer !== null) {
      if (closer(line)) closer = null;
      afterBlank = false;
    } else {
      closer = opener(line);
      afterBlank = closer === null && BLANK.test(line);
    }
    at += line.length + 1;
    if (stop !== null && at > stop) stop = null;
    if (++lines % LINES_PER_STEP === 0) yield;
  }
  return doc.length;
}

/**
 * The sections of `doc`: those of the text before the changes that no change touched keep their values
 * (moved with the changes); the text between them is cut anew. Without earlier sections and the changes
 * since, all of it is.
 */
export function* sectionsOf<T>(doc: Text, earlier: readonly Section<T>[] | null,
  changes: ChangeDesc | null): Generator<void, Section<T>[]> {
  const kept = earlier && changes
    ? earlier.filter((s) => !changes.touchesRange(s.from, s.to)).map((s) => ({ from: changes.mapPos(s.from, 1),
      to: changes.mapPos(s.to, -1), value: s.value })
    )
    : [];
  const out: Section<T>[] = [];
  let at = 0;
  let next = 0;
  do {
    while (next < kept.length && kept[next]!.from < at) next++;
    const section = kept[next];
    if (section && section.from === at) {
      out.push(section);
      at = section.to;
      next++;
      continue;
    }
    const end = yield* sectionEnd(doc, at, section ? section.from : null);
    out.push({ from: at, to: end, value: null });
    at = end;
  } while (at < doc.length);
  return out;
}

/** Runs a stepped scan to its end at once. */
function finished<R>(steps: Generator<void, R>): R {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/**
 * The run of whole sections that holds [from, to]: where the first of them starts and the last ends. The
 * scan begins at `start`, a known section start at or before `from` (the text's start always is one), so
 * the text before it is not read again.
 */
export function sectionsAround(doc: Text, from: number, to: number, start = 0): { from: number; to: number } {
  let first = start;
  for (let at = start;;) {
    const end = finished(sectionEnd(doc, at, null));
    if (at <= from) first = at;
    if (end >= to || end >= doc.length) return { from: first, to: end };
    at = end;
  }
}

/**
 * Where a section start is after the changes: whether a section may start at a place depends on its own
 * line and the text before it, so changes that all lie past it leave it one; otherwise the text's start is
 * the one known.
 */
export function mappedSectionStart(start: number, changes: ChangeDesc): number {
  if (changes.empty) return start;
  return changes.touchesRange(0, start) ? 0 : changes.mapPos(start);
}
