// @vitest-environment happy-dom
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { Compartment, EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { DocumentContext, renderHtmlFacet } from "../src/document/document_view";
import { BlockPreview, CLICK_RUN_MS, LivePreview, livePreview, previewFocusEffect, rebuildPreview,
  releaseHold } from "../src/markdown/live_preview";
import { buildBlocks } from "../src/markdown/far_blocks";
import { chunkedDocumentLanguage, markdownLanguage } from "../src/markdown/markdown_extensions";
import { resolveCallout } from "../src/markdown/callouts";
import { readProperties, taskToggle, toggleFold } from "../src/markdown/preview_widgets";
import { applyColorChoices } from "../src/kit/palette";
import { loadKatex } from "../src/markdown/math";
import { previewContext } from "./preview_context";
import { destroyLater, destroyPreviewViews, previewView, shown } from "./preview_view";

afterEach(destroyPreviewViews);
// Formulas drawn before KaTeX had loaded are typeset when it comes; it comes while this file's page still stands.
afterAll(async () => {
  await loadKatex();
});

const context = previewContext;

describe("the reveal rule", () => {
  const doc = "Some **bold** text and *more*.\n\nLast line";

  it("hides all markup without the focus, wherever the cursor is", () => {
    expect(shown(previewView(doc, { cursor: 7 }))).toBe("Some bold text and more.Last line");
  });

  it("shows the markers of the node the cursor touches, and only those", () => {
    const view = previewView(doc, { cursor: 7, focus: true });
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    view.dispatch({ selection: { anchor: 13 } });
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    view.dispatch({ selection: { anchor: doc.length } });
    expect(shown(view)).toBe("Some bold text and more.Last line");
  });

  it("keeps what shows while the mouse clicks, so a double click's second press finds the line where it was", async () => {
    const view = previewView(doc, { cursor: 13, focus: true });
    const release = () => document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
    view.dispatch({ selection: { anchor: 15 }, userEvent: "select.pointer" });
    release();
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    await new Promise((resolve) => setTimeout(resolve, CLICK_RUN_MS / 2));
    view.dispatch({ selection: { anchor: 14, head: 18 }, userEvent: "select.pointer" });
    release();
    await new Promise((resolve) => setTimeout(resolve, CLICK_RUN_MS * 0.8));
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    await new Promise((resolve) => setTimeout(resolve, CLICK_RUN_MS * 0.4));
    expect(shown(view)).toBe("Some bold text and more.Last line");
  });

  it("keeps the hold while the button is held down, however long", async () => {
    const view = previewView(doc, { cursor: 13, focus: true });
    // The press as the hold sees it (the test DOM cannot run the editor's own handling of a real one).
    view.plugin(releaseHold)!.press();
    view.dispatch({ selection: { anchor: 15, head: 20 }, userEvent: "select.pointer" });
    await new Promise((resolve) => setTimeout(resolve, CLICK_RUN_MS * 1.3));
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
    await new Promise((resolve) => setTimeout(resolve, CLICK_RUN_MS * 1.2));
    expect(shown(view)).toBe("Some bold text and more.Last line");
  });

  it("ends the hold when a key is typed, and holds nothing back from a press that brings the focus", () => {
    const view = previewView(doc, { cursor: 7, focus: true });
    view.dispatch({ selection: { anchor: doc.length }, userEvent: "select.pointer" });
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    view.dispatch({ changes: { from: doc.length, insert: "!" }, userEvent: "input.type" });
    expect(shown(view)).toBe("Some bold text and more.Last line!");
    const blurred = previewView(doc, { cursor: 20 });
    blurred.dispatch({ selection: { anchor: 7 }, userEvent: "select.pointer" });
    blurred.dispatch({ effects: previewFocusEffect.of(true) });
    expect(shown(blurred)).toBe("Some bold text and more.Last line");
  });
});

it("marks the selected part of inline code and highlights, not of plain text", () => {
  const view = previewView("a `code` and ==mark== b", { focus: true });
  view.dispatch({ selection: { anchor: 0, head: 17 } });
  const marked = [...view.contentDOM.querySelectorAll(".mp-selected-on-bg")].map((e) => e.textContent).join("|");
  expect(marked).toBe("`code`|==ma");
});

describe("links and images", () => {
  it("shows a wiki link's display text and opens its target; a heading-only link scrolls", () => {
    const view = previewView("[[Plan#Goals|the plan]] and [[#Goals]]\n");
    const links = [...view.contentDOM.querySelectorAll<HTMLElement>("[data-link-target]")];
    expect(links.map((link) => [link.textContent, link.dataset.linkKind, link.dataset.linkTarget])).toEqual([
      ["the plan", "wiki", "Plan#Goals"],
      ["Goals", "heading", "Goals"],
    ]);
  });

  it("loads an image from the local URL of its path at the size its alt text names, and shows the missing state without a folder", () => {
    const doc = "![A cat|120](img/cat.png)\n\nend";
    const img = previewView(doc, { dir: "/notes" }).contentDOM.querySelector<HTMLImageElement>(".cm-image-wrap img")!;
    expect(img.getAttribute("src")).toBe("mirelpadfile://localhost/" + encodeURIComponent("/notes/img/cat.png"));
    expect(img.style.width).toContain("120px");
    expect(img.alt).toBe("A cat");
    const untitled = previewView(doc, { dir: null }).contentDOM;
    expect(untitled.querySelector(".cm-image-wrap img")).toBeNull();
    expect(untitled.querySelector(".cm-image-missing")).not.toBeNull();
  });
});

// Inline decorations are built again only for the blocks an update changed or whose reveal it changed; the
// rest is mapped. After every edit and selection move they must be what a fresh build gives.
it("after every edit and cursor move holds the inline decorations a fresh build gives", () => {
  const pieces = [
    "Some **bold** and `code`\n", "\n", "- item *one*\n", "  - [ ] task\n", "1. first\n", "> [!tip]- Title\n",
    "> quoted ==mark==\n",
    "# Head *x*\n", "Setext\n", "===\n", "```js\n", "a [link](https://e.org) and [[Wiki|shown]]\n",
    "$x$ and \\* escaped\n",
    "    indented\n", "---\n", "<br>\n", "| a | b |\n| - | - |\n", "an ![pic|20](p.png) image\n",
  ];
  let seed = 11;
  const random = (): number => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (): string => pieces[Math.floor(random() * pieces.length)] ?? "";
  let doc = "";
  for (let i = 0; i < 60; i++) doc += pick();
  // Chunks as small as they go, so that blocks the edit did not reach are handed over as the same nodes.
  const view = previewView(doc, { cursor: 0, focus: true, dir: "/d", language: chunkedDocumentLanguage(1) });
  const decorations = (v: EditorView): string[] => {
    const out: string[] = [];
    const set = v.plugin(LivePreview)!.decorations;
    set.between(0, v.state.doc.length, (from, to, value) => {
      out.push(
        `${from}-${to} ${JSON.stringify(value.spec)} ${value.spec.widget ? JSON.stringify(value.spec.widget) : ""}`,
      );
    });
    return out.sort();
  };
  // Typing before blocks the edit does not reach moves the widgets that hold a position of the text.
  const far = previewView("First\n\nan ![pic|20](p.png) image\n\n> [!tip]- T\n> body\n", { cursor: 0, focus: true,
    dir: "/d", language: chunkedDocumentLanguage(1) });
  for (let key = 0; key < 3; key++) {
    far.dispatch({ changes: { from: 0, insert: "x" }, selection: { anchor: key + 1 } });
    const kept = decorations(far);
    far.dispatch({ effects: rebuildPreview.of(null) });
    expect(kept, `key ${key}`).toEqual(decorations(far));
  }
  for (let step = 0; step < 150; step++) {
    const length = view.state.doc.length;
    const from = Math.floor(random() * (length + 1));
    if (step % 3 === 2) {
      // A cursor move, or now and then a selection over several lines.
      const head = Math.min(length, from + (random() < 0.3 ? Math.floor(random() * 80) : 0));
      view.dispatch({ selection: { anchor: from, head } });
    } else {
      const to = Math.min(length, from + (random() < 0.5 ? 0 : Math.floor(random() * 8)));
      const insert = random() < 0.3 ? "" : random() < 0.5 ? pick() : "x*`[=>-\n "[Math.floor(random() * 11)] ?? "";
      view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length } });
    }
    ensureSyntaxTree(view.state, view.state.doc.length, 1e9);
    view.dispatch({});
    const kept = decorations(view);
    view.dispatch({ effects: rebuildPreview.of(null) });
    expect(kept, `step ${step}`).toEqual(decorations(view));
  }
}, 60_000);

// The focus reveals only what the selection touches: gaining or losing it builds that again, not all in view.
it("after the editor gains or loses the focus holds the inline decorations a fresh build gives", () => {
  const doc = [
    "Some **bold** and `code`\n\n", "- item *one*\n  - [ ] task\n\n", "> [!tip]- Title\n> quoted ==mark==\n\n",
    "# Head *x*\n\n",
    "Setext\n===\n\n", "a [link](https://e.org) and [[Wiki|shown]]\n\n", "$x$ and \\* escaped\n\n",
    "an ![pic|20](p.png) image\n",
  ].join("");
  const view = previewView(doc, { cursor: 0, focus: true, dir: "/d", language: chunkedDocumentLanguage(1) });
  const decorations = (): string[] => {
    const out: string[] = [];
    view.plugin(LivePreview)!.decorations.between(0, view.state.doc.length, (from, to, value) => {
      out.push(
        `${from}-${to} ${JSON.stringify(value.spec)} ${value.spec.widget ? JSON.stringify(value.spec.widget) : ""}`,
      );
    });
    return out.sort();
  };
  let revealedAny = false;
  for (let at = 0; at <= doc.length; at += 7) {
    view.dispatch({ selection: { anchor: at, head: Math.min(doc.length, at + (at % 3) * 9) } });
    for (const focus of [false, true]) {
      const before = decorations();
      view.dispatch({ effects: previewFocusEffect.of(focus) });
      const kept = decorations();
      view.dispatch({ effects: rebuildPreview.of(null) });
      expect(kept, `at ${at}, focus ${focus}`).toEqual(decorations());
      revealedAny ||= JSON.stringify(kept) !== JSON.stringify(before);
    }
  }
  expect(revealedAny).toBe(true);
});
describe("block widgets", () => {
  it("renders an allowed HTML block and leaves one with a script as source", () => {
    const allowed = previewView("<p><b>bold</b></p>\n\nend");
    expect(allowed.contentDOM.querySelector(".cm-html-block b")?.textContent).toBe("bold");
    const refused = previewView("<div><script>alert(1)</script></div>\n\nend");
    expect(refused.contentDOM.querySelector(".cm-html-block")).toBeNull();
    expect(refused.contentDOM.querySelector("script")).toBeNull();
    expect(shown(refused)).toContain("<script>");
  });

  it("renders divs, a styled div, a disclosure and a table written in HTML while the caret is elsewhere", () => {
    const blocks = ["<div>hello</div>", '<div style="color: red">styled</div>',
      "<details><summary>Sum</summary>Inside</details>", "<table><tr><td>cell</td></tr></table>"];
    const doc = blocks.join("\n\n") + "\n\nend";
    const view = previewView(doc, { focus: true });
    expect([...view.contentDOM.querySelectorAll(".cm-html-block")].map((b) => b.textContent)).toEqual(["hello",
      "styled", "SumInside", "cell"]);
    expect(view.contentDOM.querySelector(".cm-html-block summary")?.textContent).toBe("Sum");
    expect(view.contentDOM.querySelector(".cm-html-block td")?.textContent).toBe("cell");
    view.dispatch({ selection: { anchor: 3 } });
    expect(view.contentDOM.querySelectorAll(".cm-html-block").length).toBe(3);
    expect(shown(view)).toContain("<div>hello</div>");
  });

  it.each([
    ["a div closed two blocks on", "<div>\n\nInside.\n\n</div>"],
  ])("shows an HTML block that later blocks close as source, never in part: %s", (_name, source) => {
    const view = previewView(source + "\n\nend");
    expect(view.contentDOM.querySelector(".cm-html-block")).toBeNull();
    expect(shown(view)).toContain(source.split("\n")[0]);
    expect(shown(view)).toContain(source.split("\n").at(-1));
  });

  it.each([
    ["a disclosure with its body and closing tag in the block",
      "<details><summary>More</summary>\nThe body.\n</details>",
      "More"],
    ["paragraphs and items whose closing tags are left out", "<ul><li>one<li>two</ul>", "one"],
    ["a line break and an image in a div", '<div>a<br>b<img src="x.png"/></div>', "a"],
  ])("draws a whole HTML block: %s", (_name, source, text) => {
    const view = previewView(source + "\n\nend");
    expect(view.contentDOM.querySelector(".cm-html-block")?.textContent).toContain(text);
  });

  it("shows HTML as source when rendering HTML is off", () => {
    const view = previewView("<p><b>bold</b></p>\n\nend", { extra: renderHtmlFacet.of(false) });
    expect(view.contentDOM.querySelector(".cm-html-block")).toBeNull();
  });

  it('starts a callout with "-" folded, and its chevron\'s toggle unfolds it', () => {
    const view = previewView("> [!warning]- Careful\n> hidden body\n\nend");
    expect(view.contentDOM.querySelector(".cm-hidden-block")).not.toBeNull();
    expect(shown(view)).not.toContain("hidden body");
    view.dispatch({ effects: toggleFold.of(0) });
    expect(view.contentDOM.querySelector(".cm-hidden-block")).toBeNull();
    expect(shown(view)).toContain("hidden body");
  });

  // What the editor does when its focus changes: the effects asked for, dispatched when there are any.
  const focusChange = (view: EditorView, focusing: boolean): number => {
    const effects = view.state.facet(EditorView.focusChangeEffect).flatMap((effect) =>
      effect(view.state, focusing) ?? []
    );
    if (effects.length > 0) view.dispatch({ effects });
    return effects.length;
  };

  it("keeps what the cursor reveals through a blur off screen, so that a switch of tabs rebuilds nothing", () => {
    let onScreen = true;
    const view = previewView("Some **bold** text and *more*.\n\nLast line", { cursor: 7, isShown: () => onScreen });
    expect(focusChange(view, true)).toBe(1);
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    onScreen = false;
    expect(focusChange(view, false)).toBe(0);
    onScreen = true;
    expect(focusChange(view, true)).toBe(0);
    expect(shown(view)).toBe("Some **bold** text and more.Last line");
    // On screen, a blur hides the markup again.
    expect(focusChange(view, false)).toBe(1);
    expect(shown(view)).toBe("Some bold text and more.Last line");
  });

  it("reveals what the cursor touches in a focused view whose focus effect the editor never sent", async () => {
    // The preview switched on in a view that had the focus already; the focus effect of an update dropped
    // because another transaction came before it.
    const settle = async () => {
      for (let i = 0; i < 3; i++) await Promise.resolve();
    };
    const cases: ((view: EditorView, slot: Compartment) => Promise<void>)[] = [
      async (view, slot) => {
        view.focus();
        view.dispatch({}); // the editor takes note of its focus before the preview is there
        view.dispatch({ effects: slot.reconfigure(livePreview()) });
      },
      async (view, slot) => {
        view.dispatch({ effects: slot.reconfigure(livePreview()) });
        await settle();
        view.focus();
        view.dispatch({}); // sees the focus and queues its effect...
        view.dispatch({ selection: { anchor: 8 } }); // ...which this one makes stale
      },
    ];
    // happy-dom reports a selection change inside the editor's own update that draws it; a browser does so later.
    const dispatch = document.dispatchEvent;
    document.dispatchEvent = (event: Event) => event.type === "selectionchange" || dispatch.call(document, event);
    try {
      for (const steps of cases) {
        const slot = new Compartment();
        const view = new EditorView({
          parent: document.body.appendChild(document.createElement("div")),
          state: EditorState.create({
            doc: "Some **bold** text.\n\nLast line",
            selection: EditorSelection.cursor(8),
            extensions: [DocumentContext.of(context(null)), markdownLanguage(), slot.of([])],
          }),
        });
        destroyLater(view);
        await steps(view, slot);
        expect(view.hasFocus).toBe(true);
        await settle();
        expect(shown(view)).toBe("Some **bold** text.Last line");
      }
    } finally {
      document.dispatchEvent = dispatch;
    }
  });

  // The editor refuses the whole set of inline decorations when one of them hides a line break.
  it.each([
    ["inline math", "x\n\n$a\nb$ c", "$ab$ c"],
    ["a link's target", "x\n\n[a](\n/url) b", "](/url) b"],
    ["an image's text", "x\n\n![a\nb](p.png) c", "![ab](p.png) c"],
  ])("shows %s that goes on to the next line as written", (_name, doc, kept) => {
    const view = previewView(doc, { cursor: 0 });
    view.dispatch({ effects: previewFocusEffect.of(true) });
    view.dispatch({ effects: previewFocusEffect.of(false) });
    expect(shown(view).endsWith(kept)).toBe(true);
  });

  it("keeps the widget of a block that ends where an edit starts", () => {
    // The edit removes "\n$$ " right after the first formula's closing marks.
    const view = previewView("para\n\n$$\nx\n$$\n$$ y $$\n\nend\n");
    ensureSyntaxTree(view.state, view.state.doc.length, 1e9);
    view.dispatch({ changes: { from: 13, to: 17, insert: "\n" }, selection: { anchor: 13 } });
    expect(view.contentDOM.querySelectorAll(".cm-math-block")).toHaveLength(1);
  });

  // Widgets are built again only around what a change touched, and far from the cursor only when asked; once
  // everything pending is built the result must be what a fresh build gives. The long note has most of its
  // text far from the cursor, and edits there as well as near it.
  it.each([
    ["a short note", 120, 1],
    ["a long note", 9000, 0.5],
  ])("after every edit in %s holds the widgets a fresh build gives", (_name, blocks, moveCursor) => {
    const pieces = ["$$\nx\n$$\n", "<p>h</p>\n", "> [!note]- t\n> b\n", "para\n", "\n", "```\n", "$$ y $$\n"];
    let seed = 7;
    const random = (): number => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    let doc = "";
    for (let i = 0; i < blocks; i++) doc += pieces[Math.floor(random() * pieces.length)];
    const extensions = [DocumentContext.of(context("/d")), markdownLanguage(), livePreview()];
    let state = EditorState.create({ doc, extensions });
    const complete = (s: EditorState): EditorState => {
      if (syntaxTree(s).length >= s.doc.length) return s;
      ensureSyntaxTree(s, s.doc.length, 1e9);
      return s.update({}).state;
    };
    const built = (s: EditorState): EditorState => s.update({ effects: buildBlocks.of([0, s.doc.length]) }).state;
    const widgets = (s: EditorState): string[] => {
      const out: string[] = [];
      built(s).field(BlockPreview).decorations.between(0, s.doc.length, (from, to, value) => {
        out.push(`${from}-${to} ${value.spec.widget?.constructor.name} ${JSON.stringify(value.spec.widget)}`);
      });
      return out;
    };
    const long = blocks > 1000;
    expect(complete(state).field(BlockPreview).pending.length > 0).toBe(long);
    let focus = false;
    for (let edit = 0; edit < 60; edit++) {
      const from = Math.floor(random() * (state.doc.length + 1));
      const to = Math.min(state.doc.length, from + Math.floor(random() * 6));
      const insert = random() < 0.4 ? "" : (pieces[Math.floor(random() * pieces.length)] ?? "");
      // Now and then the editor gains or loses the focus, which reveals what the cursor touches.
      if (edit % 7 === 3) focus = !focus;
      const effects = previewFocusEffect.of(focus);
      const selection = moveCursor === 1 || random() < moveCursor ? { anchor: Math.min(from, state.doc.length) }
        : undefined;
      state = state.update({ changes: { from, to, insert }, selection, effects }).state;
      // Under load the parse may stop short of the end; both sides get the whole tree before comparing.
      state = complete(state);
      // Some of what was pending is built along the way, as the view would.
      if (long && edit % 5 === 0) state = state.update({ effects: buildBlocks.of([from, from + 30_000]) }).state;
      const fresh = complete(
        EditorState.create({ doc: state.doc, selection: state.selection, extensions }).update({ effects }).state,
      );
      expect(widgets(state), `edit ${edit}`).toEqual(widgets(fresh));
    }
  });
});

describe("list lines", () => {
  // The classes that place a line of a list, by the line's text: every item of one level shares them.
  const listClasses = (view: EditorView): Record<string, string> =>
    Object.fromEntries([...view.contentDOM.querySelectorAll(".cm-line")].map((line) => [
      line.textContent!.trim(),
      [...line.classList].filter((c) => c.startsWith("cm-list")).sort().join(" "),
    ]));

  it.each([
    ["bullets", "- two\n  - child a\n  - child b\n- three", "two", ["child a", "child b"]],
    ["numbers", "1. two\n   1. child a\n   2. child b\n2. three", "two", ["child a", "child b"]],
    ["a task under a bullet", "- two\n  - [ ] child a\n  - [x] child b", "two", ["child a", "child b"]],
    ["three levels", "- two\n  - mid\n    - child a\n    - child b", "mid", ["child a", "child b"]],
  ])("with the caret elsewhere, the first item of a nested list (%s) is placed as the ones after it",
    (_name, list, parent, children) => {
      const view = previewView(`${list}\n\nend`);
      const classes = listClasses(view);
      const [first, second] = children.map((child) =>
        Object.entries(classes).find(([text]) => text.endsWith(child))![1]
      );
      expect(first).not.toContain("cm-list-cont");
      expect(first!.replace(/kind-\w+/, "")).toBe(second!.replace(/kind-\w+/, ""));
      expect(first).not.toBe(classes[parent]);
    });

  it("still places a continuation line of an item under its text", () => {
    const view = previewView("- two\n  more of two\n  - child\n\nend");
    expect(listClasses(view)["more of two"]).toContain("cm-list-cont");
    expect(listClasses(view)["child"]).not.toContain("cm-list-cont");
  });
});

describe("the parts of widgets", () => {
  it.each([
    ["- [ ] a", 2, "x"],
    ["- [x] a", 2, " "],
    ["- [X] a", 2, " "],
  ])("a press on the box of %j puts %j", (line, from, insert) => {
    expect(taskToggle(line, 0, from)).toEqual({ from: 3, to: 4, insert });
  });

  it.each([
    ["warning", { type: "warning", icon: "alert", label: "Warning" }],
    ["tldr", { type: "abstract", icon: "clipboard", label: "Tldr" }],
    ["custom", { type: "custom", icon: "pencil", label: "Custom" }],
  ])("the callout type %s", (written, expected) => {
    expect(resolveCallout(written)).toMatchObject(expected);
  });

  it("reads front matter properties: lists, booleans, quotes and continued values", () => {
    const lines = ["title: 'A note'", 'tags: [a, "b", ]', "draft: false", "aliases:", "  - one", "summary: first",
      "  second", "empty:"];
    const source = lines.join("\n");
    // Each offset is where the value's text starts in the source.
    expect(readProperties(lines, 4).map((p) => [p.key, p.value, source.slice(p.offset - 4).split("\n", 1)[0]])).toEqual(
      [
        ["title", { kind: "text", text: "A note", raw: false }, "'A note'"],
        ["tags", { kind: "list", items: ["a", "b"] }, '[a, "b", ]'],
        ["draft", { kind: "boolean", value: false }, "false"],
        ["aliases", { kind: "list", items: ["one"] }, ""],
        ["summary", { kind: "text", text: "first second", raw: true }, "first"],
        ["empty", { kind: "list", items: [] }, ""],
      ],
    );
  });

  it("sets a chosen accent colour and gives the theme's own back for anything else", () => {
    const root = document.createElement("div");
    applyColorChoices(root, { links: "blue", highlight: "amber", bold: "nonsense" });
    expect(root.style.getPropertyValue("--link")).toBe("var(--c-blue)");
    expect(root.style.getPropertyValue("--highlight-bg")).toBe("var(--c-amber-hl)");
    expect(root.style.getPropertyValue("--bold")).toBe("");
    applyColorChoices(root, null);
    expect(root.style.getPropertyValue("--link")).toBe("");
  });
});
