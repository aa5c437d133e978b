/**
 * The inbound check of shell messages: each kind keeps the members of the right type and drops what fails
 * its check, so the handlers further in only meet values of the types they expect.
 */

import { isRecord, type JsonObject } from "../state/json_values";

export { isRecord, type Json, type JsonObject } from "../state/json_values";

export interface ShellMessage extends JsonObject {
  type: string;
}

const isText = (value: unknown): value is string => typeof value === "string";
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isTextOrNull = (value: unknown): value is string | null => value === null || typeof value === "string";

type Check = (message: JsonObject) => JsonObject | null;

const passWhole: Check = (message) => message;

function keepIf(target: JsonObject, source: JsonObject, key: string, test: (value: unknown) => boolean): void {
  if (key in source && test(source[key])) target[key] = source[key];
}

function withDocId(message: JsonObject): JsonObject | null {
  return isText(message.docId) ? { docId: message.docId } : null;
}

const RECOVERY_CAUSES = new Set(["changedOnDisk", "writeFailed", "fileDeleted", "conflict"]);
const DRAG_PHASES = new Set(["over", "leave", "drop"]);

const CHECKS: Record<string, Check> = {
  host: passWhole,
  windowState: passWhole,
  tabState: passWhole,
  settingsChanged: passWhole,
  updateState: passWhole,
  dialog: passWhole,
  // The spell client checks these itself.
  spellResult: passWhole,
  spellSuggestResult: passWhole,
  spellChanged: passWhole,
  captionHover: passWhole,

  settings(message) {
    const out: JsonObject = {};
    keepIf(out, message, "spellcheck", (v) => typeof v === "boolean");
    if ("colors" in message) {
      const colors = message.colors;
      if (colors === null) out.colors = null;
      else if (isRecord(colors)) {
        out.colors = Object.fromEntries(Object.entries(colors).filter(([, v]) => isTextOrNull(v)));
      }
    }
    keepIf(out, message, "flashSeconds", isFiniteNumber);
    keepIf(out, message, "zoom", isFiniteNumber);
    return out;
  },

  keymap(message) {
    const out: JsonObject = {};
    if (Array.isArray(message.forward)) out.forward = message.forward.filter(isText);
    if (isRecord(message.editor)) {
      out.editor = Object.fromEntries(Object.entries(message.editor).filter(([, v]) => isTextOrNull(v)));
    }
    return out;
  },

  theme(message) {
    if (message.mode !== "light" && message.mode !== "dark") return null;
    const out: JsonObject = { mode: message.mode };
    keepIf(out, message, "name", isText);
    return out;
  },

  layout(message) {
    const width = message.contentWidth;
    return width === null || isFiniteNumber(width) ? { contentWidth: width } : null;
  },

  open(message) {
    if (!isText(message.docId) || !isText(message.text)) return null;
    if (!("path" in message) || !isTextOrNull(message.path) || !("dir" in message) || !isTextOrNull(message.dir)) {
      return null;
    }
    const out: JsonObject = { docId: message.docId, text: message.text, path: message.path, dir: message.dir };
    keepIf(out, message, "mode", isText);
    keepIf(out, message, "fileType", isTextOrNull);
    keepIf(out, message, "tooLarge", (v) => typeof v === "boolean");
    keepIf(out, message, "version", isFiniteNumber);
    keepIf(out, message, "textId", isFiniteNumber);
    keepIf(out, message, "viewState", isRecord);
    const recovery = message.recovery;
    if (isRecord(recovery) && isText(recovery.text)) {
      out.recovery = {
        text: recovery.text,
        cause: isText(recovery.cause) && RECOVERY_CAUSES.has(recovery.cause) ? recovery.cause : null,
      };
    }
    return out;
  },

  mode(message) {
    if (!isText(message.docId) || !isText(message.mode)) return null;
    const out: JsonObject = { docId: message.docId, mode: message.mode };
    keepIf(out, message, "fileType", isTextOrNull);
    keepIf(out, message, "tooLarge", (v) => typeof v === "boolean");
    return out;
  },

  show: withDocId,
  close: withDocId,
  recoveryDone: withDocId,
  sendText: withDocId,

  linkTargetsChanged(message) {
    if (!isText(message.docId) || !Array.isArray(message.targets)) return null;
    return { docId: message.docId, targets: message.targets.filter(isText) };
  },

  external(message) {
    if (!isText(message.docId) || !isText(message.text)) return null;
    const out: JsonObject = { docId: message.docId, text: message.text };
    keepIf(out, message, "version", isFiniteNumber);
    out.ackSeq = isFiniteNumber(message.ackSeq) ? message.ackSeq : null;
    keepIf(out, message, "reason", isText);
    return out;
  },

  written(message) {
    if (!isText(message.docId) || !isFiniteNumber(message.seq)) return null;
    return { docId: message.docId, seq: message.seq };
  },

  writeFailed(message) {
    if (!isText(message.docId)) return null;
    return {
      docId: message.docId,
      seq: isFiniteNumber(message.seq) ? message.seq : null,
      error: isText(message.error) ? message.error : "",
    };
  },

  saved(message) {
    if (!isText(message.docId) || !isText(message.path)) return null;
    return { docId: message.docId, path: message.path, dir: isText(message.dir) ? message.dir : null };
  },

  command(message) {
    return { action: message.action };
  },

  shellReply(message) {
    const out: JsonObject = { callId: message.callId };
    if ("result" in message) out.result = message.result;
    if ("error" in message) out.error = message.error;
    return out;
  },

  request(message) {
    const reqId = message.reqId;
    if (!isText(message.docId) || !isText(message.op) || !(isText(reqId) || isFiniteNumber(reqId))) return null;
    const out: JsonObject = { reqId, op: message.op, docId: message.docId,
      args: isRecord(message.args) ? message.args : {} };
    keepIf(out, message, "deadline", isFiniteNumber);
    return out;
  },

  requestGo(message) {
    const reqId = message.reqId;
    if (!(isText(reqId) || isFiniteNumber(reqId)) || typeof message.run !== "boolean") return null;
    return { reqId, run: message.run };
  },

  fileDrag(message) {
    if (!isText(message.phase) || !DRAG_PHASES.has(message.phase)) return null;
    const out: JsonObject = { phase: message.phase };
    keepIf(out, message, "x", isFiniteNumber);
    keepIf(out, message, "y", isFiniteNumber);
    keepIf(out, message, "dropId", isText);
    return out;
  },
};

export const SHELL_MESSAGE_KINDS: readonly string[] = Object.keys(CHECKS);

/** The inbound check: a JSON text is parsed first; anything that fails is dropped (null). */
export function parse(raw: unknown): ShellMessage | null {
  let value = raw;
  if (typeof raw === "string") {
    try {
      value = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  if (!isRecord(value) || !isText(value.type)) return null;
  const check = Object.prototype.hasOwnProperty.call(CHECKS, value.type) ? CHECKS[value.type] : undefined;
  if (!check) return null;
  const kept = check(value);
  return kept ? { ...kept, type: value.type } : null;
}
