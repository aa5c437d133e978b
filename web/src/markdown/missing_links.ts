/**
 * Links to files that do not exist are drawn as missing: the shell is asked which of the file links in view
 * name no file (the page cannot look at the disk itself), and those links get a warning's colour and the
 * reason as their tooltip. The shell watches the files it was asked about and says when one of them appears or
 * goes (`linkTargetsChanged`): those links are asked again at once, so a mark follows the disk while the note
 * stands still. Other answers are kept a few seconds and asked again when the note changes, scrolls or takes
 * the focus (a link past the shell's watches, a link whose note moved). Links drawn outside the note's text
 * (a table's rendered cells) take part through `drawnLinks`: asked about with the note's own and marked from
 * the same answers.
 */
import { syntaxTree } from "@codemirror/language";
import { type Range, StateEffect } from "@codemirror/state";
import { Decoration, type DecorationSet, type EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { DocumentContext, type MissingLink } from "../view/document_context";
import { linkTarget } from "./link_target";
import "./missing_links.css";

/** How long an answer stands before a change of the view asks again. */
const ANSWER_KEPT_MS = 5000;
/** How long the view is left alone after a change before the links in view are looked at. */
const LOOK_DELAY_MS = 300;
/** The most links one question names; the shell takes no more. */
const ASKED_AT_ONCE = 500;

const answered = StateEffect.define<null>();
/** The shell saw the files of these link targets (as written) appear or go. */
export const linkTargetsChanged = StateEffect.define<readonly string[]>();

/** Links that something drawn in the note (a table's grid) shows itself, outside the note's decorations. */
export interface DrawnLinks {
  /** The file link targets it shows now, as written. */
  targets(): string[];
  /** The answers changed: its links are marked again (see markMissingLinks). */
  redraw(): void;
  /** The shell saw the files of these targets appear or go. */
  changed(targets: readonly string[]): void;
}

const drawings = new WeakMap<EditorView, Set<DrawnLinks>>();

/** Lets the note's missing links cover links drawn by `drawing`; returns the function that stops it. */
export function drawnLinks(view: EditorView, drawing: DrawnLinks): () => void {
  let set = drawings.get(view);
  if (!set) drawings.set(view, set = new Set());
  set.add(drawing);
  return () => set.delete(drawing);
}

interface FileLink {
  from: number;
  to: number;
  kind: string;
  target: string;
}

/** The Markdown links in view whose target is a file (not an address, an anchor or a wiki name). */
function fileLinksInView(view: EditorView): FileLink[] {
  const links: FileLink[] = [];
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter: (node) => {
        if (node.name !== "Link") return;
        const url = node.node.getChild("URL");
        if (!url) return false;
        const target = linkTarget(view.state.doc.sliceString(url.from, url.to));
        // The target as a press on the link hands it to the shell.
        if (target.kind === "file" && target.target !== "") links.push({ from: node.from, to: node.to, ...target });
        return false;
      },
    });
  }
  return links;
}

class MissingLinks {
  decorations: DecorationSet = Decoration.none;
  /** What the shell last said of each target: its reason when the file is missing, else null. */
  private readonly answers = new Map<string, { reason: string | null; at: number }>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private asking = false;
  /** Told of a change while a question was in flight, whose answer may be older than the change. */
  private askAgain = false;
  private destroyed = false;

  constructor(private readonly view: EditorView) {
    this.schedule();
  }

  update(update: ViewUpdate): void {
    let told = false;
    for (const tr of update.transactions) {
      for (const effect of tr.effects) {
        if (!effect.is(linkTargetsChanged)) continue;
        for (const target of effect.value) this.answers.delete(target);
        for (const drawing of this.drawings()) drawing.changed(effect.value);
        told = true;
      }
    }
    if (told) this.soon();
    if (update.docChanged || update.viewportChanged || update.focusChanged) this.schedule();
    if (update.docChanged || update.viewportChanged || update.transactions.some((tr) => tr.effects.some(isAnswer))) {
      this.decorations = this.draw();
    }
    if (update.transactions.some((tr) => tr.effects.some(isAnswer))) {
      for (const drawing of this.drawings()) drawing.redraw();
    }
  }

  /** Looks at the links in view once the view has been left alone a moment. */
  look(): void {
    this.schedule();
  }

  /** The shell's reason when the file of this target is missing, else null. */
  reasonOf(target: string): string | null {
    return this.answers.get(target)?.reason ?? null;
  }

  private drawings(): DrawnLinks[] {
    return [...(drawings.get(this.view) ?? [])];
  }

  destroy(): void {
    this.destroyed = true;
    if (this.timer !== null) clearTimeout(this.timer);
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.ask();
    }, LOOK_DELAY_MS);
  }

  /** Asks as soon as a question in flight is answered. */
  private soon(): void {
    if (this.asking) this.askAgain = true;
    else this.schedule();
  }

  private ask(): void {
    if (this.destroyed || this.asking) return;
    const now = Date.now();
    const targets = fileLinksInView(this.view).map((link) => link.target);
    for (const drawing of this.drawings()) targets.push(...drawing.targets().filter((target) => target !== ""));
    const wanted = [...new Set(targets)]
      .filter((target) => (now - (this.answers.get(target)?.at ?? -Infinity)) > ANSWER_KEPT_MS)
      .slice(0, ASKED_AT_ONCE);
    if (wanted.length === 0) return;
    const context = this.view.state.facet(DocumentContext);
    this.asking = true;
    context.missingLinks(wanted).then(
      (missing) => this.take(wanted, missing),
      (error: unknown) => {
        this.asking = false;
        this.askAgain = false;
        console.warn("[mirelpad] linkTargets failed", error);
      },
    );
  }

  private take(asked: string[], missing: MissingLink[]): void {
    this.asking = false;
    if (this.destroyed) return;
    if (this.askAgain) {
      this.askAgain = false;
      this.schedule();
      return;
    }
    const at = Date.now();
    const reasons = new Map(missing.map((link) => [link.target, link.reason]));
    for (const target of asked) this.answers.set(target, { reason: reasons.get(target) ?? null, at });
    this.view.dispatch({ effects: answered.of(null) });
  }

  private draw(): DecorationSet {
    const marks: Range<Decoration>[] = [];
    for (const link of fileLinksInView(this.view)) {
      const reason = this.answers.get(link.target)?.reason;
      if (reason) {
        marks.push(Decoration.mark({ class: "cm-link-missing", attributes: { title: reason } }).range(link.from,
          link.to));
      }
    }
    return Decoration.set(marks, true);
  }
}

function isAnswer(effect: StateEffect<unknown>): boolean {
  return effect.is(answered);
}

export const missingLinks = ViewPlugin.fromClass(MissingLinks, { decorations: (plugin) => plugin.decorations });

/** The rendered file links under `root`, leaving out those inside `skip` (an open editor draws its own). */
export function renderedFileLinks(root: ParentNode, skip: Node | null = null): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('[data-link-kind="file"]')].filter((link) => !skip?.contains(link));
}

/** Something drawn in the note shows other links now (a long table's rows in view changed). */
export function lookAtDrawnLinks(view: EditorView): void {
  view.plugin(missingLinks)?.look();
}

/** Marks the rendered file links under `root` that the note's answers say are missing, and unmarks the rest. */
export function markMissingLinks(view: EditorView, root: ParentNode, skip: Node | null = null): void {
  const plugin = view.plugin(missingLinks);
  for (const link of renderedFileLinks(root, skip)) {
    const target = link.dataset.linkTarget ?? "";
    const reason = plugin?.reasonOf(target) ?? null;
    link.classList.toggle("cm-link-missing", reason !== null);
    link.title = reason ?? target;
  }
}
