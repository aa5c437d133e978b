/**
 * The recovery offer of a document whose last edits did not reach its file when the app closed: the bar on
 * top of the document and the flow behind its three buttons.
 */
import { showPanel } from "@codemirror/view";
import type { Extension } from "@codemirror/state";
import type { DialogAsker, DiffViewBuilder } from "../kit/dialog_request";
import { text } from "../state/language";

export type RecoveryCause = "changedOnDisk" | "writeFailed" | "fileDeleted" | "conflict" | null;
export type RecoveryAction = "showDifference" | "openSeparately" | "discard";

export interface RecoveryOffer {
  text: string;
  cause: RecoveryCause;
}

/** What the flow needs of a document view. */
export interface RecoveryTarget {
  id: string;
  fileName(): string;
  readonly text: string;
  offer: RecoveryOffer | null;
}

export function causeText(cause: RecoveryCause): string {
  switch (cause) {
    case "changedOnDisk":
      return text("editor.recovery.changed_on_disk");
    case "writeFailed":
      return text("editor.recovery.write_failed");
    case "fileDeleted":
      return text("editor.recovery.file_deleted");
    case "conflict":
      return text("editor.recovery.conflict");
    default:
      return text("editor.recovery.not_saved");
  }
}

const ACTIONS: [RecoveryAction, string][] = [
  ["showDifference", "editor.recovery.show_the_difference"],
  ["openSeparately", "editor.recovery.open_in_a_new_tab"],
  ["discard", "editor.recovery.discard"],
];

export function recoveryBar(offer: RecoveryOffer, act: (action: RecoveryAction) => void): Extension {
  return showPanel.of(() => {
    const dom = document.createElement("div");
    dom.className = "mp-recoverybar";
    dom.setAttribute("role", "group");
    const cause = causeText(offer.cause);
    dom.setAttribute("aria-label", cause);
    const label = document.createElement("span");
    label.className = "mp-agentbar-text";
    label.textContent = cause;
    dom.appendChild(label);
    for (const [action, key] of ACTIONS) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "mp-agentbar-button";
      button.dataset.fk = `recovery:${action}`;
      button.textContent = text(key);
      button.addEventListener("click", () => act(action));
      dom.appendChild(button);
    }
    return { dom, top: true };
  });
}

export class RecoveryOfferFlow {
  constructor(
    private readonly shellCall: (method: string, params: Record<string, unknown>) => Promise<unknown>,
    private readonly dialogs: () => DialogAsker | null,
    private readonly diffView: () => DiffViewBuilder | null,
  ) {}

  run(view: RecoveryTarget, action: RecoveryAction): void {
    if (!view.offer) return;
    if (action === "openSeparately") this.call(view, "openSeparately");
    else if (action === "discard") this.confirmDiscard(view);
    else this.showDifference(view, view.offer);
  }

  withdraw(docId: string): void {
    this.dialogs()?.withdraw(`recovery:${docId}`);
  }

  private call(view: RecoveryTarget, action: "openSeparately" | "discard"): void {
    this.shellCall("recoveryAction", { tabId: view.id, action }).catch((error: unknown) =>
      console.warn(`[mirelpad] recoveryAction ${action} failed`, error)
    );
  }

  private showDifference(view: RecoveryTarget, offer: RecoveryOffer): void {
    const dialogs = this.dialogs();
    if (!dialogs) return;
    // A kept version of another program is not the user's edits: the dialog says whose text it is.
    const other = offer.cause === "conflict";
    const title = text(other ? "ui.recovery.other_version_of" : "ui.recovery.unsaved_edits_to",
      { name: view.fileName() });
    const builder = this.diffView();
    const key = text(other ? "ui.recovery.other_diff_key" : "ui.recovery.diff_key");
    const body = builder ? builder(view.text, offer.text, key, title) : undefined;
    body?.classList.add("mp-dialog-diff");
    dialogs.ask(
      {
        view: () => ({
          title,
          text: causeText(offer.cause),
          level: "info",
          buttons: [
            { choice: "close", label: text("ui.history.close"), primary: true },
            { choice: "openSeparately", label: text("editor.recovery.open_in_a_new_tab") },
            { choice: "discard", label: text("editor.recovery.discard") },
          ],
          cancel: "close",
        }),
        ...(body ? { body } : {}),
        answer: (choice) => {
          if (choice === "openSeparately" || choice === "discard") this.run(view, choice);
        },
      },
      `recovery:${view.id}`,
    );
  }

  /** Discarding cannot be taken back, so it is only done after the user confirms it. */
  private confirmDiscard(view: RecoveryTarget): void {
    const dialogs = this.dialogs();
    if (!dialogs) {
      console.warn("[mirelpad] recoveryAction discard needs the dialog queue");
      return;
    }
    dialogs.ask(
      {
        view: () => ({
          title: text(view.offer?.cause === "conflict" ? "ui.recovery.discard_the_other_version"
            : "ui.recovery.discard_your_unsaved_edits", { name: view.fileName() }),
          text: text("ui.recovery.they_cannot_be_recovered"),
          level: "question",
          buttons: [
            { choice: "cancel", label: text("ui.dialogmodel.cancel"), primary: true },
            { choice: "discard", label: text("editor.recovery.discard") },
          ],
          cancel: "cancel",
        }),
        answer: (choice) => {
          if (choice === "discard") this.call(view, "discard");
        },
      },
      `recovery:${view.id}`,
    );
  }
}
