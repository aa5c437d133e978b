/**
 * The inline decorations of the live preview: marks hidden, links, images, math, list markers and the
 * classes of headings, quotes and code lines, node by node of the syntax tree.
 */
import { syntaxTree } from "@codemirror/language";
import type { EditorState, Range } from "@codemirror/state";
import { Decoration } from "@codemirror/view";
import type { SyntaxNode, Tree } from "@lezer/common";
import { tableSourceRange } from "../view/table_state";
import { calloutLine, isFolded, resolveCallout } from "./callouts";
import { definitionsIn, resolveReference, type LinkDefinition } from "./link_references";
import { linkTarget, localFileUrl } from "./link_target";
import { wikiInner, wikiTarget } from "./markdown_extensions";
import { inlineMathTex } from "./math";
import { hide, IMAGE_SIZE, lineClass, markClass } from "./preview_marks";
import { foldToggles, lineTouched, previewFocus, touched, type PreviewContext } from "./preview_state";
import {
  BulletWidget,
  CalloutHeadWidget,
  CheckboxWidget,
  CodeLabelWidget,
  FoldToggleWidget,
  ImageWidget,
  InlineMathWidget,
  LineBreakWidget,
  LinkWidget,
} from "./preview_widgets";
import { isImageFile } from "./html_render";
import { contentColumn, enclosingItem, listClasses, listInfo, type ListInfo } from "./list_layout";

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
const LINE_BREAK_TAG = /^<br(\s[^>]*)?\s*\/?>$/i;
const FENCE = /^\s*(`{3,}|~{3,})\s*$/;
/** What a list item's text is made of; any other child is a block of its own inside the item. */
const ITEM_TEXT = new Set(["ListMark", "Task", "Paragraph"]);

export class InlineBuilder {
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
    for (let pos = from; pos <= to;) {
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
      if (name === "MathBlock" && touched(state, node.from, node.to))
        this.lines(node.from, node.to, "cm-math-source-line");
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
      case "Link":
        return this.link(node);
      case "Image":
        return this.image(node);
      case "Autolink":
        return this.autolink(node);
      case "URL":
        return this.bareUrl(node);
      case "Wikilink":
      case "WikiEmbed":
        return this.wiki(node);
      case "InlineMath": {
        if (touched(state, node.from, node.to) || this.crossesLine(node.from, node.to))
          this.add(node.from, node.to, markClass("cm-math-source"));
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
      case "FencedCode":
        return this.fencedCode(node);
      case "CodeBlock":
        this.lines(node.from, node.to, "cm-codeblock cm-indented-code");
        return false;
      case "Blockquote":
        return this.blockquote(node);
      case "QuoteMark":
        if (lineTouched(state, node.from)) this.add(node.from, node.to, markClass("cm-quote-mark"));
        else if (!this.onCalloutHead(node))
          this.add(node.from,
            Math.min(node.to + (this.text(node.to, node.to + 1) === " " ? 1 : 0), this.state.doc.lineAt(node.from).to),
            hide);
        return false;
      case "ListItem":
        this.listItem(node);
        return true;
      case "ListMark":
        this.listMark(node);
        return false;
      case "HTMLTag":
        if (this.context.renderHtml && !this.insideTable(node) && LINE_BREAK_TAG.test(this.text(node.from, node.to)) &&
          !lineTouched(state, node.from)) {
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
    for (let pos = node.from; pos <= node.to;) {
      const line = doc.lineAt(pos);
      if (line.number === last.number)
        this.line(line.from, shown ? "cm-setext-mark" : "cm-setext-mark cm-setext-mark-hidden");
      else this.line(line.from, `cm-h cm-h${level}`);
      pos = line.to + 1;
    }
    if (!shown) { for (const mark of node.getChildren("HeaderMark")) this.add(mark.from, mark.to, hide); }
    return true;
  }

  /** The definition of a reference link or image; a reference without one is marked as the plain text it is. */
  private reference(node: SyntaxNode): LinkDefinition | null {
    const definition = resolveReference(node, (from, to) => this.text(from, to), definitionsIn(this.state));
    if (!definition) this.add(node.from, node.to, markClass("cm-link-undefined"));
    return definition;
  }

  private link(node: SyntaxNode): boolean {
    const marks = node.getChildren("LinkMark");
    const url = node.getChild("URL");
    const open = marks[0];
    const close = marks[1];
    if (!open || !close) return true;
    const definition = url ? null : this.reference(node);
    if (!url && !definition) return true;
    if (touched(this.state, node.from, node.to)) {
      this.add(open.to, close.from, markClass("cm-link-label"));
      const label = node.getChild("LinkLabel");
      if (url) this.add(url.from, url.to, markClass("cm-link-url"));
      else if (label) this.add(label.from, label.to, markClass("cm-link-url"));
      return true;
    }
    if (close.from <= open.to) return true;
    const target = linkTarget(url ? this.text(url.from, url.to) : definition!.url);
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
    const definition = url ? null : this.reference(node);
    if (touched(this.state, node.from, node.to)) {
      if (url) this.add(url.from, url.to, markClass("cm-link-url"));
      const label = node.getChild("LinkLabel");
      if (definition && label) this.add(label.from, label.to, markClass("cm-link-url"));
      return false;
    }
    const marks = node.getChildren("LinkMark");
    if ((!url && !definition) || marks.length < 2) return false;
    let alt = this.text(marks[0]!.to, marks[1]!.from);
    let width: number | null = null;
    let height: number | null = null;
    const size = IMAGE_SIZE.exec(alt);
    if (size) {
      width = Number(size[1]);
      height = size[2] ? Number(size[2]) : null;
      alt = alt.slice(0, size.index);
    }
    const src = localFileUrl(this.context.folder(), url ? this.text(url.from, url.to) : definition!.url);
    this.add(node.from, node.to,
      Decoration.replace({ widget: new ImageWidget(src, alt, width, height, false, node.to) }));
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
      const src = localFileUrl(this.context.folder(), wiki.file);
      const widget = new ImageWidget(src, size ? wiki.file : written || wiki.file, size ? Number(size[1]) : null,
        size?.[2] ? Number(size[2]) : null, false, node.to);
      this.add(node.from, node.to, Decoration.replace({ widget }));
      return false;
    }
    const classes = "cm-rendered-link cm-wikilink" + (embed ? " cm-wiki-embed" : "");
    const widget = wiki.file ? new LinkWidget(wiki.display, classes, "wiki", wiki.target)
      : new LinkWidget(wiki.display, classes, "heading", wiki.heading);
    this.add(node.from, node.to, Decoration.replace({ widget }));
    return false;
  }

  private fencedCode(node: SyntaxNode): boolean {
    const doc = this.state.doc;
    const first = doc.lineAt(node.from);
    const last = doc.lineAt(node.to);
    const closed = last.number > first.number && FENCE.test(last.text);
    for (let pos = first.from; pos <= last.to;) {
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
    if (shown && enclosingItem(node)) {
      // Shown inside a list item, the fences stand at the item's indent as the code does.
      for (const line of closed ? [first, last] : [first]) {
        const indent = /^[ \t]*/.exec(line.text)![0].length;
        if (indent > 0) this.add(line.from, line.from + indent, hide);
      }
    }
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
    for (let pos = first.from; pos <= last.to;) {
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

  private listInfo(item: SyntaxNode): ListInfo {
    return listInfo(item, (from, to) => this.text(from, to), this.listDigits);
  }

  private listItem(item: SyntaxNode): void {
    const doc = this.state.doc;
    const classes = listClasses(this.listInfo(item));
    const mark = item.getChild("ListMark");
    const first = doc.lineAt(item.from);
    this.out.push(lineClass(`cm-list-line ${classes}`).range(first.from));
    if (mark && doc.lineAt(mark.from).number === first.number) {
      if (mark.from > first.from && this.text(first.from, mark.from).trim() === "")
        this.add(first.from, mark.from, hide);
      const task = item.getChild("Task")?.getChild("TaskMarker");
      let prefixEnd = task ? task.to : mark.to;
      if (this.text(prefixEnd, prefixEnd + 1) === " ") prefixEnd++;
      this.add(mark.from, prefixEnd, markClass("cm-list-prefix"));
    }
    const nested: [number, number][] = [];
    const blocks: SyntaxNode[] = [];
    for (let child = item.firstChild; child; child = child.nextSibling) {
      if (child.name === "BulletList" || child.name === "OrderedList") nested.push([child.from, child.to]);
      else if (!ITEM_TEXT.has(child.name)) blocks.push(child);
    }
    const column = contentColumn(item, first.text, first.from);
    for (let pos = first.to + 1; pos <= item.to;) {
      const line = doc.lineAt(pos);
      pos = line.to + 1;
      // A nested list starts at its first mark, after the indentation of its line: that line is the list's too.
      if (line.text.trim() === "" || nested.some(([from, to]) => line.to >= from && line.from <= to)) continue;
      const indent = /^[ \t]*/.exec(line.text)![0].length;
      const block = blocks.find((b) => line.to >= b.from && line.from <= b.to);
      if (block) {
        this.itemBlockLine(block, line, classes, Math.min(indent, column));
        continue;
      }
      this.out.push(lineClass(`cm-list-cont ${classes}`).range(line.from));
      if (indent > 0) this.add(line.from, line.from + indent, hide);
    }
  }

  /**
   * A line of a block inside a list item (code, a quote, a table's source): the block's own look at the
   * item's indent, and of its indentation only what makes it the item's is hidden (code keeps its own).
   */
  private itemBlockLine(block: SyntaxNode, line: { from: number; to: number; text: string }, classes: string,
    itemIndent: number): void {
    this.out.push(lineClass(`cm-list-block ${classes}`).range(line.from));
    // The fence lines are the code block's: it hides or replaces them whole.
    if (block.name === "FencedCode" && this.isFenceLine(block, line)) return;
    const cut = block.name === "FencedCode" || block.name === "CodeBlock"
      ? itemIndent : /^[ \t]*/.exec(line.text)![0].length;
    if (cut > 0) this.add(line.from, line.from + cut, hide);
  }

  private isFenceLine(code: SyntaxNode, line: { from: number; to: number; text: string }): boolean {
    const doc = this.state.doc;
    const first = doc.lineAt(code.from);
    const last = doc.lineAt(code.to);
    return line.from === first.from || (line.from === last.from && last.number > first.number && FENCE.test(line.text));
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

/**
 * Whether the preview draws a line as no line of text, so that the line numbers leave it out: the closing
 * fence of a code block the selection does not touch (only the block's bottom edge shows).
 */
export function hiddenLine(state: EditorState, lineNo: number): boolean {
  // The gutter also asks for the widest number it may show, which need not be a line of the text.
  if (lineNo <= 1 || lineNo > state.doc.lines || state.field(previewFocus, false) === undefined) return false;
  const line = state.doc.line(lineNo);
  if (!FENCE.test(line.text)) return false;
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(line.from, 1); node; node = node.parent) {
    if (node.name !== "FencedCode") continue;
    return state.doc.lineAt(node.to).number === lineNo && state.doc.lineAt(node.from).number < lineNo &&
      !touched(state, node.from, node.to);
  }
  return false;
}
