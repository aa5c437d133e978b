/**
 * Syntax highlighting of what the view shows. It styles the visible ranges as the editor's own highlighter
 * does, but hands the styling walk a tree of only the top-level nodes that overlap them: that walk goes
 * through a node's children one by one from the first, which in the middle of a long document means tens of
 * thousands of blocks before the first visible one, at every keystroke. While the view stays on the same
 * text, only the blocks an update changed are styled again.
 */
import { Prec, RangeSetBuilder, type Extension, type Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { syntaxTree, type HighlightStyle } from "@codemirror/language";
import { highlightTree } from "@lezer/highlight";
import { NodeProp, Tree } from "@lezer/common";
import { blocksWithin, changedBlocks, overlappingBlocks, replacedIn, sameRanges, treeAround, type Block,
  type Extent } from "./syntax_blocks";
import { sectionParse } from "./section_preview";
import { DeferredKeys } from "./deferred_keys";

export function viewHighlighting(style: HighlightStyle): Extension {
  const plugin = ViewPlugin.define((view) => new ViewHighlighter(view, style), {
    decorations: (value) => value.decorations,
  });
  // Above other decorations, as the editor's own highlighter is, so that marks nest the same way.
  return [Prec.high(plugin), style.module ? EditorView.styleModule.of(style.module) : []];
}

class ViewHighlighter {
  decorations: DecorationSet;
  private tree: Tree;
  private decoratedTo: number;
  /** The visible ranges the styles were built for, and whether the tree reached their end. */
  private ranges: readonly Extent[];
  private complete: boolean;
  private readonly marks = new Map<string, Decoration>();
  /** The live preview's parse of the sections in view past the tree, which the text there is styled from. */
  private sections: ReturnType<typeof sectionParse>;
  /**
   * The code blocks in view, with the parse of their own language they were styled from. That parse is joined
   * to the very node the block already is, and replaced there as it goes on, so the node alone does not show
   * that the block must be styled again.
   */
  private nested: Nested[] = [];

  constructor(
    view: EditorView,
    private readonly style: HighlightStyle,
  ) {
    this.tree = syntaxTree(view.state);
    this.sections = sectionParse(view.state);
    this.decorations = this.build(view);
    this.decoratedTo = view.viewport.to;
    this.ranges = view.visibleRanges;
    this.complete = this.tree.length >= view.viewport.to;
  }

  /** Keys typed inside one line wait for the frame to paint; until then the styles are mapped. */
  private readonly deferred = new DeferredKeys<DecorationSet>();

  update(key: ViewUpdate): void {
    if (this.deferred.canWait(key, this.ranges) && sectionParse(key.state) === this.sections) {
      this.deferred.note(key, this.decorations);
      this.decorations = this.decorations.map(key.changes);
      return;
    }
    const [update, held] = this.deferred.take(key, this.decorations);
    this.decorations = held;
    const tree = syntaxTree(update.state);
    const { viewport } = update.view;
    const decoratedTo = update.changes.mapPos(this.decoratedTo, 1);
    const sections = sectionParse(update.state);
    if (sections !== this.sections) {
      this.sections = sections;
      this.tree = tree;
      this.decorations = this.build(update.view, tree);
      this.decoratedTo = viewport.to;
      this.ranges = update.view.visibleRanges;
      // Styles from a parse of sections do not match the tree: the next ones are built whole.
      this.complete = false;
    } else if (tree.length < viewport.to && tree.type === this.tree.type && decoratedTo >= viewport.to) {
      // The parse has not reached the end of the view yet: keep the old styles rather than drop them.
      this.decorations = this.decorations.map(update.changes);
      this.decoratedTo = decoratedTo;
      // Styles kept that way no longer match a tree: the next ones are built whole.
      this.complete = false;
    } else if (tree !== this.tree || update.viewportChanged) {
      const partly = this.complete && tree.length >= viewport.to && tree.type === this.tree.type &&
        sameRanges(this.ranges, update.view.visibleRanges, update);
      this.decorations = partly ? this.restyle(update, tree) : this.build(update.view, tree);
      this.tree = tree;
      this.decoratedTo = viewport.to;
      this.ranges = update.view.visibleRanges;
      this.complete = tree.length >= viewport.to;
    }
  }

  /** The old styles mapped, with the blocks the update changed styled again. */
  private restyle(update: ViewUpdate, tree: Tree): DecorationSet {
    const nested = this.nested.map((block) => ({ ...block, from: update.changes.mapPos(block.from, 1) }));
    // A nested parse that goes on later gives its block a new node (or a new parse on the same node), however
    // far the block lies from the change.
    const reparsed = nested.filter((block) => {
      const now = overlappingBlocks(tree, block.from, block.from + 1, 0, [], 1)[0];
      return now?.node !== block.node || nestedParse(block.node) !== block.parse;
    }).map(({ node, from }) => ({ from, to: from + node.length }));
    const { blocks, stretches } = changedBlocks(update, this.tree, this.ranges, tree, reparsed);
    const mapped = this.decorations.map(update.changes);
    this.nested = nested.filter(({ node, from }) =>
      !stretches.some((stretch) => from <= stretch.to && from + node.length >= stretch.from)
    );
    for (const block of blocks) if (holdsNested(block.node)) this.nested.push(nestedAt(block));
    if (stretches.length === 0) return mapped;
    const add: Range<Decoration>[] = [];
    for (const { from, to } of update.view.visibleRanges) {
      for (const block of blocksWithin(blocks, from, to)) {
        const start = Math.max(from, block.from);
        const end = Math.min(to, block.from + block.node.length);
        highlightTree(treeAround(tree, start, end), this.style,
          (a, b, cls) => void add.push(this.mark(cls).range(a, b)), start, end);
      }
    }
    return replacedIn(mapped, stretches, add);
  }

  private build(view: EditorView, tree = this.tree): DecorationSet {
    const builder = new RangeSetBuilder<Decoration>();
    this.nested = [];
    if (!tree.length) return builder.finish();
    for (const { from, to } of view.visibleRanges) {
      for (const block of overlappingBlocks(tree, from, to))
        if (holdsNested(block.node)) this.nested.push(nestedAt(block));
    }
    const add = (start: number, end: number, cls: string): void => builder.add(start, end, this.mark(cls));
    const sections = this.sections;
    for (const { from, to } of view.visibleRanges) {
      highlightTree(treeAround(tree, from, to), this.style, add, from, to);
      // Past the tree, the sections the live preview parsed on their own.
      const start = Math.max(from, tree.length, sections?.from ?? to);
      const end = Math.min(to, sections?.to ?? 0);
      if (sections && start < end) highlightTree(treeAround(sections.tree, start, end), this.style, add, start, end);
    }
    return builder.finish();
  }

  private mark(cls: string): Decoration {
    let mark = this.marks.get(cls);
    if (!mark) {
      mark = Decoration.mark({ class: cls });
      this.marks.set(cls, mark);
    }
    return mark;
  }
}

type Nested = { node: Tree; from: number; parse: unknown };

/** The blocks whose text another language may parse. */
const NESTED_BLOCKS = new Set(["FencedCode", "HTMLBlock"]);

function holdsNested(node: Block["node"]): node is Tree {
  return node instanceof Tree && NESTED_BLOCKS.has(node.type.name);
}

/** The other language's parse joined to the block (or to its text, one level down), if any yet. */
function nestedParse(node: Tree): unknown {
  const own = node.prop(NodeProp.mounted);
  if (own) return own;
  for (const child of node.children) {
    const mounted = child instanceof Tree ? child.prop(NodeProp.mounted) : undefined;
    if (mounted) return mounted;
  }
  return undefined;
}

function nestedAt(block: Block): Nested {
  const node = block.node as Tree;
  return { node, from: block.from, parse: nestedParse(node) };
}
