/**
 * The preview of text in view that the background parse has not reached yet. After a jump far into a long
 * note the syntax tree ends megabytes before the view, and the text there stayed plain Markdown for
 * seconds. The text is cut into sections that no block reaches across, so the sections around the view
 * parsed on their own read as they read in the whole text: their preview is shown until the tree gets
 * there, a block at a time as it grows over them, and then it is all the tree's own again.
 */
import { language, syntaxTree } from "@codemirror/language";
import { Facet, StateEffect, StateField, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { Tree } from "@lezer/common";
import { mappedSectionStart, sectionsAround } from "./count_sections";
import { ChunkedMarkdownParser } from "./markdown_chunks";

/** Builds the block and the inline decorations of the preview from a tree, for [from, to]. */
export type PreviewBuild = (state: EditorState, tree: Tree, from: number, to: number) => [DecorationSet, DecorationSet];

/** How far past the view's two ends the parsed sections reach, so that a short scroll needs no new parse. */
const MARGIN = 4096;
/**
 * The longest run of sections parsed at once. Their parse is one step that cannot yield, and a single block
 * (a table of thousands of rows) can be a section of megabytes, which held the page for seconds: past this the
 * text waits for the background parse, which goes in short steps, as it does with no stand-in at all.
 */
export const MOST_SECTION_TEXT = 256 * 1024;

interface StandIn {
  from: number;
  to: number;
  tree: Tree;
  blocks: DecorationSet;
  inline: DecorationSet;
}

/** Asks for the sections around [from, to] to be parsed and shown. */
const showSections = StateEffect.define<readonly [number, number]>();

/**
 * A tree of the whole text's top node holding the parse of [from, to) alone, at its place. The text there
 * starts a section, so the parser sees it as it would the start of a text.
 */
function sectionTree(state: EditorState, from: number, to: number): Tree | null {
  const parser = state.facet(language)?.parser;
  if (!(parser instanceof ChunkedMarkdownParser)) return null;
  const own = parser.parseSection(state.doc.sliceString(from, to), from);
  return new Tree(own.type, own.children, own.positions.map((at) => at + from), state.doc.length);
}

/** What the tree has parsed: the stand-in holds nothing before it. */
function parsedTo(state: EditorState): number {
  return syntaxTree(state).length;
}

function built(state: EditorState, build: PreviewBuild, from: number, to: number, tree: Tree): StandIn {
  const shownFrom = Math.max(from, parsedTo(state));
  const [blocks, inline] = build(state, tree, shownFrom, to);
  return { from, to, tree, blocks: past(blocks, shownFrom), inline: past(inline, shownFrom) };
}

/** The decorations that start at `from` or later: before it the tree's own preview shows. */
function past(set: DecorationSet, from: number): DecorationSet {
  return set.update({ filter: (at) => at >= from, filterTo: from });
}

/** The preview's own builders, which the stand-in uses as they are. */
const previewBuild = Facet.define<PreviewBuild, PreviewBuild | null>({ combine: (values) => values[0] ?? null });

const standIn = StateField.define<StandIn | null>({
  create: () => null,
  update(value, tr) {
    const build = tr.state.facet(previewBuild);
    if (!build) return null;
    const asked = tr.effects.filter((e) => e.is(showSections)).pop();
    if (asked) {
      const parsed = parsedTo(tr.state);
      const from = Math.max(asked.value[0], parsed);
      // From the sections shown before, not from the text's start: after every key while the parse is
      // behind, the scan would otherwise walk megabytes of text before the view.
      const known = mappedSectionStart(tr.startState.field(knownStart, false) ?? 0, tr.changes);
      const span = sectionsAround(tr.state.doc, from, asked.value[1], known <= from ? known : 0);
      if (span.to <= parsed || span.to - span.from > MOST_SECTION_TEXT) return null;
      const tree = sectionTree(tr.state, span.from, span.to);
      return tree ? built(tr.state, build, span.from, span.to, tree) : null;
    }
    // An edit would have to be parsed again: the view asks anew for what it then shows.
    if (!value || tr.docChanged) return null;
    if (parsedTo(tr.state) >= value.to) return null;
    // What the cursor touches shows as source here as in the tree's preview. The focus and the fold
    // toggles come as effects; a tree that grew comes as one too.
    if (tr.selection || tr.effects.length > 0) return built(tr.state, build, value.from, value.to, value.tree);
    return value;
  },
  provide: (field) => [
    EditorView.decorations.from(field, (value) => value?.blocks ?? Decoration.none),
    EditorView.decorations.from(field, (value) => value?.inline ?? Decoration.none),
  ],
});

/** A place where a section starts: where the stand-in's sections began, moved with the edits since. */
const knownStart = StateField.define<number>({
  create: () => 0,
  update: (start, tr) => tr.state.field(standIn, false)?.from ?? mappedSectionStart(start, tr.changes),
});

/** The parse of the sections the stand-in shows, and where they lie; null while it shows nothing. */
export function sectionParse(state: EditorState): { from: number; to: number; tree: Tree } | null {
  return state.field(standIn, false) ?? null;
}

/** Asks for the sections in view once the view shows text past the tree that the stand-in does not hold. */
function asker(): Extension {
  return ViewPlugin.fromClass(
    class {
      private queued = false;
      /** What was asked for and not taken (too long to parse at once), until the text changes. */
      private declined: readonly [number, number] | null = null;

      constructor(private readonly view: EditorView) {
        this.check();
      }

      update(update: ViewUpdate): void {
        if (update.docChanged) this.declined = null;
        if (update.docChanged || update.viewportChanged || update.transactions.length > 0) this.check();
      }

      private check(): void {
        if (this.queued || !this.wanted()) return;
        this.queued = true;
        // Before the frame is painted, but not inside the update that found the need.
        queueMicrotask(() => {
          this.queued = false;
          const wanted = this.wanted();
          if (!wanted) return;
          this.view.dispatch({ effects: showSections.of(wanted) });
          // Asked again at once, the same sections would be declined again, without end.
          if (!this.view.state.field(standIn, false)) this.declined = wanted;
        });
      }

      private wanted(): readonly [number, number] | null {
        const { state, visibleRanges } = this.view;
        const first = visibleRanges[0];
        const last = visibleRanges[visibleRanges.length - 1];
        if (!first || !last) return null;
        const parsed = parsedTo(state);
        if (parsed >= last.to) return null;
        const from = Math.max(first.from, parsed);
        const held = state.field(standIn, false) ?? null;
        if (held && held.from <= from && held.to >= last.to) return null;
        const declined = this.declined;
        if (declined && declined[0] <= from && declined[1] >= last.to) return null;
        return [Math.max(0, from - MARGIN), Math.min(state.doc.length, last.to + MARGIN)];
      }
    },
  );
}

/** The preview of text in view that the parse has not reached, built with the preview's own builders. */
export function sectionPreview(build: PreviewBuild): Extension {
  return [previewBuild.of(build), standIn, knownStart, asker()];
}
