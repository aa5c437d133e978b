/** The block widgets of the live preview: tables, properties, math and HTML blocks, callout folds, images. */
import type { EditorState, Range } from "@codemirror/state";
import { Decoration } from "@codemirror/view";
import type { SyntaxNode, Tree } from "@lezer/common";
import { tableSourceRange } from "../view/table_state";
import { calloutLine, isFolded } from "./callouts";
import { hasOtherTags, isImageFile, leavesElementOpen, markdownToHtml } from "./html_render";
import { definitionsIn, normalizeLabel } from "./link_references";
import { enclosingItem, listClasses, listInfo } from "./list_layout";
import { localFileUrl } from "./link_target";
import { wikiInner, wikiTarget } from "./markdown_extensions";
import { blockMathTex } from "./math";
import { IMAGE_SIZE } from "./preview_marks";
import { foldToggles, previewContextOf, previewFocus, tableWidget, touched,
  type PreviewContext } from "./preview_state";
import { acceptedHtml, HiddenBlockWidget, HtmlWidget, ImageWidget, MathBlockWidget,
  PropertiesWidget } from "./preview_widgets";
import { blockTree, overlappingBlocks } from "./syntax_blocks";
import { widgetHeights } from "./widget_heights";

const ENTERED = new Set(["Document", "Blockquote", "BulletList", "OrderedList", "ListItem"]);

/** How far on a disclosure's closing tag is looked for (and back its opening one): in characters, in blocks. */
const DISCLOSURE_REACH = 32 * 1024;
const DISCLOSURE_BLOCKS = 200;

/** Opening minus closing disclosure tags in an HTML text. */
function detailsDepth(html: string): number {
  const text = html.replace(/<!--[\s\S]*?(?:-->|$)/g, "");
  return (text.match(/<details(?=[\s>])/gi)?.length ?? 0) - (text.match(/<\/details\s*>/gi)?.length ?? 0);
}

/**
 * The HTML block among the next siblings of an HTML block that closes the disclosure the block opens and
 * leaves open, or null (no disclosure, or none that closes within reach).
 */
export function disclosureEnd(node: SyntaxNode, read: (from: number, to: number) => string): SyntaxNode | null {
  if (node.name !== "HTMLBlock") return null;
  const opening = read(node.from, node.to);
  if (!/^\s*<details[\s>]/i.test(opening)) return null;
  let depth = detailsDepth(opening);
  if (depth <= 0) return null;
  let blocks = 0;
  for (let next = node.nextSibling; next && next.from - node.to <= DISCLOSURE_REACH && blocks++ < DISCLOSURE_BLOCKS;
    next = next.nextSibling) {
    if (next.name !== "HTMLBlock") continue;
    depth += detailsDepth(read(next.from, next.to));
    if (depth <= 0) return depth === 0 ? next : null;
  }
  return null;
}

/**
 * A stretch of the text widened over the disclosures written over several top-level blocks that it
 * touches: their widget stands for all those blocks, so it is built from its opening block or not at all.
 */
export function disclosureSpan(state: EditorState, tree: Tree, from: number, to: number): [number, number] {
  const reachFrom = Math.max(0, from - DISCLOSURE_REACH);
  // Most notes hold none: one look at the text spares the walk.
  if (!/<details/i.test(state.doc.sliceString(reachFrom, to))) return [from, to];
  const read = (a: number, b: number): string => state.doc.sliceString(a, b);
  let start = from;
  let end = to;
  for (const block of overlappingBlocks(tree, reachFrom, to)) {
    for (let top = blockTree(tree, block).topNode.firstChild; top; top = top.nextSibling) {
      if (top.name !== "HTMLBlock") continue;
      // Its siblings are looked through in the whole tree.
      const whole = tree.topNode.childAfter(top.from);
      if (!whole || whole.from !== top.from) continue;
      const close = disclosureEnd(whole, read);
      if (!close || close.to < from || top.from >= to) continue;
      start = Math.min(start, top.from);
      end = Math.max(end, close.to);
    }
  }
  return [start, end];
}

class BlockBuilder {
  readonly out: Range<Decoration>[] = [];
  private tableIndex = 0;
  private readonly listDigits = new Map<number, number>();
  private readonly heights: ReadonlyMap<string, number>;

  constructor(
    private readonly state: EditorState,
    private readonly context: PreviewContext,
  ) {
    this.heights = widgetHeights(state);
  }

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

  /** Builds the widgets of a block; the end of what it drew, past the node when it took its next siblings too. */
  block(node: SyntaxNode): number {
    if (ENTERED.has(node.name)) {
      if (node.name === "Blockquote") this.calloutFold(node);
      let drawnTo = -1;
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.from < drawnTo) continue;
        drawnTo = this.block(child);
      }
      return node.to;
    }
    if (!this.startsLine(node) && !(node.name === "Table" && this.quotedLine(node))) return node.to;
    const state = this.state;
    const isTouched = touched(state, node.from, node.to);
    const html = this.context.renderHtml;
    switch (node.name) {
      case "Table": {
        const index = this.tableIndex++;
        const range = state.field(tableSourceRange, false) ?? null;
        const factory = state.facet(tableWidget);
        if (!factory || (range && range.from <= node.to && range.to >= node.from)) return node.to;
        const prefix = this.text(state.doc.lineAt(node.from).from, node.from);
        const item = enclosingItem(node);
        const listClass = item
          ? `cm-list-block ${listClasses(listInfo(item, (from, to) => this.text(from, to), this.listDigits))}` : "";
        const deco = factory(this.text(node.from, node.to), this.context.folder(), index, html, prefix, listClass);
        if (deco) this.out.push(deco.range(state.doc.lineAt(node.from).from, state.doc.lineAt(node.to).to));
        return node.to;
      }
      case "Frontmatter":
        if (!isTouched)
          this.replaceLines(node, new PropertiesWidget(this.text(node.from, node.to), this.context.folder(), html));
        return node.to;
      case "MathBlock": {
        const tex = blockMathTex(this.text(node.from, node.to));
        if (isTouched) this.after(node.to, new MathBlockWidget(tex, true, this.heights));
        else this.replaceLines(node, new MathBlockWidget(tex, false, this.heights));
        return node.to;
      }
      case "HTMLBlock":
        if (!html) return node.to;
        return this.disclosure(node) ?? (isTouched ? node.to : this.html(node, this.text(node.from, node.to)));
      case "Paragraph":
        this.paragraph(node, isTouched);
        return node.to;
      case "LinkReference": {
        // A definition shows only while the caret is on it; its links show where they are written.
        const label = node.getChild("LinkLabel");
        if (!isTouched && label && normalizeLabel(this.text(label.from, label.to)) !== null)
          this.replaceLines(node, new HiddenBlockWidget());
        return node.to;
      }
      default:
        if (node.name.startsWith("ATXHeading") && isTouched) this.imagePreviews(node);
        return node.to;
    }
  }

  /**
   * A disclosure written over several blocks (its opening tags, blank lines, Markdown, its closing tag), as
   * one HTML block whose body is the Markdown between rendered; the end of its closing block, or null when
   * the block opens none that closes within reach. Touched, it shows as source and draws nothing.
   */
  disclosure(node: SyntaxNode): number | null {
    const read = (from: number, to: number): string => this.text(from, to);
    const close = disclosureEnd(node, read);
    if (!close) return null;
    if (touched(this.state, node.from, close.to)) return node.to;
    const opening = this.text(node.from, node.to);
    const indent = /^[ \t]*/.exec(this.text(this.state.doc.lineAt(node.from).from, node.from))![0].length;
    const body = this.text(node.to, close.from).split("\n").map((line) =>
      line.slice(
        Math.min(indent, /^[ \t]*/.exec(line)![0].length),
      )
    ).join("\n");
    const html = `${opening}\n${markdownToHtml(body, true, definitionsIn(this.state))}\n${
      this.text(close.from, close.to)
    }`;
    const folder = this.context.folder();
    if (!acceptedHtml(html, folder) || leavesElementOpen(html)) return null;
    const doc = this.state.doc;
    const from = doc.lineAt(node.from).from;
    this.out.push(
      Decoration.replace({ widget: new HtmlWidget(html, folder, this.toggled(from), this.heights), block: true })
        .range(from, doc.lineAt(close.to).to),
    );
    return close.to;
  }

  private toggled(lineFrom: number): boolean {
    return this.state.field(foldToggles, false)?.includes(lineFrom) ?? false;
  }

  html(node: SyntaxNode, html: string): number {
    const folder = this.context.folder();
    // An element that the following blocks go on and close is shown as source with them, never drawn in part.
    if (acceptedHtml(html, folder) && !leavesElementOpen(html))
      this.replaceLines(node,
        new HtmlWidget(html, folder, this.toggled(this.state.doc.lineAt(node.from).from), this.heights));
    return node.to;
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
    if (tags && onlyTags) {
      this.html(node, source);
      return;
    }
    if (hasOtherTags(node, (from, to) => this.text(from, to)))
      this.html(node, markdownToHtml(source, true, definitionsIn(this.state)));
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
        const src = localFileUrl(folder, this.text(url.from, url.to));
        this.after(child.to,
          new ImageWidget(src, alt, size ? Number(size[1]) : null, size?.[2] ? Number(size[2]) : null, true, child.to));
      } else if (child.name === "WikiEmbed") {
        const wiki = wikiTarget(wikiInner(this.text(child.from, child.to)));
        if (isImageFile(wiki.file))
          this.after(child.to,
            new ImageWidget(localFileUrl(folder, wiki.file), wiki.file, null, null, true, child.to));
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

export function blockDecorations(state: EditorState, tree: Tree, from: number, to: number): Range<Decoration>[] {
  const builder = new BlockBuilder(state, previewContextOf(state));
  const blocks = overlappingBlocks(tree, from, to);
  const first = blocks[0];
  if (!first) return builder.out;
  // One cursor stepping from block to block: resolving each block from the top of the tree would descend
  // into its inline nodes every time, and a long note has tens of thousands of blocks.
  const cursor = tree.cursor();
  cursor.moveTo(first.from, 1);
  while (cursor.node.parent?.parent) cursor.parent();
  let drawnTo = -1;
  if (cursor.from === first.from && !cursor.type.isTop) {
    do {
      if (cursor.from >= to) break;
      if (cursor.to > from && cursor.from >= drawnTo) drawnTo = builder.block(cursor.node);
    } while (cursor.nextSibling());
    return builder.out;
  }
  for (const block of blocks) {
    let node: SyntaxNode = tree.resolveInner(block.from, 1);
    while (node.parent && node.parent.parent) node = node.parent;
    if (node.from === block.from && node.from >= drawnTo) drawnTo = builder.block(node);
  }
  return builder.out;
}
