/**
 * The question after an outside change that arrived while the user was closing the tab: the file changed a
 * moment before, so the page shows what changed and lets the user keep the tab open or close it anyway.
 */
import type { DialogAsker, DiffViewBuilder } from "../kit/dialog_request";
import { formatClockTime, pluralText, text } from "../state/language";

/** What the check needs of a document view. */
export interface CloseCheckTarget {
  id: string;
  fileName(): string;
  readonly text: string;
}

interface OpenCheck {
  target: CloseCheckTarget;
  before: string;
  conflicts: number;
  time: number;
  body: HTMLElement;
}

export class CloseCheck {
  private readonly open = new Map<string, OpenCheck>();

  constructor(
    private readonly shellCall: (method: string, params: Record<string, unknown>) => Promise<unknown>,
    private readonly dialogs: () => DialogAsker | null,
    private readonly diffView: () => DiffViewBuilder | null,
    private readonly showTab: (docId: string) => void,
  ) {}

  /** An outside change with reason "close": ask, or add to the question already open for the document. */
  ask(target: CloseCheckTarget, before: string, conflicts: number): void {
    const existing = this.open.get(target.id);
    if (existing) {
      existing.conflicts += conflicts;
      this.fill(existing);
      return;
    }
    const dialogs = this.dialogs();
    if (!dialogs) {
      console.warn("[mirelpad] the close check needs the dialog queue");
      return;
    }
    const body = document.createElement("div");
    body.className = "mp-dialog-diff mp-closecheck";
    const check: OpenCheck = { target, before, conflicts, time: Date.now(), body };
    this.open.set(target.id, check);
    this.fill(check);
    dialogs.ask(
      {
        view: () => ({
          title: text("ui.closecheck.title", { name: target.fileName() }),
          text: text("ui.closecheck.body"),
          level: "question",
          buttons: [
            { choice: "keepOpen", label: text("ui.closecheck.keep_open"), primary: true },
            { choice: "close", label: text("ui.closecheck.close_anyway") },
          ],
          cancel: "keepOpen",
        }),
        body,
        answer: (choice) => {
          this.open.delete(target.id);
          if (choice === "close") {
            this.shellCall("closeTab", { tabId: target.id }).catch((error: unknown) =>
              console.warn("[mirelpad] closeTab failed", error)
            );
          } else {
            this.showTab(target.id);
          }
        },
      },
      `closecheck:${target.id}`,
    );
  }

  /** Another change to the document while its question is open: show the text as it is now. */
  refresh(docId: string): void {
    const check = this.open.get(docId);
    if (check) this.fill(check);
  }

  withdraw(docId: string): void {
    if (!this.open.delete(docId)) return;
    this.dialogs()?.withdraw(`closecheck:${docId}`);
  }

  private fill(check: OpenCheck): void {
    const parts: HTMLElement[] = [];
    if (check.conflicts > 0) {
      const note = document.createElement("p");
      note.className = "mp-closecheck-conflict";
      note.textContent = pluralText("editor.doc.x_changes_from_disk_could_not", check.conflicts);
      parts.push(note);
    }
    const time = formatClockTime(check.time);
    const builder = this.diffView();
    if (builder) {
      const heading = text("ui.history.changed_at", { kind: text("editor.doc.a_program_on_disk"), time });
      parts.push(builder(check.before, check.target.text, heading, text("ui.history.the_changes_at_x", { time })));
    }
    check.body.replaceChildren(...parts);
  }
}
