/**
 * The page parts of agent editing: the operations the shell's requests run, the rounds of outside edits
 * each document keeps, and the commands that undo and redo agent changes with their key chords.
 */
import { OutsideEditRounds, stepCandidate } from "./agent_history";
import { runAgentOp } from "./agent_ops";
import type { DocumentView } from "./document_view";
import type { JsonObject } from "../bridge/shell_messages";
import type { Editor, PageParts, ResolvedChord } from "../bridge/startup";

/** The agent-change commands with the chords they have until the keymap names others. */
export const AGENT_CHANGE_CHORDS: Readonly<Record<string, string>> = {
  undoAgentChange: "ctrl+alt+z",
  redoAgentChange: "ctrl+alt+shift+z",
};

const BLOCKING_MODALS = ".mp-settings-modal.is-open, .mp-history-dialog, .mp-whatsnew.is-modal";

/** A key press as chord text: modifiers in the order ctrl, cmd, alt, shift, then the key, lower case. */
export function chordOf(event: KeyboardEvent): string | null {
  if (["Control", "Meta", "Alt", "Shift"].includes(event.key)) return null;
  const letter = /^Key([A-Z])$/.exec(event.code);
  const key = letter ? letter[1]!.toLowerCase() : event.key.toLowerCase();
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("ctrl");
  if (event.metaKey) parts.push("cmd");
  if (event.altKey) parts.push("alt");
  if (event.shiftKey) parts.push("shift");
  parts.push(key);
  return parts.join("+");
}

/** Resolves the chords of the agent-change commands; the keymap's editor map may move or clear them. */
export function resolveAgentChord(event: KeyboardEvent, keymap: JsonObject | null): ResolvedChord {
  const chord = chordOf(event);
  if (chord === null) return null;
  const editor = keymap && typeof keymap.editor === "object" && keymap.editor !== null ? (keymap.editor as JsonObject) : {};
  for (const [action, fallback] of Object.entries(AGENT_CHANGE_CHORDS)) {
    const bound = action in editor ? editor[action] : fallback;
    if (typeof bound === "string" && bound === chord) return { kind: "editor", action };
  }
  return null;
}

/** Runs the agent-change commands on the active document; nothing happens while a modal is open. */
export function runAgentAction(action: string, editor: Editor): boolean {
  if (action !== "undoAgentChange" && action !== "redoAgentChange") return false;
  if (editor.root.querySelector(BLOCKING_MODALS)) return true;
  editor.activeView()?.runOutsideStep(action === "undoAgentChange" ? "undo" : "redo");
  return true;
}

export function makeOutsideHistory(view: DocumentView): OutsideEditRounds {
  return new OutsideEditRounds(() => stepCandidate(view.view.state, "undo").outcome !== "none");
}

/** The agent parts of the page, to be combined with the others at start-up. */
export function agentParts(): PageParts {
  return {
    makeHistory: makeOutsideHistory,
    runAgentOp: (view, op, args) => runAgentOp(view, op, args),
    resolveChord: resolveAgentChord,
    runAction: runAgentAction,
  };
}
