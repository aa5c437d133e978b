/**
 * The find and replace panel on top of a document. CodeMirror's search state holds the query and its
 * commands do the searching; the panel only edits the query, shows the match count and runs the commands
 * from its fields and buttons, so the search keys work the same in the text and in the panel.
 */
import {
  closeSearchPanel,
  findNext,
  findPrevious,
  getSearchQuery,
  openSearchPanel,
  replaceAll,
  replaceNext,
  search,
  searchPanelOpen,
  SearchQuery,
  setSearchQuery,
} from "@codemirror/search";
import { EditorSelection, type EditorState, type Extension } from "@codemirror/state";
import { EditorView, runScopeHandlers, type Panel, type ViewUpdate } from "@codemirror/view";
import { makeElement, makeIcon } from "../kit/dom_kit";
import { onLanguageChange, text } from "../state/language";
import "./find_panel.css";

/** The count stops here: beyond it the number says little and costs a walk through the whole text. */
export const MATCH_COUNT_LIMIT = 9999;

export type MatchCount =
  | { kind: "empty" }
  | { kind: "invalid" }
  | { kind: "counted"; total: number; current: number | null };

/** Counts the query's matches up to the limit; current is the 1-based number of the match the selection is. */
export function countMatches(state: EditorState, query: SearchQuery, limit = MATCH_COUNT_LIMIT): MatchCount {
  if (query.search === "") return { kind: "empty" };
  if (!query.valid) return { kind: "invalid" };
  const { from, to } = state.selection.main;
  const cursor = query.getCursor(state);
  let total = 0;
  let current: number | null = null;
  for (let next = cursor.next(); !next.done && total < limit; next = cursor.next()) {
    total++;
    if (next.value.from === from && next.value.to === to) current = total;
  }
  return { kind: "counted", total, current };
}

/** The count as the panel shows it. */
export function matchCountLabel(count: MatchCount): string {
  switch (count.kind) {
    case "empty":
      return "";
    case "invalid":
      return text("editor.search.bad_pattern");
    case "counted":
      if (count.total === 0) return text("editor.search.no_results");
      if (count.current !== null) return text("editor.search.x_of_y", { current: count.current, total: count.total });
      return text("editor.search.x_found", { total: count.total });
  }
}

/** Whether a document has its panel in replace mode; kept for the next panel when it is closed. */
const replaceModes = new WeakMap<EditorView, boolean>();
const openPanels = new WeakMap<EditorView, FindPanel>();

const ICONS = {
  search: "M7 12.5a5.5 5.5 0 1 0 0-11 5.5 5.5 0 0 0 0 11Z M11 11l3.5 3.5",
  previous: "M4 10l4-4 4 4",
  next: "M4 6l4 4 4-4",
  close: "M4 4l8 8 M12 4l-8 8",
};

/** Any press on a button leaves the focus in the field the user types in. */
function keepFocus(event: MouseEvent): void {
  event.preventDefault();
}

export class FindPanel implements Panel {
  readonly dom: HTMLElement;
  readonly top = true;
  private readonly findField: HTMLInputElement;
  private readonly replaceField: HTMLInputElement;
  private readonly countElement: HTMLElement;
  private readonly chips: { caseSensitive: HTMLButtonElement; wholeWord: HTMLButtonElement; regexp: HTMLButtonElement };
  private query: SearchQuery;

  /** Puts the interface language's texts on the panel's elements; run again when the language changes. */
  private readonly texts: (() => void)[] = [];
  private readonly stopTexts: () => void;

  constructor(private readonly view: EditorView, platform: () => string | null) {
    this.query = getSearchQuery(view.state);
    const mod = platform() === "macos" ? "Cmd" : "Ctrl";
    const named = <E extends HTMLElement>(element: E, key: string, attributes: string[],
      params?: Record<string, string>): E => {
      this.texts.push(() => {
        for (const attribute of attributes) element.setAttribute(attribute, text(key, params));
      });
      return element;
    };
    const textOf = <E extends HTMLElement>(element: E, key: string): E => {
      const node = element.appendChild(document.createTextNode(""));
      this.texts.push(() => (node.textContent = text(key)));
      return element;
    };
    const field = (key: string, value: string, main: boolean): HTMLInputElement =>
      named(makeElement("input", {
        class: "mp-find-field",
        type: "text",
        value,
        spellcheck: "false",
        autocomplete: "off",
        "main-field": main ? "true" : null,
        on: { input: () => this.commit(), keydown: (event: KeyboardEvent) => this.onKey(event) },
      }), key, ["aria-label"]);
    const button = (key: string, run: () => void, content: Node | string,
      params?: Record<string, string>): HTMLButtonElement => {
      const element = named(makeElement("button", {
        class: "mp-find-button",
        type: "button",
        on: { mousedown: keepFocus, click: run },
      }), key, ["title", "aria-label"], params);
      if (typeof content === "string") return textOf(element, content);
      element.append(content);
      return element;
    };
    const chip = (key: string, pressed: boolean): HTMLButtonElement =>
      textOf(makeElement("button", {
        class: "mp-find-chip",
        type: "button",
        "aria-pressed": String(pressed),
        on: {
          mousedown: keepFocus,
          click: (event: MouseEvent) => {
            const target = event.currentTarget as HTMLButtonElement;
            target.setAttribute("aria-pressed", String(target.getAttribute("aria-pressed") !== "true"));
            this.commit();
          },
        },
      }), key);

    this.findField = field("editor.search.find", this.query.search, true);
    this.replaceField = field("editor.search.replace", this.query.replace, false);
    this.countElement = makeElement("span", { class: "mp-find-count", "aria-live": "polite" });
    this.chips = {
      caseSensitive: chip("editor.search.match_case", this.query.caseSensitive),
      wholeWord: chip("editor.search.whole_word", this.query.wholeWord),
      regexp: chip("editor.search.regular_expression", this.query.regexp),
    };
    const label = (key: string, input: HTMLInputElement): HTMLElement =>
      textOf(makeElement("span", { class: "mp-find-label", on: { mousedown: (event: MouseEvent) => {
        event.preventDefault();
        input.focus();
      } } }), key);
    this.dom = makeElement(
      "div",
      { class: "mp-find", role: "search", on: { keydown: (event: KeyboardEvent) => this.onPanelKey(event) } },
      makeElement(
        "div",
        { class: "mp-find-row" },
        label("editor.search.find", this.findField),
        makeElement("div", { class: "mp-find-box" }, makeIcon(ICONS.search, 14), this.findField, this.countElement),
        button("editor.search.previous_shift_enter", () => findPrevious(this.view), makeIcon(ICONS.previous)),
        button("editor.search.next_enter", () => findNext(this.view), makeIcon(ICONS.next)),
        button("editor.search.close_esc", () => this.close(), makeIcon(ICONS.close)),
      ),
      makeElement(
        "div",
        { class: "mp-find-row mp-find-replace-row" },
        label("editor.search.replace", this.replaceField),
        makeElement("div", { class: "mp-find-box" }, this.replaceField),
        button("editor.search.replace_enter", () => replaceNext(this.view), "editor.search.replace"),
        button("editor.search.replace_all_x_enter", () => replaceAll(this.view), "editor.search.all", { mod }),
      ),
      makeElement("div", { class: "mp-find-options" }, this.chips.caseSensitive, this.chips.wholeWord,
        this.chips.regexp),
    );
    const showTexts = (): void => {
      for (const apply of this.texts) apply();
      this.showCount();
    };
    showTexts();
    this.stopTexts = onLanguageChange(showTexts);
    this.setReplaceMode(replaceModes.get(view) ?? false);
  }

  mount(): void {
    openPanels.set(this.view, this);
    this.findField.focus();
    this.findField.select();
  }

  destroy(): void {
    this.stopTexts();
    if (openPanels.get(this.view) === this) openPanels.delete(this.view);
  }

  update(update: ViewUpdate): void {
    let queryChanged = false;
    for (const tr of update.transactions) {
      for (const effect of tr.effects) {
        if (!effect.is(setSearchQuery)) continue;
        queryChanged = true;
        if (effect.value.eq(this.query)) continue;
        this.query = effect.value;
        this.showQuery();
      }
    }
    if (queryChanged || update.docChanged || update.selectionSet) this.showCount();
  }

  get replaceMode(): boolean {
    return this.dom.classList.contains("is-replace");
  }

  setReplaceMode(on: boolean): void {
    replaceModes.set(this.view, on);
    this.dom.classList.toggle("is-replace", on);
    (this.dom.querySelector(".mp-find-replace-row") as HTMLElement).hidden = !on;
  }

  focusField(replace: boolean): void {
    const input = replace ? this.replaceField : this.findField;
    input.focus();
    input.select();
  }

  /** The fields' query: it becomes the editor's, and its first match from the selection is selected. */
  private commit(): void {
    const query = new SearchQuery({
      search: this.findField.value,
      replace: this.replaceField.value,
      caseSensitive: this.chips.caseSensitive.getAttribute("aria-pressed") === "true",
      wholeWord: this.chips.wholeWord.getAttribute("aria-pressed") === "true",
      regexp: this.chips.regexp.getAttribute("aria-pressed") === "true",
    });
    if (query.eq(this.query)) return;
    this.query = query;
    this.view.dispatch({ effects: setSearchQuery.of(query) });
    if (query.valid) selectFirstMatch(this.view, query);
  }

  private showQuery(): void {
    const query = this.query;
    if (this.findField.value !== query.search) this.findField.value = query.search;
    if (this.replaceField.value !== query.replace) this.replaceField.value = query.replace;
    this.chips.caseSensitive.setAttribute("aria-pressed", String(query.caseSensitive));
    this.chips.wholeWord.setAttribute("aria-pressed", String(query.wholeWord));
    this.chips.regexp.setAttribute("aria-pressed", String(query.regexp));
  }

  private showCount(): void {
    const label = matchCountLabel(countMatches(this.view.state, this.query));
    if (this.countElement.textContent !== label) this.countElement.textContent = label;
  }

  private close(): void {
    closeSearchPanel(this.view);
    this.view.focus();
  }

  private onKey(event: KeyboardEvent): void {
    if (event.isComposing) return;
    const mod = event.ctrlKey || event.metaKey;
    let handled = true;
    if (event.key === "Escape") this.close();
    else if (event.key === "Enter" && event.target === this.findField && !mod)
      (event.shiftKey ? findPrevious : findNext)(this.view);
    else if (event.key === "Enter" && event.target === this.replaceField) (mod ? replaceAll : replaceNext)(this.view);
    else handled = false;
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  }

  /** CodeMirror's search keys (F3, Mod-g and the others) work inside the panel too. */
  private onPanelKey(event: KeyboardEvent): void {
    if (runScopeHandlers(this.view, event, "search-panel")) event.preventDefault();
  }
}

/** Selects the first match at or after the selection's start, else the first from the top, and shows it. */
function selectFirstMatch(view: EditorView, query: SearchQuery): void {
  const state = view.state;
  const start = state.selection.main.from;
  let match = query.getCursor(state, start).next();
  if (match.done) match = query.getCursor(state).next();
  if (match.done) return;
  const { from, to } = match.value;
  view.dispatch({
    selection: EditorSelection.single(from, to),
    effects: EditorView.scrollIntoView(EditorSelection.range(from, to)),
    userEvent: "select.search",
  });
}

function panelOf(view: EditorView): FindPanel | null {
  return searchPanelOpen(view.state) ? (openPanels.get(view) ?? null) : null;
}

/** The selection as search text, when it is one line of text. */
function oneLineSelection(state: EditorState): string | null {
  const { from, to } = state.selection.main;
  if (from === to) return null;
  const selected = state.sliceDoc(from, to);
  return /[\r\n]/.test(selected) ? null : selected;
}

function withSearch(query: SearchQuery, searchText: string, regexp = query.regexp): SearchQuery {
  return new SearchQuery({
    search: searchText,
    replace: query.replace,
    caseSensitive: query.caseSensitive,
    wholeWord: query.wholeWord,
    regexp,
    literal: query.literal,
  });
}

/**
 * Opens the panel in find or replace mode. The same mode again closes it; the other mode switches the
 * replace row. A new panel takes a one-line selection as its search text.
 */
export function openFind(view: EditorView, replace: boolean): void {
  const panel = panelOf(view);
  if (panel) {
    if (panel.replaceMode === replace) {
      closeSearchPanel(view);
      view.focus();
      return;
    }
    panel.setReplaceMode(replace);
    panel.focusField(replace);
    return;
  }
  replaceModes.set(view, replace);
  const before = getSearchQuery(view.state);
  const selected = oneLineSelection(view.state);
  openSearchPanel(view);
  // CodeMirror's own choice of search text takes selections over several lines too.
  const wanted = withSearch(before, selected ?? before.search);
  if (!wanted.eq(getSearchQuery(view.state))) view.dispatch({ effects: setSearchQuery.of(wanted) });
  panelOf(view)?.focusField(false);
}

/** Searches for the selected line of text and selects its next match. */
export function findSelection(view: EditorView): void {
  const selected = oneLineSelection(view.state);
  if (selected === null) return;
  if (panelOf(view)) {
    view.dispatch({ effects: setSearchQuery.of(withSearch(getSearchQuery(view.state), selected, false)) });
  } else {
    openFind(view, false);
  }
  findNext(view);
}

/** The search state with this page's panel at the top of the document. */
export function findExtension(platform: () => string | null = () => null): Extension {
  return search({ top: true, createPanel: (view) => new FindPanel(view, platform) });
}
