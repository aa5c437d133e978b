/**
 * The nine operations agents run on a document through the shell's "request": reading, replacing and
 * inserting text, the selection, scrolling and the outline of headings. Every argument is checked before
 * anything changes; a change is one outside change of kind "agent".
 */
import { EditorSelection, type EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import type { DocumentView } from "./document_view";
import { findAll, minimalChanges } from "./merge";
import type { JsonObject } from "../bridge/shell_messages";
import { flushTableWrites } from "../table/table_widget";

/** An operation's failure; its message becomes the response's "error". */
export class AgentOpError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "AgentOpError";
  }
}

export interface Position {
  line: number;
  column: number;
}

function isObject(value: unknown): value is JsonObject {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function positionOf(state: EditorState, offset: number): Position {
  const line = state.doc.lineAt(offset);
  return { line: line.number, column: offset - line.from + 1 };
}

/** Reads a {line, column} argument (both from 1) into an offset of the document. */
export function readPosition(state: EditorState, value: unknown, name: string): number {
  if (!isObject(value)) throw new AgentOpError(`${name} must be an object { line, column }.`);
  const lines = state.doc.lines;
  const lineNumber = value.line;
  if (typeof lineNumber !== "number" || !Number.isInteger(lineNumber) || lineNumber < 1 || lineNumber > lines) {
    throw new AgentOpError(`${name}.line must be an integer from 1 to ${lines}.`);
  }
  const line = state.doc.line(lineNumber);
  const column = value.column === undefined ? 1 : value.column;
  const limit = line.length + 1;
  if (typeof column !== "number" || !Number.isInteger(column) || column < 1 || column > limit) {
    throw new AgentOpError(`${name}.column must be an integer from 1 to ${limit} on line ${lineNumber}.`);
  }
  return line.from + column - 1;
}

function requiredText(args: JsonObject, name: string): string {
  const value = args[name];
  if (typeof value !== "string") throw new AgentOpError(`${name} must be a string.`);
  return value;
}

/** With `textKey` asked for, the text is left out when the shell holds it: its key says which. */
function read(view: DocumentView, args: JsonObject): JsonObject {
  const state = view.view.state;
  const main = state.selection.main;
  const key = args.textKey === true ? view.heldTextKey() : null;
  return {
    ...(key !== null ? { textKey: key } : { text: view.text }),
    selection: { anchor: { ...positionOf(state, main.anchor) }, head: { ...positionOf(state, main.head) } },
    dirty: view.isDirty,
  };
}

function replace(view: DocumentView, args: JsonObject): JsonObject {
  const oldText = requiredText(args, "oldText");
  const newText = "newText" in args ? requiredText(args, "newText") : "";
  if (oldText.length === 0) throw new AgentOpError("oldText must not be empty.");
  const hits = findAll(view.text, oldText);
  if (hits.length === 0) throw new AgentOpError("oldText was not found.");
  if (hits.length > 1 && args.replaceAll !== true) {
    throw new AgentOpError(
      `oldText was found ${hits.length} times. Set replaceAll to true, or add more context to oldText.`,
    );
  }
  const pattern = minimalChanges(oldText, newText);
  const changes = hits.flatMap((start) =>
    pattern.map((change) => ({ from: start + change.from, to: start + change.to, insert: change.insert }))
  );
  view.applyChanges(changes, "agent");
  return { replacements: hits.length };
}

function insert(view: DocumentView, args: JsonObject): JsonObject {
  const inserted = requiredText(args, "text");
  const state = view.view.state;
  const at = args.at;
  let offset: number;
  if (at === "start") offset = 0;
  else if (at === "end") offset = state.doc.length;
  else if (at === "cursor" || at === undefined) offset = state.selection.main.head;
  else offset = readPosition(state, at, "at");
  view.applyChanges([{ from: offset, insert: inserted }], "agent");
  return { ok: true };
}

function getSelection(view: DocumentView): JsonObject {
  const state = view.view.state;
  const main = state.selection.main;
  return {
    anchor: { ...positionOf(state, main.anchor) },
    head: { ...positionOf(state, main.head) },
    text: state.sliceDoc(main.from, main.to),
  };
}

function setSelection(view: DocumentView, args: JsonObject): JsonObject {
  const state = view.view.state;
  const anchor = readPosition(state, args.anchor, "anchor");
  const head = args.head === undefined || args.head === null ? anchor : readPosition(state, args.head, "head");
  const range = EditorSelection.range(anchor, head);
  view.view.dispatch({
    selection: EditorSelection.create([range]),
    effects: EditorView.scrollIntoView(range, { y: "center" }),
    userEvent: "select.agent",
  });
  return { ok: true };
}

function scrollTo(view: DocumentView, args: JsonObject): JsonObject {
  let line: number;
  if (typeof args.heading === "string") {
    const heading = view.headingNamed(args.heading);
    if (!heading) throw new AgentOpError(`No heading matches "${args.heading}".`);
    line = heading.line;
  } else if (typeof args.line === "number" && Number.isInteger(args.line)) {
    line = Math.min(Math.max(1, args.line), view.view.state.doc.lines);
  } else {
    throw new AgentOpError("Give line (integer) or heading (string).");
  }
  view.scrollToLine(line);
  return { line };
}

/** Runs one operation on a document; a failure throws `AgentOpError` before anything changed. */
export function runAgentOp(view: DocumentView, op: string, args: unknown): JsonObject {
  const given = isObject(args) ? args : {};
  // The agent works on the text as the user sees it, a key typed into a table cell that waits for its paint too.
  flushTableWrites(view.view);
  switch (op) {
    case "read":
      return read(view, given);
    case "replace":
      return replace(view, given);
    case "insert":
      return insert(view, given);
    case "setText":
      view.applyText(requiredText(given, "text"), "agent");
      return { ok: true };
    case "getSelection":
      return getSelection(view);
    case "setSelection":
      return setSelection(view, given);
    case "scrollTo":
      return scrollTo(view, given);
    case "outline":
      return { headings: view.outline().map((heading) => ({ ...heading })) };
    case "flush": {
      view.flush();
      const key = view.heldTextKey();
      const answer: JsonObject = key !== null ? { ok: true, textKey: key } : { ok: true };
      // The shell asks for the view state too when it is about to keep the session.
      const waiting = given.viewState === true ? view.viewReport.takeWaiting() : null;
      if (waiting) answer.viewState = waiting as unknown as JsonObject;
      return answer;
    }
    default:
      throw new AgentOpError(`Unknown op "${op}".`);
  }
}
