// @vitest-environment happy-dom
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../src/bridge/shell_messages";
import {
  CACHE_LIMIT,
  CHECK_DELAY_MS,
  markRenderedWords,
  maskLine,
  maskedLines,
  SpellCache,
  SpellClient,
  spellErrorsInRange,
  spellExtension,
  spellMenu,
  TYPING_HOLD_MS,
  wordAt,
  type SpellMenuItem,
} from "../src/spell/spell_marks";

let sent: JsonObject[];
let client: SpellClient;
let menus: { items: SpellMenuItem[]; x: number; y: number }[];
let views: EditorView[];

function openView(doc: string, wordsMode = false): EditorView {
  const state = EditorState.create({
    doc,
    extensions: [wordsMode ? [] : markdown({ base: markdownLanguage }), spellExtension(wordsMode, client)],
  });
  ensureSyntaxTree(state, state.doc.length, 1000);
  const view = new EditorView({ state, parent: document.body });
  // happy-dom reports selection changes synchronously, inside the editor's own update; the focus itself is
  // the browser's business.
  view.focus = () => {};
  views.push(view);
  return view;
}

const spellRequests = () => sent.filter((m) => m.type === "spell");
const chunkTexts = (request: JsonObject) => (request.chunks as { text: string }[]).map((c) => c.text);
const marked = (view: EditorView) => [...view.contentDOM.querySelectorAll(".cm-spell")].map((e) => e.textContent);

/** Answers a spell request with the ranges of the given words in each chunk. */
function answer(request: JsonObject, words: string[]): void {
  const results = (request.chunks as { id: string; text: string }[]).map((chunk) => ({
    id: chunk.id,
    errors: words
      .flatMap((w) =>
        [...chunk.text.matchAll(new RegExp(`\\b${w}\\b`, "g"))].map((m) => ({ start: m.index, length: w.length }))
      )
      .sort((a, b) => a.start - b.start),
  }));
  client.onResult({ type: "spellResult", reqId: request.reqId, results });
}

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  menus = [];
  views = [];
  client = new SpellClient();
  client.send = (message) => sent.push(message);
  client.menus = {
    open: (items, x, y) => menus.push({ items, x, y }),
    closeAll: () => {},
    taken: () => false,
    take: (event) => event.preventDefault(),
  };
});

afterEach(() => {
  for (const view of views) view.destroy();
  vi.useRealTimers();
});

describe("blanking", () => {
  it("blanks code and addresses by the syntax tree in prose, by patterns in words mode, keeping offsets", () => {
    const line = "See `code` at <https://x.org/a> and www.web.de or mail a.b@c.de in ./src/main.ts now";
    const prose = maskedLines(EditorState.create({ doc: line, extensions: markdown({ base: markdownLanguage }) }), 1,
      1, false);
    expect(prose[0]!.text).toHaveLength(line.length);
    expect(prose[0]!.text).not.toContain("code");
    expect(prose[0]!.text).not.toContain("https");
    const words = maskedLines(EditorState.create({ doc: line }), 1, 1, true)[0]!.text;
    expect(words.split(/\s+/).filter(Boolean)).toEqual(["See", "`code`", "at", "and", "or", "mail", "in", "now"]);
  });

  it.each([
    ["#tag at the start", "     at the start"],
    ["a (#tag) and #other", "a (    ) and       "],
    ["no#tag inside a word", "no#tag inside a word"],
    ["C# and #1 #", "C# and    #"],
  ])("hashtags: %s", (line, masked) => {
    expect(maskLine(line, [])).toBe(masked);
  });

  it("finds the word around a position with inner apostrophes and hyphens only", () => {
    const state = EditorState.create({ doc: "'don't' well-known -x- naïve 42abc" });
    const at = (pos: number) => {
      const r = wordAt(state, pos);
      return r ? state.doc.sliceString(r.from, r.to) : null;
    };
    expect([at(3), at(10), at(20), at(25), at(31), at(0), at(19)]).toEqual(["don't", "well-known", "x", "naïve",
      "42abc", null, null]);
    expect(wordAt(EditorState.create({ doc: "a  b" }), 2)).toBeNull();
  });
});

describe("checking and marks", () => {
  it("sends each new prose line once, marks every copy, and never sends lines without letters", () => {
    const view = openView("Thsi is a tset\n`only code`\n12 + 34 = 46\nThsi is a tset\nfine text");
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(spellRequests()).toHaveLength(1);
    const request = spellRequests()[0]!;
    expect(request.reqId).toBe("r1");
    expect(chunkTexts(request)).toEqual(["Thsi is a tset", "fine text"]);
    answer(request, ["Thsi", "tset"]);
    expect(marked(view)).toEqual(["Thsi", "tset", "Thsi", "tset"]);
    // Cached lines are not sent again; an edited line is.
    view.dispatch({ changes: { from: view.state.doc.length, insert: "s" } });
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(spellRequests().map(chunkTexts)).toEqual([["Thsi is a tset", "fine text"], ["fine texts"]]);
  });

  // After an edit only the lines of the blocks it changed are drawn again; the marks must be those a full
  // drawing gives (which every answer and notice makes), but that the line being typed on gains none until
  // typing pauses.
  it("after every edit holds the marks a full drawing gives", () => {
    const pieces = ["Thsi is a tset\n", "`Thsi code`\n", "\n", "- Thsi item\n", "```\nThsi fenced\n```\n",
      "a [tset](Thsi) link\n", "> Thsi\n"];
    let seed = 3;
    const random = (): number => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = (): string => pieces[Math.floor(random() * pieces.length)] ?? "";
    const view = openView(Array.from({ length: 30 }, pick).join(""));
    const marks = (): string[] => {
      const out: string[] = [];
      for (const source of view.state.facet(EditorView.decorations)) {
        const set = typeof source === "function" ? source(view) : source;
        set.between(0, view.state.doc.length, (from, to, deco) => {
          if (deco.spec.class === "cm-spell") out.push(`${from}-${to}`);
        });
      }
      return out;
    };
    const answerAll = (): void => {
      vi.advanceTimersByTime(CHECK_DELAY_MS);
      for (const request of spellRequests().splice(0)) answer(request, ["Thsi", "tset"]);
      sent.length = 0;
    };
    answerAll();
    expect(marked(view).length).toBeGreaterThan(5);
    for (let edit = 0; edit < 80; edit++) {
      const from = Math.floor(random() * (view.state.doc.length + 1));
      const to = Math.min(view.state.doc.length, from + (random() < 0.5 ? 0 : Math.floor(random() * 12)));
      view.dispatch({
        changes: { from, to,
          insert: random() < 0.3 ? "" : random() < 0.5 ? pick() : "`[ \nx"[Math.floor(random() * 5)] },
      });
      ensureSyntaxTree(view.state, view.state.doc.length, 1000);
      view.dispatch({});
      const drawn = marks();
      const typed = (mark: string): boolean => {
        const [from, to] = mark.split("-").map(Number) as [number, number];
        return view.state.selection.ranges.some((r) =>
          view.state.doc.lineAt(r.head).from <= from && to <= view.state.doc.lineAt(r.head).to
        );
      };
      client.notifyAll(false);
      const full = marks();
      expect(drawn.filter((m) => !typed(m)), `edit ${edit}`).toEqual(full.filter((m) => !typed(m)));
      expect(full, `edit ${edit}`).toEqual(expect.arrayContaining(drawn));
      answerAll();
    }
    // Once typing pauses, what was held back is drawn.
    vi.advanceTimersByTime(TYPING_HOLD_MS);
    const paused = marks();
    client.notifyAll(false);
    expect(paused).toEqual(marks());
  });

  it("a change of the dictionaries before the first check leaves the views to that check", () => {
    const view = openView("Thsi line");
    const dispatch = vi.spyOn(view, "dispatch");
    client.onChanged();
    expect(dispatch).not.toHaveBeenCalled();
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(spellRequests()).toHaveLength(1);
    answer(spellRequests()[0]!, ["Thsi"]);
    expect(marked(view)).toEqual(["Thsi"]);
  });

  it("drops an answer that arrives after a reset and sends the line again", () => {
    const view = openView("Thsi line");
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    const early = spellRequests()[0]!;
    client.onChanged();
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(spellRequests()).toHaveLength(2);
    answer(early, ["Thsi"]);
    expect(marked(view)).toEqual([]);
    answer(spellRequests()[1]!, ["Thsi"]);
    expect(marked(view)).toEqual(["Thsi"]);
  });

  it("releases chunks the answer left out, and turning checking off removes every mark", () => {
    const view = openView("Thsi one\nTwoo two");
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    const request = spellRequests()[0]!;
    client.onResult({ type: "spellResult", reqId: request.reqId, results: [
      { id: (request.chunks as { id: string }[])[0]!.id,
        errors: [{ start: 0, length: 4 }, { start: 7, length: 9 }, { start: 1.5, length: 1 }] },
    ] });
    expect(marked(view)).toEqual(["Thsi"]);
    expect(client.cache.inFlight.size).toBe(0);
    view.dispatch({ selection: { anchor: 1 } });
    client.notifyAll(true);
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(chunkTexts(spellRequests()[1]!)).toEqual(["Twoo two"]);

    client.setEnabled(false);
    expect(marked(view)).toEqual([]);
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(spellRequests()).toHaveLength(2);
    expect(spellErrorsInRange(view, 0, 8, false, client)).toEqual([]);
    client.setEnabled(true);
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    expect(spellRequests()).toHaveLength(3);
  });

  // The answer to the check after a short pause in typing comes just before the next key: drawn at once, the
  // typed line's marks went again with that key. They wait until typing pauses; other lines and the words
  // the user adds or ignores do not.
  it("draws an answer's marks on the line being typed on once typing pauses", () => {
    const view = openView("Thsi one\nfine two\nfine three");
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    answer(spellRequests()[0]!, ["Thsi"]);
    expect(marked(view)).toEqual(["Thsi"]);
    view.dispatch({ changes: { from: 0, insert: "Tset " }, selection: { anchor: 5 } });
    view.dispatch({ changes: { from: view.state.doc.line(3).from, insert: "Wrod " } });
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    answer(spellRequests()[1]!, ["Thsi", "Tset", "Wrod"]);
    expect(marked(view)).toEqual(["Wrod"]);
    vi.advanceTimersByTime(TYPING_HOLD_MS - CHECK_DELAY_MS - 1);
    expect(marked(view)).toEqual(["Wrod"]);
    vi.advanceTimersByTime(1);
    expect(marked(view)).toEqual(["Tset", "Thsi", "Wrod"]);
    // Typed back to a text the shell has answered for, the line gets its marks only once typing pauses too.
    const end = view.state.doc.line(1).to;
    view.dispatch({ changes: { from: end, insert: "x" }, selection: { anchor: end + 1 } });
    expect(marked(view)).toEqual(["Wrod"]);
    view.dispatch({ changes: { from: end, to: end + 1 }, selection: { anchor: end } });
    expect(marked(view)).toEqual(["Wrod"]);
    vi.advanceTimersByTime(TYPING_HOLD_MS);
    expect(marked(view)).toEqual(["Tset", "Thsi", "Wrod"]);

    // While typing goes on elsewhere, a word added to the dictionary loses its marks on the cursor's line too.
    view.dispatch({ changes: { from: view.state.doc.line(2).to, insert: "s" } });
    client.keepWord("spellAdd", "Thsi");
    expect(marked(view)).toEqual(["Tset", "Wrod"]);
    // Without typing an answer is drawn everywhere at once.
    vi.advanceTimersByTime(TYPING_HOLD_MS);
    view.dispatch({ selection: { anchor: view.state.doc.line(2).from } });
    view.dispatch({ changes: { from: view.state.doc.line(2).from, insert: "Nwe " } });
    vi.advanceTimersByTime(TYPING_HOLD_MS);
    client.notifyAll(true);
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    answer(spellRequests().at(-1)!, ["Tset", "Wrod", "Nwe"]);
    expect(marked(view)).toEqual(["Tset", "Nwe", "Wrod"]);
  });

  it("trims the oldest quarter of a full cache", () => {
    const cache = new SpellCache();
    const texts = Array.from({ length: CACHE_LIMIT + 1 }, (_, i) => `line ${i}`);
    for (const [i, t] of texts.entries()) {
      const [id] = cache.take(`r${i}`, [t]);
      cache.accept(`r${i}`, [{ id, errors: [] }]);
    }
    expect(cache.cache.size).toBe(CACHE_LIMIT - 1000 + 1);
    expect(cache.cache.has("line 999")).toBe(false);
    expect(cache.cache.has("line 1000")).toBe(true);
  });
});

describe("the spell menu", () => {
  async function openMenu(view: EditorView, pos: number, suggestions: unknown): Promise<boolean> {
    const opened = spellMenu(view, pos, 10, 20, false, client);
    const request = sent.find((m) => m.type === "spellSuggest")!;
    if (suggestions !== undefined)
      client.onSuggestResult({ type: "spellSuggestResult", reqId: request.reqId, suggestions });
    else await vi.advanceTimersByTimeAsync(2000);
    return opened;
  }

  async function markedView(doc: string, words: string[]): Promise<EditorView> {
    const view = openView(doc);
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    answer(spellRequests()[0]!, words);
    return view;
  }

  const labels = (items: SpellMenuItem[]): string[] =>
    items.map((i) => (i === "separator" ? "-" : "submenu" in i ? `[${labels(i.submenu).join(",")}]` : i.label));

  it("offers the first three suggestions strong, all of them in the submenu, and a choice fixes the word", async () => {
    const view = await markedView("Thsi is a tset", ["Thsi", "tset"]);
    expect(await openMenu(view, 1, ["This", "Thai", "Thus", "Tusi", 7])).toBe(true);
    expect(sent.find((m) => m.type === "spellSuggest")).toMatchObject({ reqId: "s2", word: "Thsi" });
    const items = menus[0]!.items;
    expect(labels(items)).toEqual(["This", "Thai", "Thus", "[This,Thai,Thus,Tusi,-,Add to dictionary,Ignore]"]);
    (items[0] as { action: () => void }).action();
    expect(view.state.doc.toString()).toBe("This is a tset");
    expect(view.state.selection.main.head).toBe(4);
  });

  it("with an editor host ends with the way to the spell settings and the host's edit entries", async () => {
    const view = await markedView("Thsi is", ["Thsi"]);
    const opened: string[] = [];
    client.host = {
      editItems: (
        cm,
      ) => (cm === view ? [{ label: "Copy", action: () => {} }, "separator", { label: "Select all", action: () => {} }]
        : null),
      openSpellSettings: () => opened.push("spell"),
      menuOpened: () => opened.push("menu"),
    };
    try {
      await openMenu(view, 1, ["This"]);
      expect(labels(menus[0]!.items)).toEqual(["This", "[This,-,Add to dictionary,Ignore,-,Spell check…]", "-", "Copy",
        "-", "Select all"]);
      const submenu = (menus[0]!.items[1] as { submenu: SpellMenuItem[] }).submenu;
      (submenu.at(-1) as { action: () => void }).action();
      expect(opened).toEqual(["menu", "spell"]);
    } finally {
      client.host = null;
    }
  });

  it("Add and Ignore remove the word's marks at once and tell the shell", async () => {
    const view = await markedView("tset and tset, Thsi", ["tset", "Thsi"]);
    expect(marked(view)).toEqual(["tset", "tset", "Thsi"]);
    await openMenu(view, 1, []);
    const submenu = (menus[0]!.items.at(-1) as { submenu: SpellMenuItem[] }).submenu;
    expect(labels(menus[0]!.items)[0]).toBe("No suggestions");
    (submenu.find((i) => i !== "separator" && i.label === "Ignore") as { action: () => void }).action();
    expect(marked(view)).toEqual(["Thsi"]);
    expect(sent.at(-1)).toEqual({ type: "spellIgnore", word: "tset" });
    client.onChanged();
    vi.advanceTimersByTime(CHECK_DELAY_MS);
    answer(spellRequests().at(-1)!, ["tset", "Thsi"]);
    expect(marked(view)).toEqual(["tset", "tset", "Thsi"]);
  });

  it("shows no suggestions after 2 s and opens nothing when the word changed meanwhile", async () => {
    const view = await markedView("Thsi is a tset", ["Thsi", "tset"]);
    expect(await openMenu(view, 11, undefined)).toBe(true);
    expect(labels(menus[0]!.items)[0]).toBe("No suggestions");
    const late = sent.filter((m) => m.type === "spellSuggest").at(-1)!;
    client.onSuggestResult({ type: "spellSuggestResult", reqId: late.reqId, suggestions: ["test"] });

    const pending = spellMenu(view, 1, 0, 0, false, client);
    view.dispatch({ changes: { from: 0, to: 4, insert: "That" } });
    const request = sent.filter((m) => m.type === "spellSuggest").at(-1)!;
    client.onSuggestResult({ type: "spellSuggestResult", reqId: request.reqId, suggestions: ["This"] });
    expect(await pending).toBe(false);
    expect(menus).toHaveLength(1);
  });
});

describe("rendered words", () => {
  it("wraps whole words outside code and keeps ignored ones plain", () => {
    const cell = document.createElement("div");
    cell.innerHTML = "tset a tsetter <code>tset</code> <b>Thsi</b>-tset";
    client.ignored.add("Thsi");
    markRenderedWords(cell, ["tset", "Thsi", ""], client);
    expect(cell.innerHTML).toBe(
      '<span class="cm-spell">tset</span> a tsetter <code>tset</code> <b>Thsi</b>-<span class="cm-spell">tset</span>',
    );
  });
});
