/**
 * Typesets the math and whitelists the HTML blocks just outside the view while the page is idle, so that
 * scrolling or paging onto them copies ready nodes instead of running KaTeX and the HTML parser inside the
 * frame the user waits for. The work starts after the frame that moved the view has been painted and goes
 * in short slices, each followed by a pause for input.
 */
import { syntaxTree } from "@codemirror/language";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import type { SyntaxNodeRef } from "@lezer/common";
import { DocumentContext, renderHtmlFacet } from "../view/document_context";
import { frameOwed } from "../view/input_frame";
import { blockMathTex, inlineMathTex, typesetAhead } from "./math";
import { sanitizedHtml } from "./preview_widgets";

/** How far before and after the view, in characters: a few pages either way. */
const AROUND = 20_000;
/** How far the view may move before the work is planned again: typing moves it by a few characters. */
const REPLAN = 2_000;
/** How long one slice may work. */
const SLICE_MS = 4;
/** Blocks that hold no math or HTML of their own. */
const SKIPPED = new Set(["FencedCode", "CodeBlock", "Frontmatter", "Table", "CommentBlock"]);

/** What is to be prepared in a range of the text: formulas and HTML blocks, in document order. */
type Job = { kind: "math"; tex: string; display: boolean } | { kind: "html"; html: string };

export function jobsAround(view: EditorView, from: number, to: number): Job[] {
  const { state } = view;
  const jobs: Job[] = [];
  const html = state.facet(renderHtmlFacet);
  syntaxTree(state).iterate({
    from,
    to,
    enter: (node: SyntaxNodeRef) => {
      if (SKIPPED.has(node.name)) return false;
      if (node.name === "InlineMath")
        jobs.push({ kind: "math", ...inlineMathTex(state.doc.sliceString(node.from, node.to)) });
      else if (node.name === "MathBlock")
        jobs.push({ kind: "math", tex: blockMathTex(state.doc.sliceString(node.from, node.to)), display: true });
      else if (node.name === "HTMLBlock" && html)
        jobs.push({ kind: "html", html: state.doc.sliceString(node.from, node.to) });
      else return true;
      return false;
    },
  });
  return jobs;
}

class TypesetAhead {
  private frame: number | null = null;
  /** The frame a slice waits for when input came before it. */
  private resumeFrame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private jobs: Job[] = [];
  /** Where the view stood when the work was last planned, mapped through the edits since. */
  private planned: { from: number; to: number } | null = null;

  constructor(private readonly view: EditorView) {
    this.schedule();
  }

  update(update: ViewUpdate): void {
    if (this.planned && update.docChanged) {
      this.planned = { from: update.changes.mapPos(this.planned.from), to: update.changes.mapPos(this.planned.to) };
    }
    const { from, to } = update.view.viewport;
    const moved = !this.planned || Math.abs(from - this.planned.from) > REPLAN ||
      Math.abs(to - this.planned.to) > REPLAN;
    if (!moved || !(update.viewportChanged || update.docChanged)) return;
    // A slice already due would run before this update's frame is painted: the new plan starts after it.
    this.cancelSlice();
    this.schedule();
  }

  destroy(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.cancelSlice();
    this.frame = null;
  }

  private cancelSlice(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.resumeFrame !== null) cancelAnimationFrame(this.resumeFrame);
    this.timer = this.resumeFrame = null;
  }

  /** Plans the work afresh from the next frame on, once that frame is painted. */
  private schedule(): void {
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      const { from, to } = this.view.viewport;
      this.planned = { from, to };
      const length = this.view.state.doc.length;
      // After the view first: paging down is the common way on.
      this.jobs = [
        ...jobsAround(this.view, to, Math.min(length, to + AROUND)),
        ...jobsAround(this.view, Math.max(0, from - AROUND), from).reverse(),
      ];
      if (this.timer === null && this.resumeFrame === null) this.timer = setTimeout(() => this.slice(), 0);
    });
  }

  private slice(): void {
    this.timer = null;
    // A key's frame goes first: a slice here would hold it up. A timer set from that frame runs once painted.
    if (frameOwed()) {
      this.resumeFrame = requestAnimationFrame(() => {
        this.resumeFrame = null;
        this.timer = setTimeout(() => this.slice(), 0);
      });
      return;
    }
    const folder = this.view.state.facet(DocumentContext).dir();
    const end = performance.now() + SLICE_MS;
    while (this.jobs.length > 0 && performance.now() < end) {
      const job = this.jobs.shift()!;
      if (job.kind === "math") typesetAhead(job.tex, job.display);
      else sanitizedHtml(job.html, folder);
    }
    if (this.jobs.length > 0) this.timer = setTimeout(() => this.slice(), 0);
  }
}

export const typesetAheadPlugin = ViewPlugin.fromClass(TypesetAhead);
