/**
 * The live preview of Markdown: markup is hidden or replaced by widgets wherever the selection does not
 * touch it, so the user edits plain Markdown but reads it rendered. Inline decorations (`LivePreview`) are
 * built for the visible ranges only; block widgets (`BlockPreview`) for the whole parsed text, rebuilt only
 * around what a change or the selection touched, and far from the cursor after the frame (`farBlocks`).
 */
import { syntaxTree } from "@codemirror/language";
import "./live_preview.css";
import {
  EditorState,
  Facet,
  Prec,
  StateEffect,
  StateField,
  type Extension,
  type Range,
  type Transaction,
} from "@codemirror/state";
import {
  Decoration,
  EditorView,
  ViewPlugin,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import type { SyntaxNode, Tree } from "@lezer/common";
import { DocumentContext, renderHtmlFacet } from "../document/document_context";
import { tableSourceRange } from "../table/table_state";
import { calloutLine, isFolded, resolveCallout } from "./callouts";
import { hasOtherTags, isImageFile, markdown_to_html } from "./html_render";
import { link_target, local_file_url } from "./link_target";
import { wikiInner, wikiTarget } from "./markdown_extensions";
import { blockMathTex, inlineMathTex } from "./math";
import { blockTree, changedBlocks, overlappingBlocks, replacedIn, sameRanges, type Extent } from "./syntax_blocks";
import { typesetAheadPlugin } from "./typeset_ahead";
import { buildBlocks, farBlocks, joined, mappedStretches, shared, without, type Stretches } from "./far_blocks";
import { previewPaging } from "./preview_paging";
import { linkHandler } from "./link_follow";
import { selectionLayer } from "./selection_layer";
import { sectionPreview } from "./section_preview";
import {
  acceptedHtml,
  BulletWidget,
  CalloutHeadWidget,
  CheckboxWidget,
  CodeLabelWidget,
  FoldToggleWidget,
  HiddenBlockWidget,
  HtmlWidget,
  ImageWidget,
  InlineMathWidget,
  LineBreakWidget,
  LinkWidget,
  MathBlockWidget,
  PropertiesWidget,
  toggleFold,
} from "./preview_widgets";

/** What the preview needs of its document: its folder and whether HTML renders. */
interface PreviewContext {
  folder: () => string | null;
  renderHtml: boolean;
}

function previewContextOf(state: EditorState): PreviewContext {
  return { folder: state.facet(DocumentContext).dir, renderHtml: state.facet(renderHtmlFacet) };
}

/** Rebuilds every decoration (after a change the preview cannot see, such as the document's folder). */
export const rebuildPreview = StateEffect.define<null>();

/** Sets the focus flag; the view sends it on every focus change. */
export const previewFocusEffect = StateEffect.define<boolean>();
const setFocus = previewFocusEffect;

/** Whether the editor has the focus: without it nothing is revealed. */
export const previewFocus = StateField.define<boolean>({
  create: () => false,
  update: (value, tr) => tr.effects.reduce((v, e) => (e.is(setFocus) ? e.value : v), value),
});

/** The first-line positions of callouts whose fold the user toggled. */
export const foldToggles = StateField.define<readonly number[]>({
  create: () => [],
  update(points, tr) {
    // The same array when nothing moved: a new one would count as a toggle and rebuild every widget.
    let next = tr.docChanged && points.length > 0 ? points.map((p) => tr.changes.mapPos(p)) : points;
    for (const effect of tr.effects) {
      if (!effect.is(toggleFold)) continue;
      next = next.includes(effect.value) ? next.filter((p) => p !== effect.value) : [...next, effect.value];
    }
    return next;
  },
});

/**
 * Where a table widget of the table grid plugs in; until then pipe tables show as source. `prefix` is what
 * stands before the table on its first line (a quote's markers, a list item's blanks).
 */
export interface TableWidgetFactory {
  (text: string, folder: string | null, index: number, renderHtml: boolean, prefix: string): Decoration | null;
}
export const tableWidget = Facet.define<TableWidgetFactory, TableWidgetFactory | null>({ combine: (values) => values[0] ?? null });


// ---- The reveal rule ----

/** Sets (or, with null, ends) the ranges the reveal rule goes by in place of the selection. */
export const holdRevealEffect = StateEffect.define<readonly Extent[] | null>();

/**
 * While the mouse clicks, the reveal rule goes by the selection from before the first press: markup that
 * showed or hid between the two presses of a double click would move the line under the pointer, and the
 * second press would take the word that moved there. Typing ends the hold.
 */
export const revealHold = StateField.define<readonly Extent[] | null>({
  create: () => null,
  update(held, tr) {
    for (const effect of tr.effects) if (effect.is(holdRevealEffect)) return effect.value;
    return tr.docChanged ? null : held;
  },
});

function revealedRanges(state: EditorState): readonly Extent[] {
  return state.field(revealHold, false) ?? state.selection.ranges;
}

function touched(state: EditorState, from: number, to: number): boolean {
  if (!state.field(previewFocus, false)) return false;
  return revealedRanges(state).some((range) => range.from <= to && range.to >= from);
}

function lineTouched(state: EditorState, pos: number): boolean {
  const line = state.doc.lineAt(pos);
  return touched(state, line.from, line.to);
}

// ---- Inline decorations ----

const hide = Decoration.replace({});
/** One decoration per class: the view compares decorations, and the same object compares at once. */
function cached(make: (cls: string) => Decoration): (cls: string) => Decoration {
  const made = new Map<string, Decoration>();
  return (cls) => {
    let deco = made.get(cls);
    if (!deco) made.set(cls, (deco = make(cls)));
    return deco;
  };
}
const lineClass = cached((cls) => Decoration.line({ class: cls }));
const markClass = cached((cls) => Decoration.mark({ class: cls }));

const NOT_ENTERED = new Set(["Table", "MathBlock", "Frontmatter", "HTMLBlock", "CommentBlock"]);
const INLINE_MARKS: Record<string, string> = {
  Emphasis: "EmphasisMark",
  StrongEmphasis: "EmphasisMark",
  Strikethrough: "StrikethroughMark",
  Highlight: "HighlightMark",
  InlineCode: "CodeMark",
};
const ON_BACKGROUND = new Set(["FencedCode", "CodeBlock", "InlineCode", "Highlight"]);
const selectedMark = Decoration.mark({ class: "mp-selected-on-bg" });
const IMAGE_SIZE = /\|\s*(\d+)(?:\s*x\s*(\d+))?\s*$/;
const LINE_BREAK_TAG = /^<br(\s[^>]*)?\s*\/?>$/i;

class InlineBuilder {
  readonly out: Range<Decoration>[] = [];
  private readonly listDigits = new Map<number, number>();

  constructor(
    private readonly state: EditorState,
    private readonly context: PreviewContext,
  ) {}

  text(from: number, to: number): string {
    return this.state.doc.sliceString(from, to);
  }

  add(from: number, to: number, deco: Decoration): void {
    if (from > to || (from === to && !deco.spec.widget)) return;
    // The editor refuses a plugin's whole set when one of them replaces a line break (inline math, an
    // image's text or a link's target may go on to the next line): such markup stays as it is written.
    if (from < to && (deco === hide || deco.spec.widget) && this.crossesLine(from, to)) return;
    this.out.push(deco.range(from, to));
  }

  crossesLine(from: number, to: number): boolean {
    return this.state.doc.lineAt(from).to < to;
  }

  line(pos: number, cls: string, attributes?: Record<string, string>): void {
    const from = this.state.doc.lineAt(pos).from;
    this.out.push((attributes ? Decoration.line({ class: cls, attributes }) : lineClass(cls)).range(from));
  }

  lines(from: number, to: number, cls: string): void {
    const doc = this.state.doc;
    for (let pos = from; pos <= to; ) {
      const line = doc.lineAt(pos);
      this.out.push(lineClass(cls).range(line.from));
      pos = line.to + 1;
    }
  }

  build(tree: Tree, from: number, to: number): void {
    tree.iterate({ from, to, enter: (ref) => this.enter(ref.node) });
  }

  /** Selected text on a background of its own (code, highlights) is marked, so the selection shows over it. */
  private selectedOnBackground(node: SyntaxNode): void {
    for (const range of this.state.selection.ranges) {
      const from = Math.max(range.from, node.from);
      const to = Math.min(range.to, node.to);
      if (from < to) this.add(from, to, selectedMark);
    }
  }

  /** Decorates one node; false keeps its children out. */
  enter(node: SyntaxNode): boolean {
    const { state } = this;
    const name = node.name;
    if (ON_BACKGROUND.has(name)) this.selectedOnBackground(node);
    if (NOT_ENTERED.has(name)) {
      if (name === "MathBlock" && touched(state, node.from, node.to)) this.lines(node.from, node.to, "cm-math-source-line");
      if (name === "Frontmatter" && touched(state, node.from, node.to)) {
        this.lines(node.from, node.to, "cm-frontmatter-source");
        this.line(node.from, "cm-frontmatter-first");
        this.line(node.to, "cm-frontmatter-last");
      }
      if (name === "Table") {
        const range = state.field(tableSourceRange, false) ?? null;
        if (range && range.from <= node.to && range.to >= node.from) this.lines(node.from, node.to, "cm-table-source");
      }
      return false;
    }
    const atx = /^ATXHeading([1-6])$/.exec(name);
    if (atx) {
      this.line(node.from, `cm-h cm-h${atx[1]}`);
      if (!lineTouched(state, node.from)) this.headingMarks(node);
      return true;
    }
    const setext = /^SetextHeading([12])$/.exec(name);
    if (setext) return this.setext(node, setext[1]!);
    const mark = INLINE_MARKS[name];
    if (mark) {
      if (name === "Highlight") this.add(node.from, node.to, markClass("cm-highlight"));
      if (name === "InlineCode") this.add(node.from, node.to, markClass("cm-inline-code"));
      if (!touched(state, node.from, node.to)) {
        for (const child of node.getChildren(mark)) this.add(child.from, child.to, hide);
      }
      return name !== "InlineCode";
    }
    switch (name) {
      case "Escape":
        if (!touched(state, node.from, node.to)) this.add(node.from, node.from + 1, hide);
        return false;
      case "Link": return this.link(node);
      case "Image": return this.image(node);
      case "Autolink": return this.autolink(node);
      case "URL": return this.bareUrl(node);
      case "Wikilink":
      case "WikiEmbed": return this.wiki(node);
      case "InlineMath": {
        if (touched(state, node.from, node.to) || this.crossesLine(node.from, node.to)) this.add(node.from, node.to, markClass("cm-math-source"));
        else {
          const { tex, display } = inlineMathTex(this.text(node.from, node.to));
          this.add(node.from, node.to, Decoration.replace({ widget: new InlineMathWidget(tex, display) }));
        }
        return false;
      }
      case "HorizontalRule":
        if (!lineTouched(state, node.from)) {
          this.line(node.from, "cm-hr-line");
          this.add(node.from, node.to, hide);
        }
        return false;
      case "FencedCode": return this.fencedCode(node);
      case "CodeBlock":
        this.lines(node.from, node.to, "cm-codeblock cm-indented-code");
        return false;
      case "Blockquote": return this.blockquote(node);
      case "QuoteMark":
        if (lineTouched(state, node.from)) this.add(node.from, node.to, markClass("cm-quote-mark"));
        else if (!this.onCalloutHead(node)) this.add(node.from, Math.min(node.to + (this.text(node.to, node.to + 1) === " " ? 1 : 0), this.state.doc.lineAt(node.from).to), hide);
        return false;
      case "ListItem":
        this.listItem(node);
        return true;
      case "ListMark":
        this.listMark(node);
        return false;
      case "HTMLTag":
        if (this.context.renderHtml && !this.insideTable(node) && LINE_BREAK_TAG.test(this.text(node.from, node.to)) && !lineTouched(state, node.from)) {
          this.add(node.from, node.to, Decoration.replace({ widget: new LineBreakWidget() }));
        } else this.add(node.from, node.to, markClass("cm-html"));
        return false;
      case "Comment":
        this.add(node.from, node.to, markClass("cm-html"));
        return false;
      default:
        return true;
    }
  }

  private insideTable(node: SyntaxNode): boolean {
    for (let p = node.parent; p; p = p.parent) if (p.name === "Table") return true;
    return false;
  }

  private headingMarks(node: SyntaxNode): void {
    const marks = node.getChildren("HeaderMark");
    const lineEnd = this.state.doc.lineAt(node.from).to;
    marks.forEach((mark, i) => {
      if (i === 0 && (mark.from === node.from || mark.from === this.state.doc.lineAt(node.from).from)) {
        const after = /^[ \t]*/.exec(this.text(mark.to, lineEnd))![0].length;
        this.add(mark.from, mark.to + after, hide);
      } else if (i > 0 || mark.from > node.from) {
        const before = /[ \t]*$/.exec(this.text(node.from, mark.from))![0].length;
        this.add(mark.from - before, mark.to, hide);
      }
    });
  }

  private setext(node: SyntaxNode, level: string): boolean {
    const doc = this.state.doc;
    const last = doc.lineAt(node.to);
    const shown = touched(this.state, node.from, node.to);
    for (let pos = node.from; pos <= node.to; ) {
      const line = doc.lineAt(pos);
      if (line.number === last.number) this.line(line.from, shown ? "cm-setext-mark" : "cm-setext-mark cm-setext-mark-hidden");
      else this.line(line.from, `cm-h cm-h${level}`);
      pos = line.to + 1;
    }
    if (!shown) for (const mark of node.getChildren("HeaderMark")) this.add(mark.from, mark.to, hide);
    return true;
  }

  private link(node: SyntaxNode): boolean {
    const marks = node.getChildren("LinkMark");
    const url = node.getChild("URL");
    const open = marks[0];
    const close = marks[1];
    if (!open || !close || !url) return true;
    if (touched(this.state, node.from, node.to)) {
      this.add(open.to, close.from, markClass("cm-link-label"));
      this.add(url.from, url.to, markClass("cm-link-url"));
      return true;
    }
    if (close.from <= open.to) return true;
    const target = link_target(this.text(url.from, url.to));
    this.add(node.from, open.to, hide);
    this.add(close.from, node.to, hide);
    this.add(open.to, close.from, Decoration.mark({
      class: "cm-rendered-link" + (target.kind === "url" ? " cm-external-link" : ""),
      attributes: { "data-link-kind": target.kind, "data-link-target": target.target, title: target.target },
    }));
    return true;
  }

  private image(node: SyntaxNode): boolean {
    const url = node.getChild("URL");
    if (touched(this.state, node.from, node.to)) {
      if (url) this.add(url.from, url.to, markClass("cm-link-url"));
      return false;
    }
    const marks = node.getChildren("LinkMark");
    if (!url || marks.length < 2) return false;
    let alt = this.text(marks[0]!.to, marks[1]!.from);
    let width: number | null = null;
    let height: number | null = null;
    const size = IMAGE_SIZE.exec(alt);
    if (size) {
      width = Number(size[1]);
      height = size[2] ? Number(size[2]) : null;
      alt = alt.slice(0, size.index);
    }
    const src = local_file_url(this.context.folder(), this.text(url.from, url.to));
    this.add(node.from, node.to, Decoration.replace({ widget: new ImageWidget(src, alt, width, height, false, node.to) }));
    return false;
  }

  private autolink(node: SyntaxNode): boolean {
    if (touched(this.state, node.from, node.to)) {
      this.add(node.from, node.to, markClass("cm-autolink-source"));
      return false;
    }
    const target = this.text(node.from + 1, node.to - 1);
    this.add(node.from, node.from + 1, hide);
    this.add(node.to - 1, node.to, hide);
    this.add(node.from + 1, node.to - 1, externalLink(target));
    return false;
  }

  private bareUrl(node: SyntaxNode): boolean {
    for (let p = node.parent; p; p = p.parent) {
      if (p.name === "Link" || p.name === "Image" || p.name === "Autolink" || p.name === "LinkReference") return false;
    }
    if (touched(this.state, node.from, node.to)) {
      this.add(node.from, node.to, markClass("cm-link-label"));
      return false;
    }
    const written = this.text(node.from, node.to);
    this.add(node.from, node.to, externalLink(/^www\./i.test(written) ? `https://${written}` : written));
    return false;
  }

  private wiki(node: SyntaxNode): boolean {
    if (touched(this.state, node.from, node.to)) {
      this.add(node.from, node.to, markClass("cm-wikilink-source"));
      return false;
    }
    const wiki = wikiTarget(wikiInner(this.text(node.from, node.to)));
    const embed = node.name === "WikiEmbed";
    if (embed && isImageFile(wiki.file)) {
      const written = (() => {
        const bar = wikiInner(this.text(node.from, node.to)).indexOf("|");
        return bar < 0 ? "" : wikiInner(this.text(node.from, node.to)).slice(bar + 1).trim();
      })();
      const size = /^(\d+)(?:\s*x\s*(\d+))?$/.exec(written);
      const src = local_file_url(this.context.folder(), wiki.file);
      const widget = new ImageWidget(src, size ? wiki.file : written || wiki.file, size ? Number(size[1]) : null, size?.[2] ? Number(size[2]) : null, false, node.to);
      this.add(node.from, node.to, Decoration.replace({ widget }));
      return false;
    }
    const classes = "cm-rendered-link cm-wikilink" + (embed ? " cm-wiki-embed" : "");
    const widget = wiki.file ? new LinkWidget(wiki.display, classes, "wiki", wiki.target) : new LinkWidget(wiki.display, classes, "heading", wiki.heading);
    this.add(node.from, node.to, Decoration.replace({ widget }));
    return false;
  }

  private fencedCode(node: SyntaxNode): boolean {
    const doc = this.state.doc;
    const first = doc.lineAt(node.from);
    const last = doc.lineAt(node.to);
    const closed = last.number > first.number && /^\s*(`{3,}|~{3,})\s*$/.test(last.text);
    for (let pos = first.from; pos <= last.to; ) {
      const line = doc.lineAt(pos);
      let cls = "cm-codeblock";
      if (line.number === first.number) cls += " cm-codeblock-begin";
      if (line.number === last.number) cls += " cm-codeblock-end";
      this.out.push(lineClass(cls).range(line.from));
      pos = line.to + 1;
    }
    const shown = touched(this.state, node.from, node.to);
    const fenceClass = shown ? "cm-codeblock-fence" : "cm-codeblock-fence-hidden";
    this.out.push(lineClass(fenceClass).range(first.from));
    if (closed) this.out.push(lineClass(fenceClass).range(last.from));
    if (!shown) {
      const info = node.getChild("CodeInfo");
      const label = new CodeLabelWidget(info ? this.text(info.from, info.to) : "");
      this.add(first.from, first.to, Decoration.replace({ widget: label }));
      if (closed) this.add(last.from, last.to, hide);
    }
    return false;
  }

  private calloutOf(node: SyntaxNode): { head: ReturnType<typeof calloutLine>; folded: boolean } | null {
    for (let p = node.parent; p; p = p.parent) if (p.name === "Blockquote") return null;
    const first = this.state.doc.lineAt(node.from);
    const head = calloutLine(first.text);
    if (!head) return null;
    const toggled = this.state.field(foldToggles, false)?.includes(first.from) ?? false;
    return { head, folded: head.fold !== "" && isFolded(head.fold, toggled) };
  }

  private onCalloutHead(mark: SyntaxNode): boolean {
    let quote = mark.parent;
    while (quote && quote.name !== "Blockquote") quote = quote.parent;
    if (!quote) return false;
    const first = this.state.doc.lineAt(quote.from);
    return first.from === this.state.doc.lineAt(mark.from).from && this.calloutOf(quote) !== null;
  }

  private blockquote(node: SyntaxNode): boolean {
    const doc = this.state.doc;
    const callout = this.calloutOf(node);
    if (!callout) {
      let nested = false;
      for (let p = node.parent; p; p = p.parent) if (p.name === "Blockquote") nested = true;
      if (!nested) this.lines(node.from, node.to, "cm-quote");
      return true;
    }
    const { head, folded } = callout;
    const resolved = resolveCallout(head!.type);
    const first = doc.lineAt(node.from);
    const last = doc.lineAt(node.to);
    const style = `--callout-color: var(${resolved.colour})`;
    const single = folded || first.number === last.number;
    for (let pos = first.from; pos <= last.to; ) {
      const line = doc.lineAt(pos);
      let cls = `cm-callout cm-callout-${resolved.type}`;
      if (line.number === first.number) cls += " cm-callout-first";
      if (line.number === last.number || (single && line.number === first.number)) cls += " cm-callout-last";
      this.out.push(Decoration.line({ class: cls, attributes: { style } }).range(line.from));
      pos = line.to + 1;
    }
    if (touched(this.state, first.from, first.to)) {
      this.out.push(lineClass("cm-callout-title-source").range(first.from));
    } else {
      const titleFrom = first.from + head!.titleAt;
      const widget = new CalloutHeadWidget(resolved.icon, head!.title.trim() === "" ? resolved.label : null);
      this.add(first.from, titleFrom, Decoration.replace({ widget }));
      if (titleFrom < first.to) this.add(titleFrom, first.to, markClass("cm-callout-title"));
    }
    if (head!.fold !== "") {
      this.add(first.to, first.to, Decoration.widget({ widget: new FoldToggleWidget(folded, first.from), side: 1 }));
    }
    return true;
  }

  private listInfo(item: SyntaxNode): { depth: number; kind: string; digits: number } {
    let lists = 0;
    for (let p = item.parent; p; p = p.parent) if (p.name === "BulletList" || p.name === "OrderedList") lists++;
    const list = item.parent;
    const task = item.getChild("Task") !== null;
    const numbered = list?.name === "OrderedList";
    let digits = 1;
    if (numbered && list) {
      const known = this.listDigits.get(list.from);
      if (known !== undefined) digits = known;
      else {
        for (let child = list.firstChild; child; child = child.nextSibling) {
          const mark = child.getChild("ListMark");
          if (mark) digits = Math.max(digits, this.text(mark.from, mark.to).replace(/\D/g, "").length);
        }
        this.listDigits.set(list.from, digits);
      }
    }
    return { depth: Math.min(6, Math.max(0, lists - 1)), kind: task ? "task" : numbered ? "number" : "bullet", digits };
  }

  private listClasses(item: SyntaxNode): string {
    const { depth, kind, digits } = this.listInfo(item);
    let cls = `cm-list-depth-${depth} cm-list-kind-${kind}`;
    if (digits > 1) cls += ` cm-list-wide cm-list-digits-${Math.min(digits, 9)}`;
    return cls;
  }

  private listItem(item: SyntaxNode): void {
    const doc = this.state.doc;
    const classes = this.listClasses(item);
    const mark = item.getChild("ListMark");
    const first = doc.lineAt(item.from);
    this.out.push(lineClass(`cm-list-line ${classes}`).range(first.from));
    if (mark && doc.lineAt(mark.from).number === first.number) {
      if (mark.from > first.from && this.text(first.from, mark.from).trim() === "") this.add(first.from, mark.from, hide);
      const task = item.getChild("Task")?.getChild("TaskMarker");
      let prefixEnd = task ? task.to : mark.to;
      if (this.text(prefixEnd, prefixEnd + 1) === " ") prefixEnd++;
      this.add(mark.from, prefixEnd, markClass("cm-list-prefix"));
    }
    const nested: [number, number][] = [];
    for (let child = item.firstChild; child; child = child.nextSibling) {
      if (child.name === "BulletList" || child.name === "OrderedList") nested.push([child.from, child.to]);
    }
    for (let pos = first.to + 1; pos <= item.to; ) {
      const line = doc.lineAt(pos);
      pos = line.to + 1;
      if (line.text.trim() === "" || nested.some(([from, to]) => line.from >= from && line.from <= to)) continue;
      this.out.push(lineClass(`cm-list-cont ${classes}`).range(line.from));
      const indent = /^[ \t]*/.exec(line.text)![0].length;
      if (indent > 0) this.add(line.from, line.from + indent, hide);
    }
  }

  private listMark(mark: SyntaxNode): void {
    const item = mark.parent;
    if (!item) return;
    const marker = item.getChild("Task")?.getChild("TaskMarker");
    if (marker) {
      if (!touched(this.state, mark.from, marker.to)) {
        const checked = /x/i.test(this.text(marker.from, marker.to));
        const line = this.state.doc.lineAt(marker.to);
        const label = this.text(marker.to, line.to).trim().slice(0, 120);
        this.add(mark.from, marker.to, Decoration.replace({ widget: new CheckboxWidget(checked, label) }));
        if (checked) this.add(Math.min(marker.to + 1, line.to), line.to, markClass("cm-task-done"));
      }
      return;
    }
    if (item.parent?.name === "OrderedList") {
      this.add(mark.from, mark.to, markClass("cm-list-number"));
      return;
    }
    if (touched(this.state, mark.from, mark.to)) this.add(mark.from, mark.to, markClass("cm-list-mark"));
    else this.add(mark.from, mark.to, Decoration.replace({ widget: new BulletWidget(this.listInfo(item).depth) }));
  }
}

function externalLink(target: string): Decoration {
  return Decoration.mark({
    class: "cm-rendered-link cm-external-link",
    attributes: { "data-link-kind": "url", "data-link-target": target, title: target },
  });
}

/** Sorts decorations and drops replacements that would overlap an earlier one. */
function decorationSet(ranges: Range<Decoration>[]): DecorationSet {
  return Decoration.set(withoutOverlaps(ranges), true);
}

function withoutOverlaps(ranges: Range<Decoration>[]): Range<Decoration>[] {
  ranges.sort((a, b) => a.from - b.from || a.value.startSide - b.value.startSide);
  const kept: Range<Decoration>[] = [];
  let replacedTo = -1;
  for (const range of ranges) {
    const replaces = range.value.spec.widget !== undefined || range.value === hide;
    const isLine = range.value.spec.class !== undefined && (range.value as { isLine?: boolean }).isLine === true;
    if (replaces && !isLine && range.from < replacedTo) continue;
    if (replaces && range.to > range.from) replacedTo = Math.max(replacedTo, range.to);
    kept.push(range);
  }
  return kept;
}

/** Builds the inline decorations of the top-level blocks in view; `only`, when given, picks the blocks. */
function inlineDecorations(view: EditorView, only?: (from: number) => boolean): Range<Decoration>[] {
  const builder = new InlineBuilder(view.state, previewContextOf(view.state));
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges) walkBlocks(builder, tree, from, to, only);
  return builder.out;
}

/** Walks the top-level blocks of `tree` that overlap [from, to]; only those in view, not the whole list. */
function walkBlocks(builder: InlineBuilder, tree: Tree, from: number, to: number, only?: (from: number) => boolean): void {
  for (const block of overlappingBlocks(tree, from, to)) {
    if (only && !only(block.from)) continue;
    // Walked from a tree of this block alone: resolving it in the whole tree steps through every node
    // before it at each level.
    for (let top = blockTree(tree, block).topNode.firstChild; top; top = top.nextSibling) walk(builder, top, from, to);
  }
}

/** The preview's block and inline decorations that the blocks of `tree` in [from, to] give, as two sets. */
export function previewDecorations(state: EditorState, tree: Tree, from: number, to: number): [DecorationSet, DecorationSet] {
  const builder = new InlineBuilder(state, previewContextOf(state));
  walkBlocks(builder, tree, from, to);
  return [decorationSet(blockDecorations(state, tree, from, to)), decorationSet(builder.out)];
}

function walk(builder: InlineBuilder, node: SyntaxNode, from: number, to: number): void {
  if (node.to < from || node.from > to) return;
  if (!builder.enter(node)) return;
  for (let child = node.firstChild; child; child = child.nextSibling) walk(builder, child, from, to);
}

function holdsPosition(widget: unknown): boolean {
  return widget instanceof FoldToggleWidget || widget instanceof ImageWidget;
}

/**
 * What an update can alter in view besides the blocks the parser built anew: the places of widgets that hold
 * a position of the text when the text before them moved, and what the old or the new selection touches (its
 * reveal changes).
 */
function revealPlaces(update: ViewUpdate, decorations: DecorationSet): Extent[] {
  const { changes, state } = update;
  const out: Extent[] = [];
  if (update.docChanged) {
    // Only what lies from the first change on can move: the decorations in view before it are passed over.
    let first = -1;
    changes.iterChangedRanges((fromA) => void (first < 0 && (first = fromA)));
    decorations.between(first, update.startState.doc.length, (from, _to, value) => {
      if (!holdsPosition(value.spec.widget)) return;
      const at = changes.mapPos(from, 1);
      if (at !== from) out.push({ from: at, to: at });
    });
  }
  if (update.selectionSet || update.docChanged || focusMoved(update)) {
    // A cursor right after a block's end still touches it.
    for (const range of update.startState.selection.ranges) {
      out.push({ from: changes.mapPos(range.from, -1) - 1, to: changes.mapPos(range.to, 1) + 1 });
    }
    for (const range of state.selection.ranges) out.push({ from: range.from - 1, to: range.to + 1 });
  }
  if (sourceRangeMoved(update)) {
    // A table that starts or stops showing as text (one being typed moves its range at every key).
    const before = update.startState.field(tableSourceRange, false) ?? null;
    const after = state.field(tableSourceRange, false) ?? null;
    if (before) out.push({ from: changes.mapPos(before.from, -1), to: changes.mapPos(before.to, 1) });
    if (after) out.push({ from: after.from, to: after.to });
  }
  return out;
}

function sourceRangeMoved(update: ViewUpdate): boolean {
  return update.startState.field(tableSourceRange, false) !== update.state.field(tableSourceRange, false);
}

/**
 * Whether the editor gained or lost the focus: what the selection touches is revealed only while it has it,
 * so that is all the focus changes (the first focus of a note that just opened is not a build of all in view).
 */
function focusMoved(update: ViewUpdate): boolean {
  return update.startState.field(previewFocus, false) !== update.state.field(previewFocus, false);
}

/** Whether something every inline decoration may depend on changed, so that all of them are built again. */
function needsInlineRebuild(update: ViewUpdate): boolean {
  const { startState, state } = update;
  return (
    startState.field(foldToggles, false) !== state.field(foldToggles, false) ||
    startState.field(revealHold, false) !== state.field(revealHold, false) ||
    startState.facet(renderHtmlFacet) !== state.facet(renderHtmlFacet) ||
    startState.facet(DocumentContext) !== state.facet(DocumentContext) ||
    update.transactions.some((tr) => tr.effects.some((e) => e.is(rebuildPreview)))
  );
}

/**
 * Inline decorations of what is in view. A keystroke changes the decorations of one or two blocks, so after
 * an update that keeps the view on the same text only the blocks it changed or whose reveal it changed are
 * built again; the rest is mapped. (Building everything in view again at every key, and having the view
 * compare it all with what it drew, is what made typing in a long note slower than in a short one.)
 */
export const LivePreview = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    tree: Tree;
    ranges: readonly Extent[];

    constructor(view: EditorView) {
      this.decorations = decorationSet(inlineDecorations(view));
      this.tree = syntaxTree(view.state);
      this.ranges = view.visibleRanges;
    }

    update(update: ViewUpdate): void {
      const tree = syntaxTree(update.state);
      const { view } = update;
      if (needsInlineRebuild(update) || !sameRanges(this.ranges, view.visibleRanges, update)) {
        this.decorations = decorationSet(inlineDecorations(view));
      } else if (update.docChanged || update.selectionSet || tree !== this.tree || focusMoved(update) || sourceRangeMoved(update)) {
        const { starts, stretches } = changedBlocks(update, this.tree, this.ranges, tree, revealPlaces(update, this.decorations));
        const mapped = this.decorations.map(update.changes);
        this.decorations = stretches.length === 0
          ? mapped
          : replacedIn(mapped, stretches, withoutOverlaps(inlineDecorations(view, (from) => starts.has(from))));
      }
      this.tree = tree;
      this.ranges = view.visibleRanges;
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

// ---- Block widgets ----

const ENTERED = new Set(["Document", "Blockquote", "BulletList", "OrderedList", "ListItem"]);

class BlockBuilder {
  readonly out: Range<Decoration>[] = [];
  private tableIndex = 0;

  constructor(
    private readonly state: EditorState,
    private readonly context: PreviewContext,
  ) {}

  text(from: number, to: number): string {
    return this.state.doc.sliceString(from, to);
  }

  /** Whether only blanks stand before the node on its line. */
  startsLine(node: SyntaxNode): boolean {
    if (node.from === 0 || this.text(node.from - 1, node.from) === "\n") return true;
    const line = this.state.doc.lineAt(node.from);
    return this.text(line.from, node.from).trim() === "";
  }

  /** Whether only a block quote's markers and blanks stand before the node on its line. */
  quotedLine(node: SyntaxNode): boolean {
    return /^[ \t]*>[ \t>]*$/.test(this.text(this.state.doc.lineAt(node.from).from, node.from));
  }

  replaceLines(node: SyntaxNode, widget: Decoration["spec"]["widget"]): void {
    const doc = this.state.doc;
    const from = doc.lineAt(node.from).from;
    const to = doc.lineAt(node.to).to;
    this.out.push(Decoration.replace({ widget, block: true }).range(from, to));
  }

  after(pos: number, widget: Decoration["spec"]["widget"]): void {
    this.out.push(Decoration.widget({ widget, block: true, side: 1 }).range(this.state.doc.lineAt(pos).to));
  }

  block(node: SyntaxNode): void {
    if (ENTERED.has(node.name)) {
      if (node.name === "Blockquote") this.calloutFold(node);
      for (let child = node.firstChild; child; child = child.nextSibling) this.block(child);
      return;
    }
    if (!this.startsLine(node) && !(node.name === "Table" && this.quotedLine(node))) return;
    const state = this.state;
    const isTouched = touched(state, node.from, node.to);
    const html = this.context.renderHtml;
    switch (node.name) {
      case "Table": {
        const index = this.tableIndex++;
        const range = state.field(tableSourceRange, false) ?? null;
        const factory = state.facet(tableWidget);
        if (!factory || (range && range.from <= node.to && range.to >= node.from)) return;
        const prefix = this.text(state.doc.lineAt(node.from).from, node.from);
        const deco = factory(this.text(node.from, node.to), this.context.folder(), index, html, prefix);
        if (deco) this.out.push(deco.range(state.doc.lineAt(node.from).from, state.doc.lineAt(node.to).to));
        return;
      }
      case "Frontmatter":
        if (!isTouched) this.replaceLines(node, new PropertiesWidget(this.text(node.from, node.to), this.context.folder(), html));
        return;
      case "MathBlock": {
        const tex = blockMathTex(this.text(node.from, node.to));
        if (isTouched) this.after(node.to, new MathBlockWidget(tex, true));
        else this.replaceLines(node, new MathBlockWidget(tex, false));
        return;
      }
      case "HTMLBlock":
        if (html && !isTouched) this.html(node, this.text(node.from, node.to));
        return;
      case "Paragraph":
        this.paragraph(node, isTouched);
        return;
      default:
        if (/^ATXHeading/.test(node.name) && isTouched) this.imagePreviews(node);
    }
  }

  html(node: SyntaxNode, html: string): void {
    const folder = this.context.folder();
    if (acceptedHtml(html, folder)) this.replaceLines(node, new HtmlWidget(html, folder));
  }

  paragraph(node: SyntaxNode, isTouched: boolean): void {
    if (isTouched) {
      if (this.state.field(previewFocus, false)) this.imagePreviews(node);
      return;
    }
    if (!this.context.renderHtml) return;
    const source = this.text(node.from, node.to);
    // Most paragraphs hold no tag at all; looking through their inline nodes for one is what costs.
    if (!source.includes("<")) return;
    let onlyTags = true;
    let tags = false;
    let at = node.from;
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.name !== "HTMLTag" || this.text(at, child.from).trim() !== "") onlyTags = false;
      if (child.name === "HTMLTag") tags = true;
      at = child.to;
    }
    if (this.text(at, node.to).trim() !== "") onlyTags = false;
    if (tags && onlyTags) return this.html(node, source);
    if (hasOtherTags(node, (from, to) => this.text(from, to))) this.html(node, markdown_to_html(source, true));
  }

  imagePreviews(node: SyntaxNode): void {
    const folder = this.context.folder();
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (!touched(this.state, child.from, child.to)) continue;
      if (child.name === "Image") {
        const url = child.getChild("URL");
        const marks = child.getChildren("LinkMark");
        if (!url || marks.length < 2) continue;
        let alt = this.text(marks[0]!.to, marks[1]!.from);
        const size = IMAGE_SIZE.exec(alt);
        if (size) alt = alt.slice(0, size.index);
        const src = local_file_url(folder, this.text(url.from, url.to));
        this.after(child.to, new ImageWidget(src, alt, size ? Number(size[1]) : null, size?.[2] ? Number(size[2]) : null, true, child.to));
      } else if (child.name === "WikiEmbed") {
        const wiki = wikiTarget(wikiInner(this.text(child.from, child.to)));
        if (isImageFile(wiki.file)) this.after(child.to, new ImageWidget(local_file_url(folder, wiki.file), wiki.file, null, null, true, child.to));
      }
    }
  }

  calloutFold(node: SyntaxNode): void {
    for (let p: SyntaxNode | null = node.parent; p; p = p.parent) if (p.name === "Blockquote") return;
    const doc = this.state.doc;
    const first = doc.lineAt(node.from);
    const head = calloutLine(first.text);
    if (!head || head.fold === "") return;
    const toggled = this.state.field(foldToggles, false)?.includes(first.from) ?? false;
    const last = doc.lineAt(node.to);
    if (!isFolded(head.fold, toggled) || last.number === first.number) return;
    const bodyFrom = first.to + 1;
    if (touched(this.state, bodyFrom, last.to)) return;
    this.out.push(Decoration.replace({ widget: new HiddenBlockWidget(), block: true }).range(bodyFrom, last.to));
  }
}

function blockDecorations(state: EditorState, tree: Tree, from: number, to: number): Range<Decoration>[] {
  const builder = new BlockBuilder(state, previewContextOf(state));
  const blocks = overlappingBlocks(tree, from, to);
  const first = blocks[0];
  if (!first) return builder.out;
  // One cursor stepping from block to block: resolving each block from the top of the tree would descend
  // into its inline nodes every time, and a long note has tens of thousands of blocks.
  const cursor = tree.cursor();
  cursor.moveTo(first.from, 1);
  while (cursor.node.parent?.parent) cursor.parent();
  if (cursor.from === first.from && !cursor.type.isTop) {
    do {
      if (cursor.from >= to) break;
      if (cursor.to > from) builder.block(cursor.node);
    } while (cursor.nextSibling());
    return builder.out;
  }
  for (const block of blocks) {
    let node: SyntaxNode = tree.resolveInner(block.from, 1);
    while (node.parent && node.parent.parent) node = node.parent;
    if (node.from === block.from) builder.block(node);
  }
  return builder.out;
}

interface BlockState {
  decorations: DecorationSet;
  tree: Tree;
  /** The stretches whose blocks are still to be built: far from the cursor, built after the frame. */
  pending: Stretches;
}

/** How far either side of the cursor the blocks are built at once; the rest waits for `farBlocks`. */
const NEAR = 10_000;

/**
 * The stretch widened to the top-level blocks it touches, a block that ends where it starts included: what
 * is built again loses every decoration that touches it. Only the blocks at its two ends can reach past it,
 * and a stretch can span megabytes of blocks.
 */
function blockSpan(tree: Tree, from: number, to: number): [number, number] {
  let start = from;
  let end = to;
  for (const block of [...overlappingBlocks(tree, Math.max(0, from - 1), from + 1), ...overlappingBlocks(tree, to, to + 1)]) {
    start = Math.min(start, block.from);
    end = Math.max(end, block.from + block.node.length);
  }
  return [start, end];
}

/** The blocks around the ends of every selection range. */
function nearCursor(state: EditorState, tree: Tree): Stretches {
  const around = (pos: number): [number, number] => blockSpan(tree, Math.max(0, pos - NEAR), Math.min(tree.length, pos + NEAR));
  return joined(state.selection.ranges.flatMap((range) => [around(range.anchor), around(range.head)]));
}

function needsFullBuild(tr: Transaction): boolean {
  return (
    tr.effects.some((e) => e.is(toggleFold)) ||
    tr.startState.facet(renderHtmlFacet) !== tr.state.facet(renderHtmlFacet) ||
    tr.effects.some((e) => e.is(rebuildPreview))
  );
}

/**
 * How far a change reaches in the new tree: from the blocks at the change on until the first block that is
 * the very node the old tree had at that place (the parser hands unchanged blocks over as they are). A
 * change can reach far: a "$$" or a fence that opens pairs every later one differently.
 */
function changeReach(tr: Transaction, oldTree: Tree, tree: Tree, fromB: number, toB: number): number {
  const back = tr.changes.invertedDesc;
  // The old block that the changes moved to `pos`, looked up only for the blocks met: the first one after a
  // keystroke is mostly the very node of old.
  const oldAt = (pos: number): unknown => {
    const at = back.mapPos(pos, 1);
    return overlappingBlocks(oldTree, at, at + 1).find((block) => block.from === at && tr.changes.mapPos(at, 1) === pos)?.node;
  };
  let end = toB;
  for (let window = 256; end < tree.length; window *= 2) {
    const before = end;
    for (const block of overlappingBlocks(tree, end, end + window)) {
      if (block.from >= end && block.from > fromB && oldAt(block.from) === block.node) return end;
      end = Math.max(end, block.from + block.node.length);
    }
    // A stretch without blocks is passed over.
    if (end === before) end = Math.min(tree.length, end + window);
  }
  return Math.min(end, tree.length);
}

function focusChanged(tr: Transaction): boolean {
  return tr.startState.field(previewFocus, false) !== tr.state.field(previewFocus, false);
}

/** The ranges whose blocks must be built again: what the changes reach, and the old and new selection. */
function affectedRanges(tr: Transaction, oldTree: Tree, tree: Tree): [number, number][] {
  const out: [number, number][] = [];
  // The range widened to the blocks it touches, as one range: those blocks overlap it, so their union with it
  // is one stretch, and a range per block would build each of them twice (a jump hands over a tree grown by
  // tens of thousands of blocks).
  const push = (from: number, to: number): void => void out.push(blockSpan(tree, from, to));
  tr.changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    let start = fromB;
    for (const block of overlappingBlocks(tree, fromB, toB + 1)) start = Math.min(start, block.from);
    for (const block of overlappingBlocks(oldTree, fromA, toA + 1)) start = Math.min(start, tr.changes.mapPos(block.from, -1));
    push(start, Math.max(toB, changeReach(tr, oldTree, tree, fromB, toB)));
  });
  // Only what the selection touches changes with the selection or the focus.
  if (tr.selection || tr.docChanged || focusChanged(tr)) {
    for (const range of tr.startState.selection.ranges) push(tr.changes.mapPos(range.from, -1), tr.changes.mapPos(range.to, 1));
    for (const range of tr.state.selection.ranges) push(range.from, range.to);
  }
  // A hold that starts or ends: what it held and what the selection touches now.
  const held = tr.startState.field(revealHold, false) ?? null;
  if (held !== (tr.state.field(revealHold, false) ?? null)) {
    for (const range of held ?? []) push(tr.changes.mapPos(range.from, -1), tr.changes.mapPos(range.to, 1));
    for (const range of tr.state.selection.ranges) push(range.from, range.to);
  }
  // A table that starts or stops showing as text: only its lines change.
  const source = tr.state.field(tableSourceRange, false) ?? null;
  const oldSource = tr.startState.field(tableSourceRange, false) ?? null;
  if (source !== oldSource) {
    if (oldSource) push(tr.changes.mapPos(oldSource.from, -1), tr.changes.mapPos(oldSource.to, 1));
    if (source) push(source.from, source.to);
  }
  if (tree !== oldTree) {
    const parsedFrom = tr.changes.mapPos(Math.min(oldTree.length, tr.startState.doc.length), -1);
    if (tree.length > parsedFrom) push(parsedFrom, tree.length);
  }
  return out;
}

/**
 * The block state after building again what `affected` covers and what `asked` asks of the pending text:
 * the blocks near the cursor at once, the rest noted as pending. `kept` holds the decorations built before,
 * mapped to the new text.
 */
function rebuilt(
  state: EditorState,
  tree: Tree,
  kept: DecorationSet,
  pending: Stretches,
  affected: readonly [number, number][],
  asked: readonly (readonly [number, number])[],
): BlockState {
  const near = nearCursor(state, tree);
  const now: [number, number][] = [];
  for (const range of affected) for (const [from, to] of shared([range], near)) now.push(blockSpan(tree, from, to));
  for (const ask of asked) for (const [from, to] of shared([ask], pending)) now.push(blockSpan(tree, from, to));
  const built = joined(now);
  // Text past the tree comes back as newly parsed when the tree grows over it.
  const waiting = shared(without(joined([...pending, ...without(joined(affected), built)]), built), [[0, tree.length]]);
  const ranges = [...affected, ...built];
  if (ranges.length === 0) return { decorations: kept, tree, pending: waiting };
  const fresh: Range<Decoration>[] = [];
  for (const [from, to] of built) {
    for (const range of blockDecorations(state, tree, from, to)) fresh.push(range);
  }
  const lo = Math.min(...ranges.map((r) => r[0]));
  const hi = Math.max(...ranges.map((r) => r[1]));
  const inside = (from: number, to: number): boolean => ranges.some(([a, b]) => from <= b && to >= a);
  const left = kept.update({ filter: (from, to) => !inside(from, to), filterFrom: lo, filterTo: hi });
  // The same block can be built from two ranges; one copy of each decoration stays.
  const seen = new Set<string>();
  const unique = fresh.filter((range) => {
    const key = `${range.from}:${range.to}:${range.value.spec.widget?.constructor.name ?? ""}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  // Merged into the kept set, which stays as it is elsewhere: a long note holds tens of thousands.
  return { decorations: left.update({ add: withoutOverlaps(unique), sort: true }), tree, pending: waiting };
}

export const BlockPreview = StateField.define<BlockState>({
  create(state) {
    const tree = syntaxTree(state);
    return rebuilt(state, tree, Decoration.none, [], [[0, tree.length]], []);
  },
  update(value, tr) {
    const tree = syntaxTree(tr.state);
    const asked = tr.effects.filter((e) => e.is(buildBlocks)).map((e) => e.value as readonly [number, number]);
    const pending = mappedStretches(value.pending, tr.changes);
    if (needsFullBuild(tr)) return rebuilt(tr.state, tree, Decoration.none, pending, [[0, tree.length]], []);
    const revealChanged =
      tr.startState.field(tableSourceRange, false) !== tr.state.field(tableSourceRange, false) ||
      tr.startState.field(revealHold, false) !== tr.state.field(revealHold, false);
    if (!tr.docChanged && !tr.selection && tree === value.tree && !focusChanged(tr) && asked.length === 0 && !revealChanged) return value;
    return rebuilt(tr.state, tree, value.decorations.map(tr.changes), pending, affectedRanges(tr, value.tree, tree), asked);
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.decorations),
});

// ---- Focus, links ----

/**
 * The focus flag follows the editor's focus, but a view taken off screen keeps it: a switch of tabs blurs
 * the view that goes and focuses the one that comes, and building what their selections touch again for
 * that, in both, is work done while the new tab is drawn. The view that comes back with the focus then has
 * the flag it had; one shown without the focus is given the flag by its host (`previewFocusEffect`).
 */
function focusTracker(isShown: () => boolean): Extension {
  return EditorView.focusChangeEffect.of((state, focusing) => {
    if (!focusing && !isShown()) return null;
    return state.field(previewFocus, false) === focusing ? null : setFocus.of(focusing);
  });
}

/** How long after the last button release a run of clicks counts as over (a double click's time and some). */
export const CLICK_RUN_MS = 500;

/** A pointer selection starts the hold with what the selection revealed before it. */
const holdOnPointer = EditorState.transactionExtender.of((tr) => {
  if (!tr.isUserEvent("select.pointer") || tr.startState.field(revealHold, false) !== null) return null;
  const { startState } = tr;
  // Without the focus nothing showed, and nothing may show when the press brings it.
  const held = startState.field(previewFocus, false) ? startState.selection.ranges.map(({ from, to }) => ({ from, to })) : [];
  return { effects: holdRevealEffect.of(held) };
});

/**
 * Ends the hold a moment after the button was released (never while it is held: the line would move
 * under a drag), or after a pointer selection made without a press in this editor.
 */
export const releaseHold = ViewPlugin.fromClass(
  class {
    timer: ReturnType<typeof setTimeout> | undefined;
    pressed = false;
    readonly released = (): void => {
      this.pressed = false;
      if (this.view.state.field(revealHold, false) !== null) this.arm();
    };

    constructor(readonly view: EditorView) {
      view.dom.ownerDocument.addEventListener("mouseup", this.released, true);
    }

    update(update: ViewUpdate): void {
      if (!this.pressed && update.transactions.some((tr) => tr.isUserEvent("select.pointer"))) this.arm();
    }

    press(): void {
      this.pressed = true;
      clearTimeout(this.timer);
    }

    arm(): void {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        if (this.view.state.field(revealHold, false) !== null) this.view.dispatch({ effects: holdRevealEffect.of(null) });
      }, CLICK_RUN_MS);
    }

    destroy(): void {
      clearTimeout(this.timer);
      this.view.dom.ownerDocument.removeEventListener("mouseup", this.released, true);
    }
  },
  {
    eventHandlers: {
      mousedown(event) {
        if (event.button === 0) this.press();
        return false;
      },
    },
  },
);

/** The whole preview: decorations, widgets, the focus flag and the fold toggles. */
export function livePreview(isShown: () => boolean = () => true): Extension {
  return [previewFocus, foldToggles, revealHold, holdOnPointer, releaseHold, focusTracker(isShown), BlockPreview, farBlocks((state) => state.field(BlockPreview).pending), LivePreview, sectionPreview(previewDecorations), typesetAheadPlugin, Prec.high(previewPaging), linkHandler, selectionLayer()];
}
