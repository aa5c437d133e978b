/**
 * The history of changes that agents and other programs made to a document, kept apart from the user's own
 * undo history: the agent-change steps (undo and redo, one per outside change) live in the editor state,
 * and the rounds of outside edits that the note bar and the change history show live beside the view.
 */
import { Annotation, ChangeSet, StateField, Transaction, type EditorState, type Text } from "@codemirror/state";
import type { OutsideKind, OutsideRound } from "./change_note_bar";
import { lineDiffLines } from "./merge";
import { wholeText } from "./write_sync";

export const MAX_AGENT_STEPS = 100;
export const MAX_ROUNDS = 20;
export const ROUND_CHARACTER_BUDGET = 20_000_000;
export const ROUND_GROW_MS = 5000;

export type StepDirection = "undo" | "redo";

interface Guard {
  from: number;
  to: number;
}

export interface AgentStep {
  readonly id: number;
  readonly kind: OutsideKind;
  readonly time: number;
  /** The changes that take the step back, in the current document's coordinates. */
  readonly changes: ChangeSet;
  /** The ranges the step wrote, in the current document's coordinates. */
  readonly guards: readonly Guard[];
  readonly conflict: boolean;
}

export interface AgentChangeHistory {
  readonly undo: readonly AgentStep[];
  readonly redo: readonly AgentStep[];
  readonly nextId: number;
}

export type StepCandidate =
  | { outcome: "none" }
  | { outcome: "conflict"; step: AgentStep }
  | { outcome: "ok"; step: AgentStep };

/** Marks a change made by an agent or by another program, which is not the user's typing. */
export const outsideChange = Annotation.define<OutsideKind>();

/** Marks the transaction that undoes or redoes an agent-change step. */
export const agentStepMove = Annotation.define<{ direction: StepDirection; id: number }>();

const EMPTY_HISTORY: AgentChangeHistory = { undo: [], redo: [], nextId: 1 };

/** The ranges of the new document that a change set wrote: an insertion its text, a deletion a point. */
function writtenRanges(changes: ChangeSet): Guard[] {
  const guards: Guard[] = [];
  changes.iterChanges((_fromA, _toA, fromB, toB) => guards.push({ from: fromB, to: toB }));
  return guards;
}

function touchesGuard(fromChange: number, toChange: number, guard: Guard): boolean {
  if (guard.from < guard.to) return fromChange < guard.to && toChange > guard.from;
  return fromChange < guard.from && toChange > guard.from;
}

/** Maps a step through a later change; an edit that touches what the step wrote makes it a conflict. */
export function mapStep(step: AgentStep, changes: ChangeSet): AgentStep {
  let conflict = step.conflict;
  if (!conflict) {
    changes.iterChangedRanges((fromA, toA) => {
      if (!conflict && step.guards.some((guard) => touchesGuard(fromA, toA, guard))) conflict = true;
    });
  }
  const guards = step.guards.map((guard) => {
    if (guard.from === guard.to) {
      const at = changes.mapPos(guard.from, -1);
      return { from: at, to: at };
    }
    const from = changes.mapPos(guard.from, 1);
    return { from, to: Math.max(from, changes.mapPos(guard.to, -1)) };
  });
  return { ...step, changes: step.changes.map(changes), guards, conflict };
}

function stepFor(tr: Transaction, id: number, kind: OutsideKind, time: number): AgentStep {
  return { id, kind, time, changes: tr.changes.invert(tr.startState.doc), guards: writtenRanges(tr.changes),
    conflict: false };
}

function moveStep(history: AgentChangeHistory, tr: Transaction, move: { direction: StepDirection; id: number }) {
  const from = move.direction === "undo" ? history.undo : history.redo;
  const to = move.direction === "undo" ? history.redo : history.undo;
  const moved = from[from.length - 1];
  if (!moved || moved.id !== move.id) return mapAll(history, tr.changes);
  const rest = from.slice(0, -1).map((step) => mapStep(step, tr.changes));
  const others = to.map((step) => mapStep(step, tr.changes));
  const back = [...others, stepFor(tr, moved.id, moved.kind, moved.time)];
  return move.direction === "undo"
    ? { undo: rest, redo: back, nextId: history.nextId }
    : { undo: back.slice(-MAX_AGENT_STEPS), redo: rest, nextId: history.nextId };
}

function mapAll(history: AgentChangeHistory, changes: ChangeSet): AgentChangeHistory {
  return {
    undo: history.undo.map((step) => mapStep(step, changes)),
    redo: history.redo.map((step) => mapStep(step, changes)),
    nextId: history.nextId,
  };
}

export const agentChangeHistory = StateField.define<AgentChangeHistory>({
  create: () => EMPTY_HISTORY,
  update(history, tr) {
    if (!tr.docChanged) return history;
    const move = tr.annotation(agentStepMove);
    if (move) return moveStep(history, tr, move);
    const mapped = mapAll(history, tr.changes);
    const kind = tr.annotation(outsideChange);
    if (kind === undefined) return mapped;
    const step = stepFor(tr, mapped.nextId, kind, Date.now());
    return { undo: [...mapped.undo, step].slice(-MAX_AGENT_STEPS), redo: [], nextId: mapped.nextId + 1 };
  },
});

export function historyOf(state: EditorState): AgentChangeHistory {
  return state.field(agentChangeHistory, false) ?? EMPTY_HISTORY;
}

/** The step that undo (or redo) would take back now. */
export function stepCandidate(state: EditorState, direction: StepDirection): StepCandidate {
  const history = historyOf(state);
  const list = direction === "undo" ? history.undo : history.redo;
  const step = list[list.length - 1];
  if (!step) return { outcome: "none" };
  return step.conflict ? { outcome: "conflict", step } : { outcome: "ok", step };
}

/** The transaction that takes a step back: it stays out of the user's own undo history. */
export function stepTransactionSpec(step: AgentStep, direction: StepDirection) {
  return {
    changes: step.changes,
    annotations: [agentStepMove.of({ direction, id: step.id }), Transaction.addToHistory.of(false)],
    userEvent: `${direction}.agent`,
  };
}

/** A round of outside edits as the history keeps it: with the id the change history selects it by. */
export type HistoryRound = OutsideRound & { readonly id: number };

type RoundText = string | Text;

function asString(text: RoundText): string {
  return typeof text === "string" ? text : wholeText(text);
}

/**
 * One round as the history keeps it: its texts stay editor documents (which share their unchanged parts with
 * the editor's) until someone asks for them as strings, and with the changes from its first text to its last
 * the changed lines are counted where they changed, not over the whole text.
 */
class KeptRound implements HistoryRound {
  edits = 1;
  private counts: { added: number; removed: number } | null = null;
  private beforeString: string | null = null;
  private afterString: string | null = null;

  constructor(
    readonly id: number,
    readonly kind: OutsideKind,
    public start: number,
    public end: number,
    private beforeText: RoundText,
    private afterText: RoundText,
    private changes: ChangeSet | null,
  ) {}

  get before(): string {
    return (this.beforeString ??= asString(this.beforeText));
  }

  get after(): string {
    return (this.afterString ??= asString(this.afterText));
  }

  /** The characters the round keeps, for the budget. */
  get size(): number {
    return this.beforeText.length + this.afterText.length;
  }

  /** The changes count only when they start from the round's last text (no other edit came between). */
  extend(before: RoundText | null, after: RoundText, changes: ChangeSet | null, now: number): void {
    const follows = changes !== null && before !== null && before === this.afterText;
    this.changes = this.changes && follows ? this.changes.compose(changes) : null;
    this.afterText = after;
    this.afterString = null;
    this.counts = null;
    this.end = now;
    this.edits += 1;
  }

  lineCounts(): { added: number; removed: number } {
    if (!this.counts) {
      const { beforeText, afterText, changes } = this;
      this.counts = changes && typeof beforeText !== "string" && typeof afterText !== "string"
        ? changedLineCounts(beforeText, afterText, changes)
        : lineDiffCounts(this.before, this.after);
    }
    return this.counts;
  }
}

/** The whole lines a position range covers, with the last one's line break when it has one. */
function lineSpan(doc: Text, from: number, to: number): { from: number; to: number } {
  const last = doc.lineAt(to);
  return { from: doc.lineAt(from).from, to: last.number < doc.lines ? last.to + 1 : last.to };
}

/**
 * The line diff's counts, taken only over the lines the changes touch: every other line is the same in both
 * texts, so the whole texts' line diff would keep it as it is.
 */
export function changedLineCounts(before: Text, after: Text, changes: ChangeSet): { added: number; removed: number } {
  const spans: { a: { from: number; to: number }; b: { from: number; to: number } }[] = [];
  changes.iterChanges((fromA, toA, fromB, toB) => {
    const a = lineSpan(before, fromA, toA);
    const b = lineSpan(after, fromB, toB);
    const last = spans[spans.length - 1];
    // Two changes on one line are counted together.
    if (last && a.from < last.a.to) {
      last.a.to = Math.max(last.a.to, a.to);
      last.b.to = Math.max(last.b.to, b.to);
    } else spans.push({ a, b });
  });
  let added = 0;
  let removed = 0;
  for (const { a, b } of spans) {
    const counts = lineDiffCounts(before.sliceString(a.from, a.to), after.sliceString(b.from, b.to));
    added += counts.added;
    removed += counts.removed;
  }
  return { added, removed };
}

/** The rounds of outside edits of one document, with a budget on the texts they keep. */
export class OutsideEditRounds {
  rounds: KeptRound[] = [];
  nextId = 1;
  open = false;

  constructor(private readonly canUndoStep: () => boolean = () => false) {}

  /** With the changes from `before` to `after` (both editor documents), the round counts its lines from them. */
  record(
    kind: OutsideKind,
    givenBefore: RoundText | (() => RoundText),
    after: RoundText,
    now: number,
    changes: ChangeSet | null = null,
  ): OutsideRound | null {
    const last = this.rounds[this.rounds.length - 1];
    if (this.open && last && last.kind === kind && now - last.end < ROUND_GROW_MS) {
      last.extend(typeof givenBefore === "function" ? null : givenBefore, after, changes, now);
      this.trim();
      return this.rounds.includes(last) ? last : null;
    }
    const before = typeof givenBefore === "function" ? givenBefore() : givenBefore;
    if (before.length + after.length > ROUND_CHARACTER_BUDGET) return null;
    const round = new KeptRound(this.nextId++, kind, now, now, before, after, changes);
    this.rounds.push(round);
    this.open = true;
    this.trim();
    return this.rounds.includes(round) ? round : null;
  }

  closeRound(): void {
    this.open = false;
  }

  newest(): OutsideRound | null {
    return this.rounds[this.rounds.length - 1] ?? null;
  }

  canUndo(): boolean {
    return this.canUndoStep();
  }

  lineCounts(round: OutsideRound): { added: number; removed: number } {
    return round instanceof KeptRound ? round.lineCounts() : lineDiffCounts(round.before, round.after);
  }

  private trim(): void {
    if (this.rounds.length > MAX_ROUNDS) this.rounds = this.rounds.slice(-MAX_ROUNDS);
    let total = this.rounds.reduce((sum, round) => sum + round.size, 0);
    while (this.rounds.length > 1 && total > ROUND_CHARACTER_BUDGET) {
      const dropped = this.rounds.shift()!;
      total -= dropped.size;
    }
  }
}

function chunkLines(text: string): string[] {
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

/**
 * How long the line diff behind a round's counts may take, in seconds: the note bar counts every outside
 * change as it comes, and a text unlike the one before would otherwise cost the library's full second.
 * Past it the counts may be higher than the fewest lines that changed.
 */
const COUNT_DIFF_SECONDS = 0.1;

/** The number of lines the inserted and the deleted chunks of the line diff hold. */
export function lineDiffCounts(before: string, after: string): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const [operation, chunk] of lineDiffLines(before, after, COUNT_DIFF_SECONDS)) {
    if (operation === 1) added += chunkLines(chunk).length;
    if (operation === -1) removed += chunkLines(chunk).length;
  }
  return { added, removed };
}

export type DisplayLine = { mark: "+" | "-" | " "; text: string } | { gap: true };

/** The changed lines with up to `context` lines around them; one gap stands for each run left out. */
export function diffDisplayLines(before: string, after: string, context = 3): DisplayLine[] {
  const lines: { mark: "+" | "-" | " "; text: string }[] = [];
  for (const [operation, chunk] of lineDiffLines(before, after)) {
    const mark = operation === 1 ? "+" : operation === -1 ? "-" : " ";
    for (const line of chunkLines(chunk)) lines.push({ mark, text: line });
  }
  const keep = new Array<boolean>(lines.length).fill(false);
  lines.forEach((line, index) => {
    if (line.mark === " ") return;
    for (let i = Math.max(0, index - context); i <= Math.min(lines.length - 1, index + context); i++) keep[i] = true;
  });
  const shown: DisplayLine[] = [];
  let skipped = false;
  lines.forEach((line, index) => {
    if (!keep[index]) {
      skipped = true;
      return;
    }
    if (skipped && shown.length > 0) shown.push({ gap: true });
    skipped = false;
    shown.push(line);
  });
  return shown;
}
