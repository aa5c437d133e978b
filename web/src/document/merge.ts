/**
 * Three-way merge of outside changes, and the builder of small editor changes between two texts.
 *
 * When another program changes an open file while the user has edits the file does not hold yet, three
 * texts meet: the base both started from, mine (the editor) and theirs (the disk). Where only one side
 * changed a place, that side wins; where both changed one place in ways that cannot be combined, the
 * user's text stays and the place counts as a conflict. The merge runs under a time budget and, when the
 * budget runs out, gives up safely: mine, one conflict.
 *
 * Texts are strings of UTF-16 code units and positions are offsets in them. Lines keep their "\n".
 */
import DiffMatchPatch from "diff-match-patch";

type Diff = [number, string];
const DELETE = -1;
const INSERT = 1;
const EQUAL = 0;

export const MERGE_BUDGET_MS = 750;
/** Blocks of changed lines larger than this product are paired by index instead of aligned. */
const ALIGN_LIMIT = 2500;
/** Hunks of at most this many characters (both sides) get the finer character merge. */
const FINE_MERGE_LIMIT = 4000;
/** Changes smaller than this are replaced whole without a diff. */
const SMALL_CHANGE = 64;
/**
 * How long the diff of a text applied to a view may take, in seconds. Past it the rest of the difference is
 * applied as one replacement: a text unlike the old one (an agent's whole new text) gains nothing from a
 * finer diff, and every request to the page waits behind it.
 */
const APPLY_DIFF_SECONDS = 0.25;
/** Texts this long are diffed by lines first, which finds edits spread over a long text at a fraction of the cost. */
const LINE_MODE_CHARS = 10_000;

export interface MergeResult {
  text: string;
  conflicts: number;
  /** The merge ran out of time: the text is mine, and whether the sides conflict is not known. */
  timedOut?: boolean;
}

/** A change for the editor, positions in the old text. */
export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

export class MergeDeadlineError extends Error {
  constructor() {
    super("the merge ran out of time");
  }
}

/** The merge's time budget on the page's monotonic clock; every diff gets only the time left. */
export class MergeDeadline {
  readonly dmp = new DiffMatchPatch();
  private readonly end: number;

  constructor(budgetMs: number) {
    this.end = performance.now() + budgetMs;
  }

  check(): void {
    if (performance.now() >= this.end) throw new MergeDeadlineError();
  }

  diff(a: string, b: string): Diff[] {
    this.check();
    this.dmp.Diff_Timeout = Math.max(0.001, (this.end - performance.now()) / 1000);
    return this.dmp.diff_main(a, b, false) as Diff[];
  }

  /** A character diff with each change moved to the nearest word or line boundary, nothing folded in. */
  losslessDiff(a: string, b: string): Diff[] {
    const diffs = this.diff(a, b);
    this.dmp.diff_cleanupSemanticLossless(diffs);
    return diffs;
  }

  /** A character diff cleaned up for people: small equalities between changes are folded in. */
  charDiff(a: string, b: string): Diff[] {
    const diffs = this.diff(a, b);
    this.dmp.diff_cleanupSemantic(diffs);
    return diffs;
  }
}

/**
 * The merge by characters first. Where it runs out of time (a long text on a busy machine), the same three
 * texts are merged by whole lines, which costs a fraction of it; and where both sides only added lines, the
 * merge by lines keeps all of them, also the ones both added at one place, which the merge by characters
 * counts as a conflict: two agents appending to one note, or one file open in two tabs. Only when even the
 * merge by lines runs out of time is the result mine, marked as timed out.
 */
export function mergeThreeWay(base: string, mine: string, theirs: string, budgetMs = MERGE_BUDGET_MS,
  lineBudgetMs = MERGE_BUDGET_MS): MergeResult {
  if (mine === base) return { text: theirs, conflicts: 0 };
  if (theirs === base || theirs === mine) return { text: mine, conflicts: 0 };
  let walked: MergeResult | null = null;
  try {
    walked = new MergeWalk(base, mine, theirs, new MergeDeadline(budgetMs)).run();
  } catch (error) {
    if (!(error instanceof MergeDeadlineError)) throw error;
  }
  if (walked && walked.conflicts === 0) return walked;
  try {
    const byLines = mergeByLines(base, mine, theirs, new MergeDeadline(lineBudgetMs), walked !== null);
    if (byLines && (walked === null || byLines.conflicts === 0)) return byLines;
  } catch (error) {
    if (!(error instanceof MergeDeadlineError)) throw error;
  }
  return walked ?? { text: mine, conflicts: 1, timedOut: true };
}

// ---- merge by whole lines ----

/** A side's change of the base by whole lines: base lines [from, to) become `lines`. */
interface LineHunk {
  from: number;
  to: number;
  lines: string[];
  mine: boolean;
}

/** The base's lines and a side's changes of them, from one diff of the texts encoded a line a character. */
function lineHunks(base: string, side: string, mine: boolean, deadline: MergeDeadline): [string[], LineHunk[]] {
  const { chars1, chars2, lineArray } = deadline.dmp.diff_linesToChars_(base, side);
  const linesOf = (text: string) => Array.from({ length: text.length }, (_, i) => lineArray[text.charCodeAt(i)]!);
  const hunks: LineHunk[] = [];
  let at = 0;
  let open: LineHunk | null = null;
  for (const [op, text] of deadline.diff(chars1, chars2)) {
    if (op === EQUAL) {
      if (open) hunks.push(open);
      open = null;
      at += text.length;
      continue;
    }
    open ??= { from: at, to: at, lines: [], mine };
    if (op === DELETE) {
      open.to += text.length;
      at += text.length;
    } else {
      open.lines.push(...linesOf(text));
    }
  }
  if (open) hunks.push(open);
  return [linesOf(chars1), hunks];
}

/** A side's text over base lines [from, to), its hunks there put in. */
function sideRegion(baseLines: string[], hunks: LineHunk[], from: number, to: number): string {
  let out = "";
  let at = from;
  for (const hunk of hunks) {
    out += baseLines.slice(at, hunk.from).join("") + hunk.lines.join("");
    at = hunk.to;
  }
  return out + baseLines.slice(at, to).join("");
}

/**
 * Both sides' changes by whole lines: changes apart from each other both stay; changes that overlap or
 * touch keep mine and count as one conflict, unless both sides made the same one, or both only added lines
 * at one place, which then all stay (theirs first). With `insertionsOnly` it answers only when neither side
 * removed or changed a line of the base (else null).
 */
function mergeByLines(base: string, mine: string, theirs: string, deadline: MergeDeadline,
  insertionsOnly: boolean): MergeResult | null {
  const [baseLines, mineHunks] = lineHunks(base, mine, true, deadline);
  const [, theirHunks] = lineHunks(base, theirs, false, deadline);
  const hunks = [...mineHunks, ...theirHunks].sort((a, b) => a.from - b.from || a.to - b.to);
  if (insertionsOnly && hunks.some((hunk) => hunk.to > hunk.from)) return null;
  let out = "";
  let at = 0;
  let conflicts = 0;
  for (let i = 0; i < hunks.length;) {
    deadline.check();
    const group = [hunks[i]!];
    let end = hunks[i]!.to;
    for (i += 1; i < hunks.length && hunks[i]!.from <= end; i += 1) {
      group.push(hunks[i]!);
      end = Math.max(end, hunks[i]!.to);
    }
    const start = group[0]!.from;
    out += baseLines.slice(at, start).join("");
    at = end;
    const ours = group.filter((hunk) => hunk.mine);
    const others = group.filter((hunk) => !hunk.mine);
    const mineText = sideRegion(baseLines, ours, start, end);
    const theirText = sideRegion(baseLines, others, start, end);
    if (ours.length === 0 || others.length === 0 || mineText === theirText) {
      out += ours.length === 0 ? theirText : mineText;
    } else if (end === start) {
      out += theirText + mineText;
    } else {
      out += mineText;
      conflicts += 1;
    }
  }
  return { text: out + baseLines.slice(at).join(""), conflicts };
}

// ---- line-aligned diff ----

/**
 * A diff of a against b whose changes follow lines: changed line blocks become the character diffs of
 * their aligned line pairs, each pair followed by an empty equal op that marks the border between pairs.
 */
export function lineAlignedDiff(a: string, b: string, deadline: MergeDeadline, cleanup = true): Diff[] {
  const { chars1, chars2, lineArray } = deadline.dmp.diff_linesToChars_(a, b);
  const encoded = slideChangesUp(deadline.diff(chars1, chars2));
  const out: Diff[] = [];
  let deleted: string[] = [];
  let inserted: string[] = [];
  const decode = (chars: string, into: string[]) => {
    for (let i = 0; i < chars.length; i++) into.push(lineArray[chars.charCodeAt(i)] ?? "");
  };
  for (const [op, chars] of encoded) {
    if (op === EQUAL) {
      flushLineBlock(deleted, inserted, out, deadline, cleanup);
      deleted = [];
      inserted = [];
      const lines: string[] = [];
      decode(chars, lines);
      out.push([EQUAL, lines.join("")]);
    } else {
      decode(chars, op === DELETE ? deleted : inserted);
    }
  }
  flushLineBlock(deleted, inserted, out, deadline, cleanup);
  return out;
}

function flushLineBlock(
  deleted: string[],
  inserted: string[],
  out: Diff[],
  deadline: MergeDeadline,
  cleanup: boolean,
): void {
  const lineDiff = (x: string, y: string) => (cleanup ? deadline.charDiff(x, y) : deadline.losslessDiff(x, y));
  if (deleted.length === 0 && inserted.length === 0) return;
  if (inserted.length === 0) {
    out.push([DELETE, deleted.join("")]);
    return;
  }
  if (deleted.length === 0) {
    out.push([INSERT, inserted.join("")]);
    return;
  }
  if (deleted.length * inserted.length > ALIGN_LIMIT) {
    if (deleted.length !== inserted.length) {
      out.push([DELETE, deleted.join("")], [INSERT, inserted.join("")]);
      return;
    }
    pairByIndex(deleted, inserted, out, deadline.dmp, lineDiff);
    return;
  }
  for (const [i, j] of alignLines(deleted, inserted, deadline)) {
    if (i !== null && j !== null) {
      for (const op of lineDiff(deleted[i]!, inserted[j]!)) out.push(op);
      out.push([EQUAL, ""]);
    } else if (i !== null) {
      out.push([DELETE, deleted[i]!]);
    } else if (j !== null) {
      out.push([INSERT, inserted[j]!]);
    }
  }
}

function pairByIndex(
  deleted: string[],
  inserted: string[],
  out: Diff[],
  dmp: DiffMatchPatch,
  lineDiff: (x: string, y: string) => Diff[],
): void {
  let dissimilar: number[] = [];
  const emitDissimilar = () => {
    if (dissimilar.length === 0) return;
    out.push(
      [DELETE, dissimilar.map((i) => deleted[i]!).join("")],
      [INSERT, dissimilar.map((i) => inserted[i]!).join("")],
      [EQUAL, ""],
    );
    dissimilar = [];
  };
  for (let i = 0; i < deleted.length; i++) {
    const x = deleted[i]!;
    const y = inserted[i]!;
    const common = dmp.diff_commonPrefix(x, y) + dmp.diff_commonSuffix(x, y);
    if (2 * common >= Math.max(x.length, y.length)) {
      emitDissimilar();
      for (const op of lineDiff(x, y)) out.push(op);
      out.push([EQUAL, ""]);
    } else {
      dissimilar.push(i);
    }
  }
  emitDissimilar();
}

/**
 * Moves a block of inserted or deleted lines up as far as repeated lines allow, so that it starts at the
 * first of the repeats (works on the line-encoded diff, one code unit per line).
 */
export function slideChangesUp(diffs: Diff[]): Diff[] {
  for (let i = 1; i < diffs.length; i++) {
    const change = diffs[i]!;
    const previous = diffs[i - 1]!;
    if (change[0] === EQUAL || previous[0] !== EQUAL) continue;
    if (i + 1 < diffs.length && diffs[i + 1]![0] !== EQUAL) continue;
    while (previous[1].length > 0 && change[1].length > 0 && previous[1].at(-1) === change[1].at(-1)) {
      const element = previous[1].slice(-1);
      previous[1] = previous[1].slice(0, -1);
      change[1] = element + change[1].slice(0, -1);
      if (i + 1 === diffs.length) diffs.push([EQUAL, ""]);
      const next = diffs[i + 1]!;
      next[1] = element + next[1];
    }
  }
  return diffs.filter(([op, text]) => op !== EQUAL || text.length > 0);
}

type LinePair = [number | null, number | null];

/** Aligns changed lines at minimum cost: similar lines pair up, the rest stand alone. */
export function alignLines(deleted: string[], inserted: string[], deadline: MergeDeadline): LinePair[] {
  const n = deleted.length;
  const m = inserted.length;
  const costs = new Map<number, number>();
  const cost = (i: number, j: number): number => {
    const key = i * (m + 1) + j;
    const known = costs.get(key);
    if (known !== undefined) return known;
    const x = deleted[i - 1]!;
    const y = inserted[j - 1]!;
    let changed = 0;
    let hasDelete = false;
    let hasInsert = false;
    for (const [op, text] of deadline.diff(x, y)) {
      if (op === EQUAL) continue;
      changed += text.length;
      if (op === DELETE) hasDelete = true;
      else hasInsert = true;
    }
    const common = (x.length + y.length - changed) / 2;
    const value = !hasDelete || !hasInsert || 5 * common >= 4 * Math.max(x.length, y.length) ? changed
      : x.length + y.length;
    costs.set(key, value);
    return value;
  };
  const table: number[][] = [];
  for (let i = 0; i <= n; i++) table.push(new Array<number>(m + 1).fill(0));
  for (let j = 1; j <= m; j++) table[0]![j] = table[0]![j - 1]! + inserted[j - 1]!.length;
  for (let i = 1; i <= n; i++) {
    deadline.check();
    const row = table[i]!;
    const above = table[i - 1]!;
    row[0] = above[0]! + deleted[i - 1]!.length;
    for (let j = 1; j <= m; j++) {
      row[j] = Math.min(
        above[j]! + deleted[i - 1]!.length,
        row[j - 1]! + inserted[j - 1]!.length,
        above[j - 1]! + cost(i, j),
      );
    }
  }
  const pairs: LinePair[] = [];
  let i = n;
  let j = m;
  while (i > 0 || j > 0) {
    const cell = table[i]![j]!;
    if (i > 0 && j > 0 && cell === table[i - 1]![j - 1]! + cost(i, j)) {
      pairs.push([--i, --j]);
    } else if (i > 0 && cell === table[i - 1]![j]! + deleted[i - 1]!.length) {
      pairs.push([--i, null]);
    } else {
      pairs.push([null, --j]);
    }
  }
  return pairs.reverse();
}

// ---- mapping side positions to the base ----

interface Anchor {
  base: number;
  side: number;
  length: number;
}

function anchorsOf(base: string, side: string, deadline: MergeDeadline): Anchor[] {
  const anchors: Anchor[] = [];
  let b = 0;
  let s = 0;
  // Anchors keep every stretch the texts share, however short: folded into a change it would no longer
  // tie the side to the base there. Changes still move to word boundaries, as in the walk's own diff, so
  // that both place an edit alike.
  for (const [op, text] of lineAlignedDiff(base, side, deadline, false)) {
    if (op === EQUAL) {
      if (text.length > 0) anchors.push({ base: b, side: s, length: text.length });
      b += text.length;
      s += text.length;
    } else if (op === DELETE) {
      b += text.length;
    } else {
      s += text.length;
    }
  }
  return anchors;
}

/** The base position of a position on one side; between anchors it snaps to the gap's end or start. */
function basePosition(anchors: Anchor[], baseLength: number, p: number, preferAfter: boolean): number {
  let low = 0;
  let high = anchors.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (anchors[middle]!.side >= p) high = middle;
    else low = middle + 1;
  }
  const before = low > 0 ? anchors[low - 1] : undefined;
  if (before && p < before.side + before.length) return before.base + (p - before.side);
  if (preferAfter) return low < anchors.length ? anchors[low]!.base : baseLength;
  return before ? before.base + before.length : 0;
}

// ---- the merge walk ----

type Range = [number, number];

interface Resolution {
  text: string;
  conflict: Range | null;
  sameSpot: boolean;
}

interface HeldHunk {
  mine: string;
  theirs: string;
  mineAt: number;
  theirsAt: number;
  resolution: Resolution;
}

class MergeWalk {
  private readonly mineAnchors: Anchor[];
  private readonly theirsAnchors: Anchor[];
  private readonly out: string[] = [];
  private minePos = 0;
  private theirsPos = 0;
  private pendingMine = "";
  private pendingTheirs = "";
  private readonly conflicts: Range[] = [];
  private held: HeldHunk | null = null;

  constructor(
    private readonly base: string,
    private readonly mine: string,
    private readonly theirs: string,
    private readonly deadline: MergeDeadline,
  ) {
    this.mineAnchors = anchorsOf(base, mine, deadline);
    this.theirsAnchors = anchorsOf(base, theirs, deadline);
  }

  run(): MergeResult {
    for (const [op, text] of lineAlignedDiff(this.mine, this.theirs, this.deadline)) {
      if (op === EQUAL) {
        this.equal(text);
      } else if (op === DELETE) {
        this.pendingMine += text;
        this.minePos += text.length;
      } else {
        this.pendingTheirs += text;
        this.theirsPos += text.length;
      }
    }
    this.flush(false);
    return { text: this.out.join(""), conflicts: countRegions(this.conflicts) };
  }

  private equal(text: string): void {
    // A conflicting hunk before an empty equal op (a border between line pairs) waits: joined with the
    // next pair's hunk it may resolve.
    this.flush(text.length === 0);
    if (text.length === 0) return;
    const mineStart = this.toBase(this.mineAnchors, this.minePos, true);
    const mineEnd = this.toBase(this.mineAnchors, this.minePos + text.length, false);
    const theirsStart = this.toBase(this.theirsAnchors, this.theirsPos, true);
    const theirsEnd = this.toBase(this.theirsAnchors, this.theirsPos + text.length, false);
    if (mineStart !== theirsStart || mineEnd !== theirsEnd) {
      this.conflicts.push([Math.min(mineStart, theirsStart), Math.max(mineEnd, theirsEnd)]);
    }
    this.out.push(text);
    this.minePos += text.length;
    this.theirsPos += text.length;
  }

  private flush(hold: boolean): void {
    const mine = this.pendingMine;
    const theirs = this.pendingTheirs;
    const pending = mine.length > 0 || theirs.length > 0;
    const mineAt = this.minePos - mine.length;
    const theirsAt = this.theirsPos - theirs.length;
    if (this.held && pending) {
      const held = this.held;
      const joined = this.resolveWithFallback(held.mine + mine, held.theirs + theirs, held.mineAt, held.theirsAt);
      if (!joined.conflict) {
        this.out.push(joined.text);
        this.held = null;
        this.pendingMine = "";
        this.pendingTheirs = "";
        return;
      }
    }
    if (this.held) {
      this.append(this.held.resolution);
      this.held = null;
    }
    if (!pending) return;
    const resolution = this.resolveWithFallback(mine, theirs, mineAt, theirsAt);
    if (resolution.conflict && hold) {
      this.held = { mine, theirs, mineAt, theirsAt, resolution };
    } else {
      this.append(resolution);
    }
    this.pendingMine = "";
    this.pendingTheirs = "";
  }

  private append(resolution: Resolution): void {
    this.out.push(resolution.text);
    if (resolution.conflict) this.conflicts.push(resolution.conflict);
  }

  private resolveWithFallback(mine: string, theirs: string, mineAt: number, theirsAt: number): Resolution {
    const first = this.resolve(mine, theirs, mineAt, theirsAt);
    if (!first.conflict || !first.sameSpot || mine.length + theirs.length > FINE_MERGE_LIMIT) return first;
    // The fine merge: each run of differences between the parts both texts share, resolved on its own.
    const parts: string[] = [];
    let m = 0;
    let t = 0;
    let runMine = "";
    let runTheirs = "";
    const resolveRun = (): boolean => {
      if (runMine.length === 0 && runTheirs.length === 0) return true;
      const run = this.resolve(runMine, runTheirs, mineAt + m - runMine.length, theirsAt + t - runTheirs.length);
      parts.push(run.text);
      runMine = "";
      runTheirs = "";
      return !run.conflict;
    };
    for (const [op, text] of this.deadline.diff(mine, theirs)) {
      if (op === EQUAL) {
        if (!resolveRun()) return first;
        parts.push(text);
        m += text.length;
        t += text.length;
      } else if (op === DELETE) {
        runMine += text;
        m += text.length;
      } else {
        runTheirs += text;
        t += text.length;
      }
    }
    if (!resolveRun()) return first;
    return { text: parts.join(""), conflict: null, sameSpot: true };
  }

  private resolve(mine: string, theirs: string, mineAt: number, theirsAt: number): Resolution {
    const m0 = this.toBase(this.mineAnchors, mineAt, false);
    const m1 = this.toBase(this.mineAnchors, mineAt + mine.length, true);
    const t0 = this.toBase(this.theirsAnchors, theirsAt, false);
    const t1 = this.toBase(this.theirsAnchors, theirsAt + theirs.length, true);
    const range: Range = [Math.min(m0, t0), Math.max(m1, t1)];
    const sameSpot = m0 <= t1 && t0 <= m1;
    const base = this.base;
    const unchanged = (text: string) => text === base.slice(m0, m1) && text === base.slice(t0, t1);
    const mineUnchanged = unchanged(mine);
    const theirsUnchanged = unchanged(theirs);
    const take = (text: string): Resolution => ({ text, conflict: null, sameSpot });
    const conflict: Resolution = { text: mine, conflict: range, sameSpot };

    if (mineUnchanged && !theirsUnchanged) {
      if (repeatsNeighbourLine(base, range, this.theirs, [theirsAt, theirsAt + theirs.length])) return conflict;
      return take(theirs);
    }
    if (theirsUnchanged && !mineUnchanged) {
      if (repeatsNeighbourLine(base, range, this.mine, [mineAt, mineAt + mine.length])) return conflict;
      return take(mine);
    }
    if (mine === theirs) return take(mine);
    const baseText = base.slice(range[0], range[1]);
    if (isSubsequence(baseText, mine) && isSubsequence(mine, theirs)) return take(theirs);
    if (isSubsequence(baseText, theirs) && isSubsequence(theirs, mine)) return take(mine);
    return conflict;
  }

  private toBase(anchors: Anchor[], p: number, preferAfter: boolean): number {
    return basePosition(anchors, this.base.length, p, preferAfter);
  }
}

/** Conflict regions whose base ranges overlap count once. */
export function countRegions(regions: Range[]): number {
  const sorted = [...regions].sort((a, b) => a[0] - b[0]);
  let groups = 0;
  let end = -Infinity;
  for (const [from, to] of sorted) {
    if (from > end) groups++;
    end = Math.max(end, to);
  }
  return groups;
}

/** Whether a is a subsequence of b, by code points. */
function isSubsequence(a: string, b: string): boolean {
  const small = Array.from(a);
  const large = Array.from(b);
  if (large.length < small.length) return false;
  let k = 0;
  for (const c of large) {
    if (k < small.length && small[k] === c) k++;
  }
  return k === small.length;
}

// ---- repeated neighbour lines ----

/** A range widened to whole lines; an empty range at a line start stays empty. */
function widenToLines(text: string, [from, to]: Range): Range {
  const start = from > 0 ? text.lastIndexOf("\n", from - 1) + 1 : 0;
  if (from === to && start === from) return [from, from];
  if (to > start && text[to - 1] === "\n") return [start, to];
  const lineEnd = text.indexOf("\n", to);
  return [start, lineEnd < 0 ? text.length : lineEnd + 1];
}

function stripBreak(line: string): string {
  if (line.endsWith("\r\n")) return line.slice(0, -2);
  if (line.endsWith("\n")) return line.slice(0, -1);
  return line;
}

const isBlank = (line: string) => line.trim().length === 0;

function linesIn(text: string, [from, to]: Range): string[] {
  const lines: string[] = [];
  let at = from;
  while (at < to) {
    const next = text.indexOf("\n", at);
    const end = next < 0 || next + 1 > to ? to : next + 1;
    lines.push(stripBreak(text.slice(at, end)));
    at = end;
  }
  return lines.filter((line) => !isBlank(line));
}

/**
 * A one-sided change whose lines repeat the unchanged line just before or after it is ambiguous: the
 * diff may have put it on the wrong copy, so it is never taken silently.
 */
export function repeatsNeighbourLine(base: string, baseRange: Range, other: string, otherRange: Range): boolean {
  const [start, end] = widenToLines(base, baseRange);
  const neighbours: string[] = [];
  if (start > 0) {
    const lineStart = start >= 2 ? base.lastIndexOf("\n", start - 2) + 1 : 0;
    neighbours.push(stripBreak(base.slice(lineStart, start)));
  }
  if (end < base.length) {
    const next = base.indexOf("\n", end);
    neighbours.push(stripBreak(base.slice(end, next < 0 ? base.length : next + 1)));
  }
  const wanted = neighbours.filter((line) => !isBlank(line));
  if (wanted.length === 0) return false;
  const candidates = [...linesIn(base, [start, end]), ...linesIn(other, widenToLines(other, otherRange))];
  return candidates.some((line) => wanted.includes(line));
}

// ---- small changes and searches ----

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** The changes, in order, that turn old into new; small where the texts agree, so the editor keeps its place. */
export function minimalChanges(old: string, next: string): TextChange[] {
  if (old === next) return [];
  const dmp = new DiffMatchPatch();
  let prefix = dmp.diff_commonPrefix(old, next);
  if (prefix > 0 && (isLowSurrogate(old.charCodeAt(prefix)) || isLowSurrogate(next.charCodeAt(prefix)))) prefix--;
  let suffix = dmp.diff_commonSuffix(old.slice(prefix), next.slice(prefix));
  const beforeSuffix = (text: string) => text.charCodeAt(text.length - suffix - 1);
  if (suffix > 0 && (isHighSurrogate(beforeSuffix(old)) || isHighSurrogate(beforeSuffix(next)))) suffix--;
  const oldMiddle = old.slice(prefix, old.length - suffix);
  const newMiddle = next.slice(prefix, next.length - suffix);
  if (oldMiddle.length === 0 || newMiddle.length === 0 || oldMiddle.length + newMiddle.length < SMALL_CHANGE) {
    return [{ from: prefix, to: prefix + oldMiddle.length, insert: newMiddle }];
  }
  dmp.Diff_Timeout = APPLY_DIFF_SECONDS;
  const byLines = oldMiddle.length + newMiddle.length > LINE_MODE_CHARS;
  const diffs = dmp.diff_main(oldMiddle, newMiddle, byLines) as Diff[];
  dmp.diff_cleanupSemantic(diffs);
  const changes: TextChange[] = [];
  let position = prefix;
  let open: TextChange | null = null;
  for (const [op, text] of diffs) {
    if (op === EQUAL) {
      if (open) changes.push(open);
      open = null;
      position += text.length;
    } else if (op === DELETE) {
      open ??= { from: position, to: position, insert: "" };
      open.to += text.length;
      position += text.length;
    } else {
      open ??= { from: position, to: position, insert: "" };
      open.insert += text;
    }
  }
  if (open) changes.push(open);
  return changes;
}

/** Start offsets of all non-overlapping occurrences, left to right; an empty needle has none. */
export function findAll(text: string, needle: string): number[] {
  const hits: number[] = [];
  if (needle.length === 0) return hits;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) hits.push(at);
  return hits;
}

/** The lengths of the whole lines that two texts begin with and end with alike, not overlapping. */
function sameLineEnds(before: string, after: string): { head: number; tail: number } {
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before.charCodeAt(head) === after.charCodeAt(head)) head++;
  // Both keep the lines up to the last line break they share.
  if (head < before.length || head < after.length) head = head === 0 ? 0 : before.lastIndexOf("\n", head - 1) + 1;
  let tail = 0;
  while (tail < shorter - head &&
    before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail++;
  // And the lines after the first line break of the text they end with alike.
  const lineStart = tail === 0 ? 0 : before.indexOf("\n", before.length - tail) + 1;
  return { head, tail: lineStart === 0 ? 0 : before.length - lineStart };
}

/**
 * A diff whose chunks are whole lines, with the library's default settings unless given a time in seconds. The
 * lines both texts begin and end with are set aside first: splitting a long text into lines costs far more
 * than the diff of the few lines an edit touched.
 */
export function lineDiffLines(before: string, after: string, seconds?: number): Diff[] {
  const { head, tail } = sameLineEnds(before, after);
  const dmp = new DiffMatchPatch();
  if (seconds !== undefined) dmp.Diff_Timeout = seconds;
  const { chars1, chars2, lineArray } = dmp.diff_linesToChars_(
    before.slice(head, before.length - tail),
    after.slice(head, after.length - tail),
  );
  const middle = dmp.diff_main(chars1, chars2, false) as Diff[];
  dmp.diff_charsToLines_(middle, lineArray);
  const diffs: Diff[] = [];
  const add = (operation: number, chunk: string) => {
    if (chunk === "") return;
    const last = diffs[diffs.length - 1];
    if (last && last[0] === operation) last[1] += chunk;
    else diffs.push([operation, chunk] as Diff);
  };
  add(0, before.slice(0, head));
  for (const [operation, chunk] of middle) add(operation, chunk);
  add(0, before.slice(before.length - tail));
  return diffs;
}
