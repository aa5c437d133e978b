/**
 * Shell calls as promises: each "shellCall" waits for the "shellReply" with its callId, or for its time-out.
 */
import { text } from "../state/language";
import { isRecord, type JsonObject } from "./shell_messages";

export type ShellErrorCode = "no-shell" | "timeout" | "closed" | "shell";

export class ShellError extends Error {
  readonly method: string;
  readonly code: ShellErrorCode;
  override readonly cause?: unknown;

  constructor(message: string, method: string, code: ShellErrorCode, cause?: unknown) {
    super(message);
    this.name = "ShellError";
    this.method = method;
    this.code = code;
    if (cause !== undefined) this.cause = cause;
  }
}

/** Calls that wait for the user (pickers, close questions) and so have no time-out. */
export const UNTIMED_CALLS: ReadonlySet<string> = new Set([
  "openDialog",
  "saveDialog",
  "folderDialog",
  "closeTab",
  "closeOtherTabs",
]);
export const DEFAULT_TIMEOUT_MS = 30000;

export interface ShellCallOptions {
  timeoutMs?: number;
}

interface PendingCall {
  method: string;
  resolve: (result: unknown) => void;
  reject: (error: ShellError) => void;
  timer: ReturnType<typeof setTimeout> | null;
}

export class ShellCallClient {
  nextId = 1;
  available = false;
  readonly pending = new Map<number, PendingCall>();

  constructor(private readonly send: (message: JsonObject) => void) {}

  get openCalls(): number {
    return this.pending.size;
  }

  call(method: string, params?: JsonObject, options: ShellCallOptions = {}): Promise<unknown> {
    if (!this.available) {
      return Promise.reject(new ShellError(`The Shell does not take shellCall (${method}).`, method, "no-shell"));
    }
    const callId = this.nextId++;
    const timeoutMs = options.timeoutMs ?? (UNTIMED_CALLS.has(method) ? 0 : DEFAULT_TIMEOUT_MS);
    return new Promise((resolve, reject) => {
      const entry: PendingCall = { method, resolve, reject, timer: null };
      if (timeoutMs > 0) {
        entry.timer = setTimeout(() => {
          this.pending.delete(callId);
          reject(
            new ShellError(text("editor.shell.mirelpad_did_not_answer"), method, "timeout",
              `no answer to ${method} in ${timeoutMs} ms`),
          );
        }, timeoutMs);
      }
      this.pending.set(callId, entry);
      try {
        this.send({ type: "shellCall", callId, method, params: params ?? {} });
      } catch (error) {
        this.forget(callId);
        reject(new ShellError(text("editor.shell.mirelpad_could_not_do_that"), method, "closed", error));
      }
    });
  }

  /** Settles the call a "shellReply" names. */
  reply(message: JsonObject): void {
    const callId = message.callId;
    const entry = typeof callId === "number" ? this.pending.get(callId) : undefined;
    if (typeof callId !== "number" || !entry) {
      console.debug("[mirelpad] shellReply without an open call", callId);
      return;
    }
    this.forget(callId);
    const error = message.error;
    if (error !== undefined && error !== null) {
      entry.reject(new ShellError(replyErrorText(error), entry.method, "shell"));
    } else {
      entry.resolve(message.result);
    }
  }

  private forget(callId: number): void {
    const entry = this.pending.get(callId);
    if (entry?.timer) clearTimeout(entry.timer);
    this.pending.delete(callId);
  }
}

function replyErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (isRecord(error) && typeof error.message === "string") return error.message;
  return text("editor.shell.mirelpad_could_not_do_that");
}
