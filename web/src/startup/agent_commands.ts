/**
 * The page parts of agent editing: the operations the shell's requests run, the rounds of outside edits
 * each document keeps, and the commands that undo and redo agent changes with their key chords.
 */
import { OutsideEditRounds, stepCandidate } from "../document/agent_history";
import { runAgentOp } from "../document/agent_ops";
import type { DocumentView } from "../document/document_view";
import type { JsonObject } from "../bridge/shell_messages";
import { pageKeymap, resolveChord, type PageKeymap } from "../editing/keymap";
import type { DocumentParts, Editor, ResolvedChord } from "./chrome_start";

const AGENT_ACTIONS = new Set(["undoAgentChange", "redoAgentChange"]);

const BLOCKING_MODALS = ".mp-settings-modal.is-open, .mp-history-dialog, .mp-whatsnew.is-modal";

// Every key press comes here; the keymap is rebuilt only when the shell sends another.
let cached: { message: JsonObject | null; keymap: PageKeymap } | null = null;

/** Resolves the chords of the agent-change commands; the keymap's editor map may move or clear them. */
export function resolveAgentChord(event: KeyboardEvent, keymap: JsonObject | null): ResolvedChord {
  if (!cached || cached.message !== keymap) cached = { message: keymap, keymap: pageKeymap(keymap) };
  const resolved = resolveChord(event, cached.keymap);
  return resolved?.kind === "editor" && AGENT_ACTIONS.has(resolved.action) ? resolved : null;
}

/** Runs the agent-change commands on the active document; nothing happens while a modal is open. */
export function runAgentAction(action: string, editor: Editor): boolean {
  if (!AGENT_ACTIONS.has(action)) return false;
  if (editor.root.querySelector(BLOCKING_MODALS)) return true;
  editor.activeView()?.runOutsideStep(action === "undoAgentChange" ? "undo" : "redo");
  return true;
}

export function makeOutsideHistory(view: DocumentView): OutsideEditRounds {
  return new OutsideEditRounds(() => stepCandidate(view.view.state, "undo").outcome !== "none");
}

/** The agent parts of the page, to be combined with the others at start-up. */
export function agentParts(): DocumentParts {
  return {
    makeHistory: makeOutsideHistory,
    runAgentOp: (view, op, args) => runAgentOp(view, op, args),
    resolveChord: resolveAgentChord,
    runAction: runAgentAction,
  };
}
