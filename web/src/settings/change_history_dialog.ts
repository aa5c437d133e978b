/**
 * The change history of one document: the rounds of changes that agents and other programs made to it,
 * newest first, each shown as a line diff, with the restore that puts back the text from before a round.
 */
import { diffDisplayLines, lineDiffCounts, OutsideEditRounds, type HistoryRound } from "../document/agent_history";
import type { OutsideHistory, OutsideRound } from "../document/change_note_bar";
import { fileNameOf } from "../state/file_types";
import { formatClockTime, pluralText, text } from "../state/language";
import "./change_history_dialog.css";

/** What the dialog needs of a document view. */
export interface HistoryDocument {
  readonly path: string | null;
  readonly history: OutsideHistory | null;
  /** Puts back the round's before text; gives whether the document changed. */
  restore(round: OutsideRound): boolean;
}

export interface ChangeHistoryOptions<V extends HistoryDocument> {
  /** Called after every close with the document shown and the round restored, if any. */
  onClose: (view: V, restored: HistoryRound | null) => void;
  /** Where the backdrop goes: the page's root, so the theme and the page's modal checks reach it. */
  parent?: HTMLElement;
  /** The host platform ("macos" names the undo key Cmd+Z). */
  platform?: () => string | null;
}

const TITLE_ID = "mp-history-title";

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string,
  content?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function roundsOf(view: HistoryDocument): readonly HistoryRound[] {
  return view.history instanceof OutsideEditRounds ? view.history.rounds : [];
}

function fileTitle(path: string | null): string {
  return fileNameOf(path) || text("ui.history.untitled");
}

function kindText(round: OutsideRound): string {
  return text(round.kind === "agent" ? "editor.doc.an_agent" : "editor.doc.a_program_on_disk");
}

/** The line diff of a round, or of any two texts: changed lines with three lines of context, gaps marked. */
export function historyDiffView(before: string, after: string, head: string | null, label: string): HTMLElement {
  const region = element("div", "mp-history-diff");
  region.tabIndex = 0;
  region.setAttribute("role", "region");
  region.setAttribute("aria-label", label);
  if (head !== null) region.appendChild(element("p", "mp-history-diff-head", head));
  const lines = diffDisplayLines(before, after);
  if (lines.length === 0) {
    region.appendChild(element("p", "mp-history-diff-empty", text("ui.history.only_spaces_or_line_ends")));
    return region;
  }
  const pre = element("pre", "mp-history-lines");
  for (const line of lines) {
    if ("gap" in line) {
      pre.appendChild(element("span", "mp-history-gap", "…\n"));
      continue;
    }
    const kind = line.mark === "+" ? "is-add" : line.mark === "-" ? "is-del" : "is-same";
    pre.appendChild(element("span", kind, `${line.mark} ${line.text}\n`));
  }
  region.appendChild(pre);
  return region;
}

const FOCUSABLE = "button, [href], input, select, textarea, [tabindex]";

export class ChangeHistoryDialog<V extends HistoryDocument = HistoryDocument> {
  readonly backdrop: HTMLElement;
  private view: V | null = null;
  private selected: number | null = null;
  private note: string | null = null;
  // Line counts of each round, worked out again only when the round's texts changed.
  private readonly counts = new WeakMap<HistoryRound,
    { before: string; after: string; added: number; removed: number }>();

  constructor(private readonly options: ChangeHistoryOptions<V>) {
    this.backdrop = element("div", "mp-history-backdrop");
    this.backdrop.hidden = true;
    this.backdrop.addEventListener("mousedown", (event) => {
      if (event.target === this.backdrop) this.close(null);
    });
    this.backdrop.addEventListener("keydown", (event) => {
      if (!this.isOpen()) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        this.close(null);
      } else if (event.key === "Tab" && !event.ctrlKey && !event.altKey && !event.metaKey) {
        event.preventDefault();
        this.cycleFocus(event.shiftKey ? -1 : 1);
      }
    });
    (options.parent ?? document.body).appendChild(this.backdrop);
  }

  /** The document the dialog shows, or null while it is closed. */
  get current(): V | null {
    return this.view;
  }

  isOpen(): boolean {
    return this.view !== null;
  }

  open(view: V, note?: string): void {
    this.view = view;
    this.note = note?.trim() ? note : null;
    this.selected = roundsOf(view).at(-1)?.id ?? null;
    this.draw();
    this.backdrop.hidden = false;
    this.focusSelection();
  }

  close(restored: HistoryRound | null): void {
    const view = this.view;
    if (!view) return;
    this.view = null;
    this.selected = null;
    this.note = null;
    this.backdrop.hidden = true;
    this.backdrop.replaceChildren();
    this.options.onClose(view, restored);
  }

  private selectedRound(): HistoryRound | null {
    if (!this.view) return null;
    return roundsOf(this.view).find((round) => round.id === this.selected) ?? null;
  }

  private focusSelection(): void {
    const key = this.selected === null ? '[data-fk="history:close"]'
      : `.mp-history-item[data-round="${this.selected}"]`;
    this.backdrop.querySelector<HTMLElement>(key)?.focus();
  }

  // The dialog is modal: Tab and Shift+Tab go round its own controls and never reach the page behind it.
  private cycleFocus(step: 1 | -1): void {
    const focusable = [...this.backdrop.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (node) => node.tabIndex >= 0 && !node.closest("[hidden]") && !(node as HTMLButtonElement).disabled,
    );
    if (focusable.length === 0) return;
    const at = focusable.indexOf(document.activeElement as HTMLElement);
    const next = at < 0 ? (step > 0 ? 0 : focusable.length - 1) : (at + step + focusable.length) % focusable.length;
    focusable[next]!.focus();
  }

  private select(id: number): void {
    this.selected = id;
    this.draw();
    this.focusSelection();
  }

  private draw(): void {
    const view = this.view;
    if (!view) return;
    const dialog = element("div", "mp-history-dialog");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.setAttribute("aria-labelledby", TITLE_ID);
    // A click on the dialog's text keeps the focus inside, where Escape reaches the dialog.
    dialog.tabIndex = -1;
    const title = element("h2", "mp-history-title", text("ui.history.history_of_x", { title: fileTitle(view.path) }));
    title.id = TITLE_ID;
    dialog.appendChild(title);
    if (this.note !== null) {
      const note = element("p", "mp-history-note", this.note);
      note.setAttribute("role", "alert");
      dialog.appendChild(note);
    }
    dialog.appendChild(
      element("p", "mp-history-help", text("ui.history.each_entry_is_a_round", { undoKey: this.undoKey() })),
    );
    dialog.appendChild(this.body(view));
    dialog.appendChild(this.actions());
    this.backdrop.replaceChildren(dialog);
  }

  private undoKey(): string {
    return this.options.platform?.() === "macos" ? "Cmd+Z" : `${text("keys.ctrl")}+Z`;
  }

  private body(view: V): HTMLElement {
    const body = element("div", "mp-history-body");
    const rounds = [...roundsOf(view)].reverse();
    if (rounds.length === 0) {
      body.appendChild(element("p", "mp-history-empty", text("ui.history.no_changes_by_agents_or")));
      return body;
    }
    const list = element("div", "mp-history-list");
    list.setAttribute("role", "list");
    list.setAttribute("aria-label", text("ui.history.changes_by_agents_and_on"));
    rounds.forEach((round, index) => list.appendChild(this.item(round, rounds, index)));
    body.appendChild(list);
    const selected = this.selectedRound();
    if (selected) body.appendChild(this.diff(selected));
    return body;
  }

  private item(round: HistoryRound, shown: readonly HistoryRound[], index: number): HTMLElement {
    const item = element("button", "mp-history-item");
    item.type = "button";
    item.setAttribute("role", "listitem");
    item.setAttribute("aria-current", String(round.id === this.selected));
    item.dataset.round = String(round.id);
    const who = text(round.kind === "agent" ? "ui.history.who_agent" : "ui.history.who_disk");
    const edits = round.edits > 1 ? pluralText("ui.history.changes", round.edits) : "";
    const { added, removed } = this.lineCounts(round);
    const stats = element("span", "mp-history-stats");
    stats.append(element("span", "is-add", `+${added}`), " ", element("span", "is-del", `\u2212${removed}`));
    item.append(
      element("span", "mp-history-time", formatClockTime(round.start)),
      element("span", "mp-history-who", who + edits),
      stats,
    );
    item.addEventListener("click", () => this.select(round.id));
    item.addEventListener("keydown", (event) => {
      const step = event.key === "ArrowUp" ? -1 : event.key === "ArrowDown" ? 1 : 0;
      if (step === 0) return;
      event.preventDefault();
      const next = shown[index + step];
      if (next) this.select(next.id);
    });
    return item;
  }

  private lineCounts(round: HistoryRound): { added: number; removed: number } {
    const known = this.counts.get(round);
    if (known && known.before === round.before && known.after === round.after) return known;
    const counts = { before: round.before, after: round.after, ...lineDiffCounts(round.before, round.after) };
    this.counts.set(round, counts);
    return counts;
  }

  private diff(round: HistoryRound): HTMLElement {
    const kind = kindText(round);
    const start = formatClockTime(round.start);
    const head = round.start === round.end
      ? text("ui.history.changed_at", { kind, time: start })
      : text("ui.history.changed_from_to", { kind, start, end: formatClockTime(round.end) });
    return historyDiffView(round.before, round.after, head, text("ui.history.the_changes_at_x", { time: start }));
  }

  private actions(): HTMLElement {
    const actions = element("div", "mp-history-actions");
    const round = this.selectedRound();
    if (round) {
      const restore = this.button("history:restore", text("ui.history.restore_the_text_from_before"),
        () => this.restore(round));
      restore.classList.add("is-primary");
      actions.appendChild(restore);
    }
    actions.appendChild(this.button("history:close", text("ui.history.close"), () => this.close(null)));
    return actions;
  }

  private restore(round: HistoryRound): void {
    const view = this.view;
    if (!view) return;
    this.close(view.restore(round) ? round : null);
  }

  private button(key: string, label: string, action: () => void): HTMLButtonElement {
    const button = element("button", "mp-history-button", label);
    button.type = "button";
    button.dataset.fk = key;
    button.addEventListener("click", action);
    return button;
  }
}
