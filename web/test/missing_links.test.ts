// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorView } from "@codemirror/view";
import { DocumentContext } from "../src/view/document_context";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { drawnLinks, linkTargetsChanged, markMissingLinks, missingLinks,
  renderedFileLinks } from "../src/markdown/missing_links";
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
