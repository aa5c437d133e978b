/**
 * Syntax highlighting of what the view shows. It styles the visible ranges as the editor's own highlighter
 * does, but hands the styling walk a tree of only the top-level nodes that overlap them: that walk goes
 * through a node's children one by one from the first, which in the middle of a long document means tens of
 * thousands of blocks before the first visible one, at every keystroke.
 */
import { Prec, RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { syntaxTree, type HighlightStyle } from "@codemirror/language";
import { highlightTree } from "@lezer/highlight";
import type { Tree } from "@lezer/common";
import { treeAround } from "./syntax_blocks";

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
  private readonly marks = new Map<string, Decoration>();

  constructor(
    view: EditorView,
    private readonly style: HighlightStyle,
  ) {
    this.tree = syntaxTree(view.state);
    this.decorations = this.build(view);
    this.decoratedTo = view.viewport.to;
  }

  update(update: ViewUpdate): void {
    const tree = syntaxTree(update.state);
    const { viewport } = update.view;
    const decoratedTo = update.changes.mapPos(this.decoratedTo, 1);
    if (tree.length < viewport.to && tree.type === this.tree.type && decoratedTo >= viewport.to) {
      // The parse has not reached the end of the view yet: keep the old styles rather than drop them.
      this.decorations = this.decorations.map(update.changes);
      this.decoratedTo = decoratedTo;
    } else if (tree !== this.tree || update.viewportChanged) {
      this.tree = tree;
      this.decorations = this.build(update.view);
      this.decoratedTo = viewport.to;
    }
  }

  private build(view: EditorView): DecorationSet {
    const builder = new RangeSetBuilder<Decoration>();
    if (!this.tree.length) return builder.finish();
    for (const { from, to } of view.visibleRanges) {
      highlightTree(treeAround(this.tree, from, to), this.style, (start, end, cls) => builder.add(start, end, this.mark(cls)), from, to);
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
