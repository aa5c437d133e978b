/**
 * The note bar on top of a document: it tells the user that an agent or a program on disk changed the text,
 * or carries a note such as the changes from disk that could not be applied, with the buttons that act on it.
 */
import { showPanel, type Panel } from "@codemirror/view";
import type { ChangeSet, Extension, Text } from "@codemirror/state";
import { announce } from "../kit/announcer";
import { formatClockTime, text } from "../state/language";

export type OutsideKind = "agent" | "external";

export interface OutsideRound {
  kind: OutsideKind;
  start: number;
  end: number;
  before: string;
  after: string;
  edits: number;
}

/** The rounds of outside edits a document keeps, and its agent-change undo. */
export interface OutsideHistory {
  /** Records one outside change; gives the round when one was opened or extended. */
  /**
   * `before` may be given as a function: it is needed only when the change starts a round. The texts may be
   * editor documents, and with the changes between them the changed lines are counted from those.
   */
  record(
    kind: OutsideKind,
    before: string | Text | (() => string | Text),
    after: string | Text,
    now: number,
    changes?: ChangeSet | null,
  ): OutsideRound | null;
  closeRound(): void;
  newest(): OutsideRound | null;
  canUndo(): boolean;
  lineCounts(round: OutsideRound): { added: number; removed: number };
}

export interface NoteBarHooks {
  history: () => OutsideHistory | null;
  hasUnmergedDisk: () => boolean;
  useDiskVersion: () => void;
  undoOutside: () => void;
  showHistory: () => void;
  focusText: () => void;
  geometryChanged: () => void;
}

const SLIDE_MS = 180;
const SLIDE_EASING = "cubic-bezier(0.4, 0, 0.2, 1)";

function reducedMotion(): boolean {
  return typeof matchMedia !== "function" || matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export class ChangeNoteBar {
  dismissed = true;
  note: string | null = null;
  private plain = false;
  readonly dom: HTMLElement;
  private shown = false;

  constructor(private readonly hooks: NoteBarHooks) {
    this.dom = document.createElement("div");
    this.dom.className = "mp-agentbar";
    this.dom.hidden = true;
  }

  get extension(): Extension {
    return showPanel.of((): Panel => ({ dom: this.dom, top: true }));
  }

  /** A new or extended round: its summary shows even after the bar was closed. */
  changed(): void {
    this.dismissed = false;
    this.note = null;
  }

  /** A note on top of the text; a plain one (a link that cannot be followed) has no buttons for the changes. */
  showNote(note: string, plain = false): void {
    this.note = note;
    this.plain = plain;
    this.dismissed = false;
    announce(note);
    this.render();
  }

  dismiss(): void {
    this.dismissed = true;
    this.note = null;
    this.render();
  }

  isShown(): boolean {
    return this.shown;
  }

  render(): void {
    const round = this.hooks.history()?.newest() ?? null;
    const visible = !this.dismissed && (round !== null || this.note !== null);
    if (visible) this.fill(round);
    this.slide(visible);
  }

  private summary(round: OutsideRound | null): string {
    if (this.note !== null) return this.note;
    if (!round) return "";
    const history = this.hooks.history();
    const counts = history ? history.lineCounts(round) : { added: 0, removed: 0 };
    return text("editor.doc.x_changed_this_file_at", {
      kind: text(round.kind === "agent" ? "editor.doc.an_agent" : "editor.doc.a_program_on_disk"),
      time: formatClockTime(round.end),
      added: counts.added,
      removed: counts.removed,
    });
  }

  private fill(round: OutsideRound | null): void {
    const focusedKey = (document.activeElement as HTMLElement | null)?.dataset?.fk;
    const hadFocus = this.dom.contains(document.activeElement);
    const label = document.createElement("span");
    label.className = "mp-agentbar-text";
    label.tabIndex = -1;
    label.textContent = this.summary(round);
    label.title = label.textContent;
    // A plain note has nothing to undo or look back on: the note and its close button.
    const parts: HTMLElement[] = [label, ...(this.note !== null && this.plain ? [] : this.changeButtons())];
    const close = this.button("agentbar:close", "×", () => {
      this.dismiss();
      this.hooks.focusText();
    });
    close.classList.add("mp-agentbar-close");
    close.setAttribute("aria-label", text("editor.doc.close_the_bar"));
    close.title = text("editor.doc.close_the_bar");
    parts.push(close);
    this.dom.replaceChildren(...parts);
    if (!hadFocus) return;
    const keep = focusedKey ? this.dom.querySelector<HTMLElement>(`[data-fk="${focusedKey}"]`) : null;
    (keep ?? label).focus();
  }

  /** The buttons that act on the outside changes: the disk version, the undo, the history. */
  private changeButtons(): HTMLElement[] {
    const buttons: HTMLElement[] = [];
    if (this.note !== null && this.hooks.hasUnmergedDisk()) {
      buttons.push(
        this.button("agentbar:disk", text("editor.doc.use_the_disk_version"), () => this.hooks.useDiskVersion()),
      );
    }
    if (this.hooks.history()?.canUndo()) {
      const undo = this.button("agentbar:undo", text("editor.doc.undo_agent_change"), () => this.hooks.undoOutside());
      undo.addEventListener("mousedown", () => setTimeout(() => this.hooks.focusText(), 0));
      buttons.push(undo);
    }
    buttons.push(this.button("agentbar:history", text("editor.doc.history"), () => this.hooks.showHistory()));
    return buttons;
  }

  private button(key: string, label: string, action: () => void): HTMLButtonElement {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "mp-agentbar-button";
    button.dataset.fk = key;
    button.textContent = label;
    button.addEventListener("click", action);
    return button;
  }

  /** Slides the bar in or out; the editor below moves with it, and the page re-measures afterwards. */
  private slide(visible: boolean): void {
    if (visible === this.shown) return;
    this.shown = visible;
    const done = (): void => {
      if (!this.shown) this.dom.hidden = true;
      this.hooks.geometryChanged();
    };
    if (reducedMotion() || typeof this.dom.animate !== "function") {
      this.dom.hidden = !visible;
      done();
      return;
    }
    this.dom.hidden = false;
    const frames = [
      { clipPath: "inset(0 0 100% 0)", transform: "translateY(-100%)" },
      { clipPath: "inset(0 0 0 0)", transform: "translateY(0)" },
    ];
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const animation = this.dom.animate(visible ? frames : [...frames].reverse(), {
          duration: SLIDE_MS,
          easing: SLIDE_EASING,
        });
        animation.onfinish = done;
      })
    );
  }
}
