/**
 * The page's modal dialogs, one at a time: the shell's questions ("dialog" messages, answered with
 * "dialogResult") and the page's own (recovery offers, the close check). While one shows, everything else
 * on the page is inert, the keyboard stays inside the dialog, and Escape gives its cancel choice. A dialog
 * asked while an answer is being handled comes next, before those already waiting.
 */
import "./dialog_queue.css";
import type { DialogAsker, DialogButton, DialogRequest, DialogSpec } from "../kit/dialog_request";
import { text } from "../state/language";
import type { JsonObject, ShellMessage } from "../bridge/shell_messages";
import { focusableElements } from "../kit/dom_kit";
import { closePopup } from "../kit/popup_menu";

interface Queued {
  request: DialogRequest;
  tag: string | null;
}

interface Showing {
  entry: Queued;
  cancel: string;
  returnFocus: Element | null;
}

export interface DialogQueueOptions {
  /** Sends a message to the shell. */
  send: (message: JsonObject) => void;
  /** Closes any open popup menu before a dialog shows; the page's own popup menu when not given. */
  closePopups?: () => void;
}

const nonBlank = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

const QUESTION_BUTTONS = (): DialogButton[] => [
  { choice: "save", label: text("ui.dialogmodel.save"), primary: true },
  { choice: "discard", label: text("ui.dialogmodel.don_t_save") },
  { choice: "cancel", label: text("ui.dialogmodel.cancel") },
];

/** How to show a shell "dialog" message, or null when the page cannot show it. */
export function shellDialogSpec(message: ShellMessage): (() => DialogSpec) | null {
  switch (message.kind) {
    case "message": {
      if (typeof message.text !== "string") return null;
      const level = message.level === "info" ? "info" : "error";
      const title = nonBlank(message.title) ? message.title : text("ui.dialogmodel.mirelpad");
      const body = message.text;
      return () => ({ title, text: body, level,
        buttons: [{ choice: "ok", label: text("ui.dialogmodel.ok"), primary: true }], cancel: "ok" });
    }
    case "unsavedClose":
    case "deletedOnDisk": {
      if (!nonBlank(message.name)) return null;
      const name = message.name;
      const deleted = message.kind === "deletedOnDisk";
      return () => ({
        title: text(deleted ? "ui.dialogmodel.file_deleted" : "ui.dialogmodel.save_changes"),
        text: text(deleted ? "ui.dialogmodel.x_was_deleted_on_disk" : "ui.dialogmodel.do_you_want_to_save", { name }),
        level: "question",
        buttons: QUESTION_BUTTONS(),
        cancel: "cancel",
      });
    }
    case "saveFailed": {
      if (!nonBlank(message.path)) return null;
      const path = message.path;
      const error = message.error;
      return () => ({
        title: text("ui.dialogmodel.cannot_save"),
        text: `${path}\n${nonBlank(error) ? error : text("ui.dialogmodel.the_write_failed")}\n\n${
          text("ui.dialogmodel.x_nx_n_nsave_it")
        }`,
        level: "question",
        buttons: QUESTION_BUTTONS(),
        cancel: "cancel",
      });
    }
    default:
      return null;
  }
}

export class DialogQueue implements DialogAsker {
  private readonly backdrop: HTMLElement;
  private readonly queue: Queued[] = [];
  private followUps: Queued[] = [];
  private current: Showing | null = null;
  private shown = 0;
  private answering = false;
  private madeInert: HTMLElement[] = [];

  constructor(
    private readonly doc: Document,
    private readonly options: DialogQueueOptions,
  ) {
    this.backdrop = doc.createElement("div");
    this.backdrop.className = "mp-dialog-backdrop";
    this.backdrop.hidden = true;
    doc.body.appendChild(this.backdrop);
    (doc.defaultView ?? window).addEventListener("keydown", (event) => this.onKey(event), true);
  }

  get isOpen(): boolean {
    return this.current !== null;
  }

  /** The shell's "dialog": shown as it describes, or answered "cancel" at once when the page cannot show it. */
  onMessage(message: ShellMessage): void {
    const dialogId = message.dialogId;
    const spec = shellDialogSpec(message);
    if (!spec || typeof dialogId !== "string") {
      console.warn("[mirelpad] a dialog that the page cannot show", message);
      if (typeof dialogId === "string" || typeof dialogId === "number") {
        this.options.send({ type: "dialogResult", dialogId, choice: "cancel" });
      }
      return;
    }
    this.ask({ view: spec, answer: (choice) => this.options.send({ type: "dialogResult", dialogId, choice }) });
  }

  /** Queues a request; the function returned withdraws it. */
  ask(request: DialogRequest, tag: string | null = null): () => void {
    const entry: Queued = { request, tag };
    if (this.answering) {
      this.followUps.push(entry);
    } else {
      this.queue.push(entry);
      if (!this.current) this.showNext();
    }
    return () => this.withdrawEntries((queued) => queued === entry);
  }

  /** Withdraws every request asked with that tag. */
  withdraw(tag: string): void {
    this.withdrawEntries((queued) => queued.tag === tag);
  }

  private withdrawEntries(matches: (entry: Queued) => boolean): void {
    const keep = (list: Queued[]): Queued[] => list.filter((entry) => !matches(entry));
    this.queue.splice(0, this.queue.length, ...keep(this.queue));
    this.followUps = keep(this.followUps);
    if (this.current && matches(this.current.entry)) {
      const returnFocus = this.current.returnFocus;
      this.hide();
      this.showNextOrReturn(returnFocus);
    }
  }

  private showNext(): void {
    const entry = this.queue.shift();
    if (!entry) return;
    (this.options.closePopups ?? closePopup)();
    const spec = entry.request.view();
    const n = ++this.shown;
    const doc = this.doc;
    const dialog = doc.createElement("div");
    dialog.className = `mp-dialog mp-dialog-${spec.level}`;
    dialog.setAttribute("role", spec.level === "info" ? "dialog" : "alertdialog");
    dialog.setAttribute("aria-modal", "true");
    const title = doc.createElement("h2");
    title.className = "mp-dialog-title";
    title.id = `mp-dialog-title-${n}`;
    title.textContent = spec.title;
    const body = doc.createElement("p");
    body.className = "mp-dialog-text";
    body.id = `mp-dialog-text-${n}`;
    body.textContent = spec.text;
    dialog.setAttribute("aria-labelledby", title.id);
    dialog.setAttribute("aria-describedby", body.id);
    dialog.append(title, body);
    if (entry.request.body) dialog.appendChild(entry.request.body);
    const buttons = doc.createElement("div");
    buttons.className = "mp-dialog-buttons";
    for (const button of spec.buttons) {
      const element = doc.createElement("button");
      element.type = "button";
      element.className = button.primary ? "mp-dialog-button primary" : "mp-dialog-button";
      element.dataset.choice = button.choice;
      element.textContent = button.label;
      element.addEventListener("click", () => this.answer(button.choice));
      buttons.appendChild(element);
    }
    dialog.appendChild(buttons);

    this.current = { entry, cancel: spec.cancel, returnFocus: doc.activeElement };
    this.backdrop.replaceChildren(dialog);
    this.backdrop.hidden = false;
    for (const child of [...doc.body.children]) {
      if (child === this.backdrop || !(child instanceof HTMLElement) || child.inert) continue;
      child.inert = true;
      this.madeInert.push(child);
    }
    const primary = buttons.querySelector<HTMLElement>(".primary") ?? buttons.querySelector<HTMLElement>("button");
    primary?.focus();
  }

  private hide(): void {
    this.backdrop.replaceChildren();
    this.backdrop.hidden = true;
    for (const element of this.madeInert) element.inert = false;
    this.madeInert = [];
    this.current = null;
  }

  private showNextOrReturn(returnFocus: Element | null): void {
    if (this.queue.length > 0) this.showNext();
    else if (returnFocus instanceof HTMLElement && returnFocus.isConnected) returnFocus.focus();
  }

  private answer(choice: string): void {
    const showing = this.current;
    if (!showing) return;
    this.hide();
    this.answering = true;
    try {
      showing.entry.request.answer(choice);
    } finally {
      this.answering = false;
      this.queue.unshift(...this.followUps);
      this.followUps = [];
      this.showNextOrReturn(showing.returnFocus);
    }
  }

  private onKey(event: KeyboardEvent): void {
    const showing = this.current;
    if (!showing) return;
    // No key reaches the page's other handlers (shortcuts, the editor) while a dialog shows.
    event.stopImmediatePropagation();
    const focusable = focusableElements(this.backdrop);
    const active = this.doc.activeElement as HTMLElement | null;
    const at = active ? focusable.indexOf(active) : -1;
    const move = (step: number): void => {
      event.preventDefault();
      if (focusable.length === 0) return;
      const next = at < 0 ? 0 : (at + step + focusable.length) % focusable.length;
      focusable[next]!.focus();
    };
    if (event.key === "Escape") {
      event.preventDefault();
      this.answer(showing.cancel);
    } else if (event.key === "Tab") {
      move(event.shiftKey ? -1 : 1);
    } else if ((event.key === "ArrowLeft" || event.key === "ArrowRight") && at >= 0) {
      move(event.key === "ArrowLeft" ? -1 : 1);
    } else if (!(active instanceof HTMLButtonElement && this.backdrop.contains(active))) {
      event.preventDefault();
    }
  }
}
