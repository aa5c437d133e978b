// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { getSearchQuery, searchPanelOpen, SearchQuery, setSearchQuery } from "@codemirror/search";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { changeFlash, dispatchFlashed, flashChanges, flashDurationMs, setFlashSeconds } from "../src/view/change_flash";
import { setLanguage } from "../src/state/language";
import { countMatches, findExtension, findSelection, matchCountLabel, openFind } from "../src/editing/find_panel";

function makeView(doc: string, anchor = 0, head = anchor): EditorView {
  const state = EditorState.create({
    doc,
    selection: EditorSelection.single(anchor, head),
    extensions: [findExtension(), changeFlash],
  });
  return new EditorView({ state, parent: document.body });
}

const views: EditorView[] = [];
const view = (doc: string, anchor = 0, head = anchor): EditorView => {
  const made = makeView(doc, anchor, head);
  views.push(made);
  return made;
};
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  setFlashSeconds(5);
  vi.useRealTimers();
});

const panel = (v: EditorView) => v.dom.querySelector<HTMLElement>(".mp-find");
const field = (v: EditorView, label: string) =>
  v.dom.querySelector<HTMLInputElement>(`.mp-find-field[aria-label="${label}"]`)!;
const count = (v: EditorView) => v.dom.querySelector(".mp-find-count")!.textContent;
const type = (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event("input"));
};
const key = (target: HTMLElement, name: string, extra: KeyboardEventInit = {}) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...extra }));

describe("the match count", () => {
  const state = (doc: string, from = 0, to = from) =>
    EditorState.create({ doc, selection: EditorSelection.single(from, to) });
  it.each<[string, string, Partial<ConstructorParameters<typeof SearchQuery>[0]>, number, number, string]>([
    ["nothing searched shows nothing", "cat cat", { search: "" }, 0, 0, ""],
    ["an unbalanced parenthesis is a bad pattern", "a(b", { search: "a(", regexp: true }, 0, 0, "Bad pattern"],
    ["no match", "cat", { search: "dog" }, 0, 0, "No results"],
    ["the selection on the second match", "cat Cat cat", { search: "cat" }, 4, 7, "2 of 3"],
    ["match case leaves out Cat", "cat Cat cat", { search: "cat", caseSensitive: true }, 0, 0, "2 found"],
    ["whole word leaves out the cat in category", "cat category", { search: "cat", wholeWord: true }, 0, 0, "1 found"],
  ])("%s", (_name, doc, spec, from, to, label) => {
    expect(matchCountLabel(countMatches(state(doc, from, to), new SearchQuery({ search: "", ...spec })))).toBe(
      label,
    );
  });

  it("stops counting at 9999", () => {
    const count = countMatches(state("a ".repeat(20000)), new SearchQuery({ search: "a" }));
    expect(count).toEqual({ kind: "counted", total: 9999, current: null });
  });
});

describe("the find panel", () => {
  it("opens with a one-line selection as the search text, selects matches as the user types and counts them", () => {
    const v = view("one two one\nthree one", 4, 7);
    openFind(v, false);
    expect(panel(v)?.getAttribute("role")).toBe("search");
    expect(field(v, "Find").value).toBe("two");
    expect(document.activeElement).toBe(field(v, "Find"));
    type(field(v, "Find"), "one");
    // The first match at or after the selection's start.
    expect(v.state.selection.main).toMatchObject({ from: 8, to: 11 });
    expect(count(v)).toBe("2 of 3");
    key(field(v, "Find"), "Enter");
    expect(v.state.selection.main).toMatchObject({ from: 18, to: 21 });
    key(field(v, "Find"), "Enter", { shiftKey: true });
    expect(v.state.selection.main).toMatchObject({ from: 8, to: 11 });
    type(field(v, "Find"), "one(");
    const regexp = v.dom.querySelectorAll<HTMLButtonElement>(".mp-find-chip")[2]!;
    regexp.click();
    expect(regexp.getAttribute("aria-pressed")).toBe("true");
    expect(count(v)).toBe("Bad pattern");
    expect(v.state.selection.main).toMatchObject({ from: 8, to: 11 });
  });

  it("follows the interface language while open", () => {
    const v = view("Katze");
    openFind(v, false);
    type(field(v, "Find"), "Hund");
    setLanguage("de");
    try {
      expect(panel(v)?.querySelector(".mp-find-label")?.textContent).toBe("Suchen");
      expect(field(v, "Suchen")).not.toBeNull();
      expect(count(v)).toBe("Keine Treffer");
    } finally {
      setLanguage("en");
    }
  });

  it("keeps the search text when the selection spans lines", () => {
    const v = view("a\nb");
    v.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: "kept", caseSensitive: true })) });
    v.dispatch({ selection: { anchor: 0, head: 3 } });
    openFind(v, false);
    expect(getSearchQuery(v.state)).toMatchObject({ search: "kept", caseSensitive: true });
  });

  it("replaces the current match with Enter and every match with Ctrl+Enter", () => {
    const v = view("cat cat cat");
    openFind(v, true);
    expect(panel(v)?.classList.contains("is-replace")).toBe(true);
    type(field(v, "Find"), "cat");
    type(field(v, "Replace"), "dog");
    key(field(v, "Replace"), "Enter");
    expect(v.state.doc.toString()).toBe("dog cat cat");
    key(field(v, "Replace"), "Enter", { ctrlKey: true });
    expect(v.state.doc.toString()).toBe("dog dog dog");
    expect(count(v)).toBe("No results");
  });

  it("switches modes, closes on the same mode again and on Escape, leaving the focus in the text", () => {
    const v = view("text");
    openFind(v, false);
    expect(panel(v)?.querySelector<HTMLElement>(".mp-find-replace-row")?.hidden).toBe(true);
    openFind(v, true);
    expect(panel(v)?.classList.contains("is-replace")).toBe(true);
    expect(document.activeElement).toBe(field(v, "Replace"));
    openFind(v, true);
    expect(searchPanelOpen(v.state)).toBe(false);
    // The mode is remembered for the next panel.
    openFind(v, false);
    openFind(v, false);
    openFind(v, true);
    openFind(v, false);
    expect(panel(v)?.classList.contains("is-replace")).toBe(false);
    key(field(v, "Find"), "Escape");
    expect(searchPanelOpen(v.state)).toBe(false);
    expect(v.hasFocus).toBe(true);
  });

  it("finds the selection: the search text becomes the selection with regular expressions off, then the next match", () => {
    const v = view("a.b x a.b", 0, 3);
    openFind(v, false);
    type(field(v, "Find"), "x");
    v.dom.querySelectorAll<HTMLButtonElement>(".mp-find-chip")[2]!.click();
    v.dispatch({ selection: { anchor: 0, head: 3 } });
    findSelection(v);
    expect(getSearchQuery(v.state)).toMatchObject({ search: "a.b", regexp: false });
    expect(v.state.selection.main).toMatchObject({ from: 6, to: 9 });
  });
});

describe("the change flash", () => {
  const classes = (v: EditorView) => ({
    marks: [...v.contentDOM.querySelectorAll(".cm-flash")].map((el) => el.textContent),
    lines: [...v.contentDOM.querySelectorAll(".cm-flash-line")].map((el) => el.textContent),
  });

  it.each<[string, string, { from: number; to?: number; insert?: string }, { marks: string[]; lines: string[] }]>([
    ["a change inside a line marks the inserted text", "one two", { from: 4, to: 7, insert: "TWO" }, { marks: ["TWO"],
      lines: [] }],
    ["a deletion marks its line", "one\ntwo", { from: 4, to: 5 }, { marks: [], lines: ["wo"] }],
    ["a change over lines marks each line", "a\nb", { from: 1, insert: "X\nY\nZ" }, { marks: [],
      lines: ["aX", "Y", "Z"] }],
    ["a change ending at a line's start leaves that line", "a\nb", { from: 0, to: 0, insert: "new\n" }, { marks: [],
      lines: ["new"] }],
  ])("%s", (_name, doc, change, expected) => {
    const v = view(doc);
    dispatchFlashed(v, { changes: v.state.changes(change) });
    expect(classes(v)).toEqual(expected);
  });

  it("ends after the setting's seconds and a tenth, and makes nothing when off", () => {
    vi.useFakeTimers();
    setFlashSeconds(2);
    setFlashSeconds(4);
    expect(flashDurationMs()).toBe(2100);
    expect(document.documentElement.style.getPropertyValue("--mp-flash-duration")).toBe("2s");
    const v = view("one two");
    dispatchFlashed(v, { changes: v.state.changes({ from: 0, to: 3, insert: "ONE" }) });
    vi.advanceTimersByTime(2000);
    expect(classes(v).marks).toEqual(["ONE"]);
    vi.advanceTimersByTime(200);
    expect(classes(v).marks).toEqual([]);
    setFlashSeconds(0);
    const changes = v.state.changes({ from: 0, insert: "x" });
    expect(flashChanges(changes, changes.apply(v.state.doc)).effect.value.decorations.size).toBe(0);
  });

  it("maps a mark through later edits and drops it once its text is gone", () => {
    const v = view("one two");
    dispatchFlashed(v, { changes: v.state.changes({ from: 4, to: 7, insert: "TWO" }) });
    v.dispatch({ changes: { from: 0, insert: ">> " } });
    expect(classes(v).marks).toEqual(["TWO"]);
    v.dispatch({ changes: { from: 7, to: 10 } });
    expect(classes(v).marks).toEqual([]);
  });
});
