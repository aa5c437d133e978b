// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { forceParsing, syntaxTree } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { DocumentContext } from "../src/view/document_context";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { drawnLinks, linkTargetsChanged, markMissingLinks, missingLinks,
  renderedFileLinks } from "../src/markdown/missing_links";
import { overlappingBlocks } from "../src/markdown/syntax_blocks";
import { previewContext } from "./preview_context";

/** A rendered cell as a table's grid draws it: file links carry their kind and target. */
function renderedCell(): HTMLElement {
  const cell = document.createElement("div");
  cell.innerHTML = '<span data-link-kind="file" data-link-target="gone.md" title="gone.md">gone</span> ' +
    '<span data-link-kind="file" data-link-target="here.md" title="here.md">here</span> ' +
    '<span data-link-kind="url" data-link-target="https://ex.org">web</span>';
  return cell;
}

describe("links drawn outside the note's text", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it("are asked about with the note's own links, marked from the answers, and follow the disk", async () => {
    vi.useFakeTimers();
    const asked: string[][] = [];
    let gone = ["gone.md"];
    const context = {
      ...previewContext(),
      missingLinks: (targets: string[]) => {
        asked.push(targets);
        return Promise.resolve(
          gone.filter((t) => targets.includes(t)).map((t) => ({ target: t, reason: `${t} does not exist.` })),
        );
      },
    };
    const view = new EditorView({
      parent: document.body,
      doc: "See [the note](note.md).\n",
      extensions: [markdownLanguage(), DocumentContext.of(context), missingLinks],
    });
    const cell = renderedCell();
    const heard: string[][] = [];
    const stop = drawnLinks(view, {
      targets: () => renderedFileLinks(cell).map((link) => link.dataset.linkTarget ?? ""),
      redraw: () => markMissingLinks(view, cell),
      changed: (targets) => void heard.push([...targets]),
    });
    const marked = () => [...cell.querySelectorAll<HTMLElement>(".cm-link-missing")].map((link) => link.title);

    await vi.advanceTimersByTimeAsync(400);
    expect(asked).toEqual([["note.md", "gone.md", "here.md"]]);
    expect(marked()).toEqual(["gone.md does not exist."]);
    expect(cell.querySelector<HTMLElement>('[data-link-target="here.md"]')!.title).toBe("here.md");

    gone = [];
    view.dispatch({ effects: linkTargetsChanged.of(["gone.md"]) });
    expect(heard).toEqual([["gone.md"]]);
    await vi.advanceTimersByTimeAsync(400);
    expect(asked.at(-1)).toEqual(["gone.md"]);
    expect(marked()).toEqual([]);
    expect(cell.querySelector<HTMLElement>('[data-link-target="gone.md"]')!.title).toBe("gone.md");

    // Once stopped, its links are no longer asked about.
    stop();
    await vi.advanceTimersByTimeAsync(6000);
    view.dispatch({ changes: { from: 0, insert: "x" } });
    await vi.advanceTimersByTimeAsync(400);
    expect(asked.at(-1)).toEqual(["note.md"]);
    view.destroy();
  });
});

describe("missing links while typing", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  /** Each mark as "from-to title", and the mark's decoration value by its start. */
  function marks(view: EditorView): { drawn: string[]; values: Map<unknown, number> } {
    const drawn: string[] = [];
    const values = new Map<unknown, number>();
    view.plugin(missingLinks)!.decorations.between(0, view.state.doc.length, (from, to, value) => {
      drawn.push(`${from}-${to} ${value.spec.attributes?.title}`);
      values.set(value, from);
    });
    return { drawn, values };
  }

  /** The marks the answers call for, read from the text itself: every link in view to a missing file. */
  function expected(view: EditorView, missing: (target: string) => boolean): string[] {
    const inView = (from: number) => view.visibleRanges.some((r) => from >= r.from && from <= r.to);
    return [...view.state.doc.toString().matchAll(/\[[^\]]*\]\(([^)]*)\)/g)]
      .filter((m) => missing(m[1]!) && inView(m.index))
      .map((m) => `${m.index}-${m.index + m[0].length} ${m[1]} does not exist.`);
  }

  it("draw again only the block a key changed, after its frame, and end as a full drawing", async () => {
    vi.useFakeTimers();
    const missing = (target: string) => target.startsWith("gone");
    const context = {
      ...previewContext(),
      missingLinks: (targets: string[]) =>
        Promise.resolve(targets.filter(missing).map((target) => ({ target, reason: `${target} does not exist.` }))),
    };
    const doc = Array.from({ length: 200 }, (_, n) => `Paragraph ${n} with [a link](gone-${n}.md) in it.`)
      .join("\n\n");
    const view = new EditorView({
      parent: document.body,
      doc,
      extensions: [markdownLanguage(), DocumentContext.of(context), missingLinks],
    });
    // The whole note parsed, as it is once the page has settled.
    forceParsing(view, doc.length, 5000);
    await vi.advanceTimersByTimeAsync(400);
    expect(marks(view).drawn).toEqual(expected(view, missing));
    expect(marks(view).values.size).toBeGreaterThan(10);

    /** Types a key as the keyboard does, `offset` into the first place the text holds `near`. */
    const type = async (near: string, offset: number, key: string) => {
      const before = marks(view);
      const oldTree = syntaxTree(view.state);
      const at = view.state.doc.toString().indexOf(near) + offset;
      view.dispatch({ selection: { anchor: at } });
      view.dispatch({ changes: { from: at, insert: key }, selection: { anchor: at + 1 }, userEvent: "input.type" });
      // In the key's frame the marks are only mapped: even that of a changed link still stands.
      expect([...marks(view).values.keys()]).toEqual([...before.values.keys()]);
      await vi.advanceTimersByTimeAsync(50);
      return { before, oldTree };
    };
    // The first key makes the blocks around it anew (the parser had packed them together); the second then
    // changes the target of a link in one of them.
    await type("Paragraph 6 ", 0, "x");
    const { before, oldTree } = await type("gone-6.md", 4, "y");
    const after = marks(view);
    // The link whose target changed has no answer yet and no mark; the others are drawn where they moved.
    expect(after.drawn).toEqual(expected(view, (target) => missing(target) && target !== "goney-6.md"));
    // The work of a key is that of the blocks it changed: every mark outside the blocks the parser made
    // anew is the one drawn before.
    const oldBlocks = new Set(overlappingBlocks(oldTree, 0, oldTree.length).map((block) => block.node));
    const tree = syntaxTree(view.state);
    const made = overlappingBlocks(tree, 0, tree.length).filter((block) => !oldBlocks.has(block.node));
    const drawnAgain = [...after.values].filter(([value]) => !before.values.has(value));
    for (const [, from] of drawnAgain)
      expect(made.some((block) => from >= block.from && from < block.from + block.node.length)).toBe(true);
    expect(drawnAgain.length).toBeLessThan(after.values.size / 2);
    await vi.advanceTimersByTimeAsync(400);
    expect(marks(view).drawn).toEqual(expected(view, missing));
    view.destroy();
  });
});
