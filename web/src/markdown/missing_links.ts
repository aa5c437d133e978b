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
import type { Tree } from "@lezer/common";
import { DocumentContext, type MissingLink } from "../view/document_context";
import { MovingTimer } from "../view/moving_timer";
import { DeferredKeys } from "./deferred_keys";
import { linkTarget } from "./link_target";
import { changedBlocks, replacedIn, sameRanges, type Extent } from "./syntax_blocks";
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

/**
 * The Markdown links in view whose target is a file (not an address, an anchor or a wiki name); only those
 * that meet one of `within` when it is given.
 */
function fileLinksInView(view: EditorView, within: readonly Extent[] | null = null): FileLink[] {
  const links: FileLink[] = [];
  const tree = syntaxTree(view.state);
  const ranges = within === null ? view.visibleRanges :
    view.visibleRanges.flatMap((range) =>
      within.filter((s) => s.from <= range.to && s.to >= range.from)
        .map((s) => ({ from: Math.max(s.from, range.from), to: Math.min(s.to, range.to) }))
    );
  for (const { from, to } of ranges) {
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
  /** The tree and the visible ranges the marks were drawn from. */
  private tree: Tree;
  private ranges: readonly Extent[];
  /** Keys typed inside one line wait for the frame to paint; until then the marks are mapped. */
  private readonly deferred = new DeferredKeys<DecorationSet>();
  /** What the shell last said of each target: its reason when the file is missing, else null. */
  private readonly answers = new Map<string, { reason: string | null; at: number }>();
  private readonly timer = new MovingTimer(() => this.ask());
  private asking = false;
  /** Told of a change while a question was in flight, whose answer may be older than the change. */
  private askAgain = false;
  private destroyed = false;

  constructor(private readonly view: EditorView) {
    this.tree = syntaxTree(view.state);
    this.ranges = view.visibleRanges;
    this.schedule();
  }

  update(key: ViewUpdate): void {
    let told = false;
    for (const tr of key.transactions) {
      for (const effect of tr.effects) {
        if (!effect.is(linkTargetsChanged)) continue;
        for (const target of effect.value) this.answers.delete(target);
        for (const drawing of this.drawings()) drawing.changed(effect.value);
        told = true;
      }
    }
    if (told) this.soon();
    if (key.docChanged || key.viewportChanged || key.focusChanged) this.schedule();
    if (this.deferred.keepsWaiting(key)) return;
    if (this.deferred.canWait(key, this.ranges)) {
      this.deferred.note(key, this.decorations);
      this.decorations = this.decorations.map(key.changes);
      return;
    }
    const [update, held] = this.deferred.take(key, this.decorations);
    this.decorations = held;
    const answers = update.transactions.some((tr) => tr.effects.some(isAnswer));
    if (update.docChanged || update.viewportChanged || answers) {
      // While the view stays on the same text, a change draws again only the blocks it changed.
      this.decorations = !answers && sameRanges(this.ranges, update.view.visibleRanges, update)
        ? this.redraw(update)
        : this.draw();
    }
    this.tree = syntaxTree(update.state);
    this.ranges = update.view.visibleRanges;
    if (answers) {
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
    this.timer.cancel();
  }

  private schedule(): void {
    this.timer.set(LOOK_DELAY_MS);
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
    return Decoration.set(this.marks(fileLinksInView(this.view)), true);
  }

  /** The marks mapped through the update, those of the blocks it changed drawn again. */
  private redraw(update: ViewUpdate): DecorationSet {
    const { stretches } = changedBlocks(update, this.tree, this.ranges, syntaxTree(update.state), []);
    const mapped = this.decorations.map(update.changes);
    if (stretches.length === 0) return mapped;
    // A link that meets two stretches is found in both.
    const seen = new Set<number>();
    const links = fileLinksInView(this.view, stretches).filter((link) => !seen.has(link.from) && seen.add(link.from));
    return replacedIn(mapped, stretches, this.marks(links));
  }

  private marks(links: readonly FileLink[]): Range<Decoration>[] {
    const marks: Range<Decoration>[] = [];
    for (const link of links) {
      const reason = this.answers.get(link.target)?.reason;
      if (reason) {
        marks.push(Decoration.mark({ class: "cm-link-missing", attributes: { title: reason } }).range(link.from,
          link.to));
      }
    }
    return marks;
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
