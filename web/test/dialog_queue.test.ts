// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DialogQueue } from "../src/chrome/dialog_queue";
import type { DialogRequest } from "../src/kit/dialog_request";
import type { JsonObject } from "../src/bridge/shell_messages";
import { setLanguage } from "../src/state/language";

let sent: JsonObject[];
let queue: DialogQueue;
let editor: HTMLTextAreaElement;

function request(title: string, answers: string[], then?: (choice: string) => void): DialogRequest {
  return {
    view: () => ({
      title,
      text: `${title} text`,
      level: "question",
      buttons: [
        { choice: "keepOpen", label: "Keep open", primary: true },
        { choice: "close", label: "Close anyway" },
      ],
      cancel: "keepOpen",
    }),
    answer: (choice) => {
      answers.push(`${title}:${choice}`);
      then?.(choice);
    },
  };
}

const shownTitle = (): string | null => document.querySelector(".mp-dialog-title")?.textContent ?? null;
const press = (key: string, init: KeyboardEventInit = {}): KeyboardEvent => {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
};
const click = (choice: string): void =>
  document.querySelector<HTMLButtonElement>(`.mp-dialog-button[data-choice="${choice}"]`)!.click();

beforeEach(() => {
  setLanguage("en");
  document.body.innerHTML = '<div id="app"><textarea class="doc"></textarea></div>';
  editor = document.querySelector("textarea")!;
  editor.focus();
  sent = [];
  queue = new DialogQueue(document, { send: (message) => sent.push(message) });
});
afterEach(() => vi.restoreAllMocks());

describe("DialogQueue with the shell's dialogs", () => {
  it.each([
    [{ kind: "message", title: " ", text: "Disk full." }, "Mirelpad", "Disk full.", ["ok"], "ok"],
    [{ kind: "unsavedClose", name: "Untitled 2" }, "Save changes?", "Do you want to save Untitled 2?",
      ["save", "discard", "cancel"], "cancel"],
    [{ kind: "deletedOnDisk", name: "a.md" }, "File deleted", "a.md was deleted on disk. Save it again?",
      ["save", "discard", "cancel"], "cancel"],
    [{ kind: "saveFailed", path: "/w/a.md", error: "" }, "Cannot save",
      "/w/a.md\nThe write failed.\n\nSave it somewhere else?", ["save", "discard", "cancel"], "cancel"],
  ])("shows %j with its texts and answers Escape with the cancel choice", (fields, title, text, choices, cancel) => {
    queue.onMessage({ type: "dialog", dialogId: "d7", ...fields });
    expect(shownTitle()).toBe(title);
    expect(document.querySelector(".mp-dialog-text")!.textContent).toBe(text);
    const buttons = [...document.querySelectorAll<HTMLElement>(".mp-dialog-button")];
    expect(buttons.map((b) => b.dataset.choice)).toEqual(choices);
    expect(document.activeElement).toBe(buttons[0]);
    press("Escape");
    expect(sent).toEqual([{ type: "dialogResult", dialogId: "d7", choice: cancel }]);
    expect(queue.isOpen).toBe(false);
    expect(document.activeElement).toBe(editor);
  });

  it.each([
    { type: "dialog", dialogId: "d1", kind: "confirm" },
    { type: "dialog", dialogId: 4, kind: "unsavedClose", name: "" },
    { type: "dialog", dialogId: "d2", kind: "saveFailed", error: "x" },
  ])("answers a dialog it cannot show with cancel at once: %j", (message) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    queue.onMessage(message);
    expect(sent).toEqual([{ type: "dialogResult", dialogId: message.dialogId, choice: "cancel" }]);
    expect(warn).toHaveBeenCalledWith("[mirelpad] a dialog that the page cannot show", message);
    expect(queue.isOpen).toBe(false);
  });
});

describe("DialogQueue order, focus and keys", () => {
  it("shows one dialog at a time and a dialog asked inside an answer before those waiting", () => {
    const answers: string[] = [];
    queue.ask(request("first", answers, () => queue.ask(request("follow-up", answers))));
    queue.ask(request("second", answers));
    expect(document.querySelectorAll(".mp-dialog")).toHaveLength(1);
    click("close");
    expect(shownTitle()).toBe("follow-up");
    click("keepOpen");
    expect(shownTitle()).toBe("second");
    press("Escape");
    expect(answers).toEqual(["first:close", "follow-up:keepOpen", "second:keepOpen"]);
  });

  it("makes the page inert, keeps the keyboard in the dialog and lets no key through", () => {
    const seen: string[] = [];
    document.addEventListener("keydown", (event) => seen.push(event.key));
    queue.ask(request("check", []));
    const app = document.getElementById("app")!;
    expect(app.inert).toBe(true);
    expect(document.querySelector(".mp-dialog")!.getAttribute("role")).toBe("alertdialog");
    const typed = press("a");
    expect(typed.defaultPrevented).toBe(false); // a focused button takes the key; nothing else does
    press("Tab");
    expect((document.activeElement as HTMLElement).dataset.choice).toBe("close");
    press("ArrowRight");
    expect((document.activeElement as HTMLElement).dataset.choice).toBe("keepOpen");
    (document.activeElement as HTMLElement).blur();
    expect(press("x").defaultPrevented).toBe(true);
    expect(seen).toEqual([]);
    press("Escape");
    expect(app.inert).toBe(false);
  });

  it("withdraws a waiting request and the showing one, which the next replaces", () => {
    const answers: string[] = [];
    const withdrawFirst = queue.ask(request("first", answers), "tab:t1");
    queue.ask(request("second", answers), "tab:t2");
    queue.ask(request("third", answers), "tab:t2");
    queue.withdraw("tab:t2");
    withdrawFirst();
    expect(queue.isOpen).toBe(false);
    expect(answers).toEqual([]);
    expect(document.activeElement).toBe(editor);
  });
});
