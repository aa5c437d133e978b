// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OutsideEditRounds, type HistoryRound } from "../src/document/agent_history";
import type { OutsideRound } from "../src/document/change_note_bar";
import { ChangeHistoryDialog, historyDiffView, type HistoryDocument } from "../src/settings/change_history_dialog";
import { formatClockTime } from "../src/state/language";

const T0 = new Date(2026, 0, 5, 9, 30).getTime();

interface FakeDocument extends HistoryDocument {
  history: OutsideEditRounds;
  restore: ReturnType<typeof vi.fn<(round: OutsideRound) => boolean>>;
}

function documentWith(rounds: [OutsideRound["kind"], string, string, number][],
  path: string | null = "/home/u/notes.md"): FakeDocument {
  const history = new OutsideEditRounds();
  for (const [kind, before, after, at] of rounds) history.record(kind, before, after, at);
  return { path, history, restore: vi.fn(() => true) };
}

let closed: [HistoryDocument, HistoryRound | null][];
let dialog: ChangeHistoryDialog<FakeDocument>;
let platform: string | null;

const $ = (selector: string) => dialog.backdrop.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => [...dialog.backdrop.querySelectorAll<HTMLElement>(selector)];
const key = (target: HTMLElement, name: string) => {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
};

beforeEach(() => {
  closed = [];
  platform = "linux";
  document.body.innerHTML = "";
  dialog = new ChangeHistoryDialog<FakeDocument>({
    onClose: (view, round) => closed.push([view, round]),
    platform: () => platform,
  });
});

afterEach(() => dialog.backdrop.remove());

describe("the change history dialog", () => {
  // Three rounds: an agent's, one on disk that grew over two edits, and the newest on disk.
  const threeRounds = (): FakeDocument =>
    documentWith([
      ["agent", "a\n", "a\nb\n", T0],
      ["external", "a\nb\n", "a\nB\n", T0 + 60_000],
      ["external", "a\nB\n", "a\nB2\n", T0 + 61_000],
      ["external", "a\nB2\n", "x\n", T0 + 3_600_000],
    ]);

  it("lists the rounds newest first, selects and focuses the newest and shows its diff", () => {
    dialog.open(threeRounds());
    expect(dialog.isOpen()).toBe(true);
    expect(dialog.backdrop.hidden).toBe(false);
    expect($(".mp-history-dialog")!.getAttribute("role")).toBe("dialog");
    expect($(".mp-history-title")!.textContent).toBe("History of notes.md");
    expect($(".mp-history-help")!.textContent).toContain("Ctrl+Z");
    const items = $$(".mp-history-item");
    expect(items.map((item) => item.dataset.round)).toEqual(["3", "2", "1"]);
    expect(items.map((item) => item.getAttribute("aria-current"))).toEqual(["true", "false", "false"]);
    expect(items.map((item) => item.querySelector(".mp-history-who")!.textContent)).toEqual([
      "On disk",
      "On disk, 2 changes",
      "Agent",
    ]);
    expect(items[0]!.querySelector(".mp-history-time")!.textContent).toBe(formatClockTime(T0 + 3_600_000));
    expect(items[0]!.querySelector(".mp-history-stats")!.textContent).toBe("+1 \u22122");
    expect(document.activeElement).toBe(items[0]);
    expect($(".mp-history-diff-head")!.textContent).toBe(
      `A program on disk changed the text at ${formatClockTime(T0 + 3_600_000)}.`,
    );
    expect($$(".mp-history-lines > span").map((line) => [line.className, line.textContent])).toEqual([
      ["is-del", "- a\n"],
      ["is-del", "- B2\n"],
      ["is-add", "+ x\n"],
    ]);
  });

  it("moves the selection with the arrow keys, stopping at the ends, and with a click", () => {
    dialog.open(threeRounds());
    const selected = () => $('.mp-history-item[aria-current="true"]')!.dataset.round;
    expect(key($(".mp-history-item")!, "ArrowDown").defaultPrevented).toBe(true);
    expect(selected()).toBe("2");
    expect((document.activeElement as HTMLElement).dataset.round).toBe("2");
    expect($(".mp-history-diff-head")!.textContent).toBe(
      `A program on disk changed the text from ${formatClockTime(T0 + 60_000)} to ${formatClockTime(T0 + 61_000)}.`,
    );
    key(document.activeElement as HTMLElement, "ArrowDown");
    key(document.activeElement as HTMLElement, "ArrowDown");
    expect(selected()).toBe("1");
    key(document.activeElement as HTMLElement, "ArrowUp");
    expect(selected()).toBe("2");
    $('.mp-history-item[data-round="3"]')!.click();
    expect(selected()).toBe("3");
    key(document.activeElement as HTMLElement, "ArrowUp");
    expect(selected()).toBe("3");
  });

  it("restores the selected round and closes with it, or with none when the text was already that", () => {
    const view = threeRounds();
    dialog.open(view);
    key($(".mp-history-item")!, "ArrowDown");
    $('[data-fk="history:restore"]')!.click();
    const second = view.history.rounds[1]!;
    expect(view.restore).toHaveBeenCalledWith(second);
    expect(closed).toEqual([[view, second]]);
    expect(dialog.isOpen()).toBe(false);
    expect(dialog.backdrop.hidden).toBe(true);
    expect(dialog.backdrop.childElementCount).toBe(0);

    view.restore.mockReturnValue(false);
    dialog.open(view);
    $('[data-fk="history:restore"]')!.click();
    expect(closed[1]).toEqual([view, null]);
  });

  it("without rounds says so, offers only Close and closes with Escape or a press on the backdrop", () => {
    platform = "macos";
    const view = documentWith([], null);
    dialog.open(view);
    expect($(".mp-history-title")!.textContent).toBe("History of Untitled");
    expect($(".mp-history-help")!.textContent).toContain("Cmd+Z");
    expect($(".mp-history-empty")).not.toBeNull();
    expect($(".mp-history-list")).toBeNull();
    expect($('[data-fk="history:restore"]')).toBeNull();
    expect(document.activeElement).toBe($('[data-fk="history:close"]'));
    expect(key(document.activeElement as HTMLElement, "Escape").defaultPrevented).toBe(true);
    expect(closed).toEqual([[view, null]]);

    dialog.open(view);
    $(".mp-history-dialog")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(dialog.isOpen()).toBe(true);
    dialog.backdrop.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(closed.length).toBe(2);
  });

  it("keeps Tab and Shift+Tab among its own controls, going round at the ends", () => {
    const outside = document.body.appendChild(document.createElement("button"));
    dialog.open(threeRounds());
    const order = [...$$(".mp-history-item"), $(".mp-history-diff")!, $('[data-fk="history:restore"]')!,
      $('[data-fk="history:close"]')!];
    const tab = (shift: boolean) => {
      const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
      (document.activeElement as HTMLElement).dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    };
    order.at(-1)!.focus();
    tab(false);
    expect(document.activeElement).toBe(order[0]);
    tab(true);
    expect(document.activeElement).toBe(order.at(-1));
    tab(true);
    expect(document.activeElement).toBe(order.at(-2));
    expect(document.activeElement).not.toBe(outside);
  });

  it("shows a note as an alert, but not one of only white space", () => {
    const view = threeRounds();
    dialog.open(view, "The change on disk cannot be undone on its own.");
    expect($(".mp-history-note")!.getAttribute("role")).toBe("alert");
    expect($(".mp-history-note")!.textContent).toBe("The change on disk cannot be undone on its own.");
    dialog.close(null);
    dialog.open(view, "  \n ");
    expect($(".mp-history-note")).toBeNull();
  });
});

describe("the diff view", () => {
  it("shows changed lines with three lines of context and a gap, under its head", () => {
    const before = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`).join("\n") + "\n";
    const after = before.replace("line 2\n", "line two\n").replace("line 12\n", "line twelve\n");
    const view = historyDiffView(before, after, "Head", "The changes");
    expect(view.getAttribute("role")).toBe("region");
    expect(view.getAttribute("aria-label")).toBe("The changes");
    expect(view.tabIndex).toBe(0);
    expect(view.querySelector(".mp-history-diff-head")!.textContent).toBe("Head");
    const shown = [...view.querySelectorAll(".mp-history-lines > span")].map((span) => span.textContent);
    expect(shown).toEqual([
      "  line 1\n", "- line 2\n", "+ line two\n", "  line 3\n", "  line 4\n", "  line 5\n", "…\n",
      "  line 9\n", "  line 10\n", "  line 11\n", "- line 12\n", "+ line twelve\n",
    ]);
    expect(view.querySelector(".mp-history-gap")!.textContent).toBe("…\n");
  });

  it("says so when no line changed, and has no head when none is given", () => {
    const view = historyDiffView("same\n", "same\n", null, "label");
    expect(view.querySelector(".mp-history-diff-head")).toBeNull();
    expect(view.querySelector(".mp-history-lines")).toBeNull();
    expect(view.textContent).toBe("Only spaces or line ends changed.");
  });
});
