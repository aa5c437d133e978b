// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { FormatBar, type FormatBarHost } from "../src/editing/format_bar";

const BUTTON_PX = 30;

function setUp(host: Partial<FormatBarHost> = {}) {
  const ran: string[] = [];
  const bar = new FormatBar({
    run: (view, action) => ran.push(action),
    isMarkdown: () => true,
    enabled: () => true,
    hint: (action) => (action === "bold" ? "Ctrl+B" : null),
    busy: () => false,
    ...host,
  });
  // The page's engine measures the bar; here each shown button is 30 px wide.
  Object.defineProperty(bar.element, "offsetWidth", {
    get: () =>
      [...bar.element.querySelectorAll<HTMLElement>(".mp-fb-button")].filter((b) => !b.hidden).length * BUTTON_PX,
  });
  const state = EditorState.create({
    doc: "## some text here",
    selection: EditorSelection.single(3, 7),
    extensions: [markdownLanguage(), bar.extension],
  });
  const view = new EditorView({ state, parent: document.body });
  // Focusing a view makes this test DOM fire selection events inside the view's own update.
  Object.defineProperty(view, "hasFocus", { get: () => true });
  return { bar, view, ran };
}

const button = (bar: FormatBar, id: string) =>
  bar.element.querySelector<HTMLButtonElement>(`[data-fk="format:${id}"]`)!;
const visibleIds = (bar: FormatBar) =>
  [...bar.element.querySelectorAll<HTMLButtonElement>(".mp-fb-button")].filter((b) => !b.hidden).map((b) =>
    b.dataset.fk
  );

afterEach(() => {
  document.body.innerHTML = "";
});

describe("FormatBar", () => {
  it("shows over a selection with its buttons' state and labels, and hides for an empty one", () => {
    const { bar, view } = setUp();
    bar.sync(view);
    expect(bar.isShown).toBe(true);
    expect(button(bar, "heading").getAttribute("aria-pressed")).toBe("true");
    expect(bar.element.querySelector(".mp-fb-level")!.textContent).toBe("2");
    expect(button(bar, "bold").getAttribute("aria-pressed")).toBe("false");
    expect(button(bar, "bold").getAttribute("aria-label")).toBe("Bold, Ctrl+B");
    expect(button(bar, "italic").getAttribute("aria-label")).toBe("Italic");
    view.dispatch({ selection: { anchor: 5 } });
    expect(bar.isShown).toBe(false);
  });

  it("writes nothing to the page while keys are typed with nothing selected", async () => {
    const { bar, view } = setUp();
    view.dispatch({ selection: { anchor: 5 } });
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    watch.observe(bar.element, { attributes: true, subtree: true });
    for (const key of "abc") {
      const at = view.state.selection.main.head;
      view.dispatch({ changes: { from: at, insert: key }, selection: { anchor: at + 1 }, userEvent: "input.type" });
    }
    await Promise.resolve();
    watch.disconnect();
    expect(bar.isShown).toBe(false);
    expect(changes).toEqual([]);
  });

  it("stays hidden when formatting is off, outside markdown mode or while a popup is busy", () => {
    for (const host of [{ enabled: () => false }, { isMarkdown: () => false }, { busy: () => true }]) {
      const { bar, view } = setUp(host);
      bar.follow(view);
      expect(bar.isShown).toBe(false);
      view.destroy();
    }
  });

  it("hides its last buttons behind More when the window is too narrow, and the divider with a lost group", () => {
    const { bar, view } = setUp();
    Object.defineProperty(window, "innerWidth", { value: 8 + 6 * BUTTON_PX, configurable: true });
    bar.sync(view);
    view.requestMeasure();
    (view as unknown as { measure: () => void }).measure();
    expect(bar.isShown).toBe(false); // without layout the selection has no place to show the bar at
    expect(visibleIds(bar)).toEqual(["format:bold", "format:italic", "format:strikethrough", "format:highlight",
      "format:inlineCode", "format:more"]);
    expect(bar.element.querySelector<HTMLElement>(".mp-fb-divider")!.hidden).toBe(true);
    Object.defineProperty(window, "innerWidth", { value: 2000, configurable: true });
    bar.sync(view);
    (view as unknown as { measure: () => void }).measure();
    expect(visibleIds(bar)).not.toContain("format:more");
    expect(bar.element.querySelector<HTMLElement>(".mp-fb-divider")!.hidden).toBe(false);
  });

  it("keeps one button in the tab order and moves it with the arrows, Home and End, wrapping around", () => {
    const { bar, view, ran } = setUp();
    bar.sync(view);
    expect(bar.focus()).toBe(true);
    const key = (name: string) =>
      document.activeElement!.dispatchEvent(
        new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }),
      );
    const focused = () => (document.activeElement as HTMLElement).dataset.fk;
    expect(focused()).toBe("format:bold");
    key("ArrowLeft");
    expect(focused()).toBe("format:quote");
    key("ArrowRight");
    expect(focused()).toBe("format:bold");
    key("End");
    expect(focused()).toBe("format:quote");
    key("Home");
    key("ArrowRight");
    expect(focused()).toBe("format:italic");
    expect(bar.element.querySelectorAll('.mp-fb-button[tabindex="0"]')).toHaveLength(1);
    (document.activeElement as HTMLButtonElement).click();
    expect(ran).toEqual(["italic"]);
    key("Escape");
    expect(bar.isShown).toBe(false);
    bar.follow(view);
    expect(bar.isShown).toBe(false); // dismissed until the selection changes
  });
});
