/** The block widgets of the live preview: tables, properties, math and HTML blocks, callout folds, images. */
import type { EditorState, Range } from "@codemirror/state";
import { Decoration } from "@codemirror/view";
import type { SyntaxNode, Tree } from "@lezer/common";
import { tableSourceRange } from "../view/table_state";
import { calloutLine, isFolded } from "./callouts";
import { hasOtherTags, isImageFile, leavesElementOpen, markdownToHtml } from "./html_render";
import { localFileUrl } from "./link_target";
import { wikiInner, wikiTarget } from "./markdown_extensions";
import { blockMathTex } from "./math";
import { IMAGE_SIZE } from "./preview_marks";
import { foldToggles, previewContextOf, previewFocus, tableWidget, touched,
  type PreviewContext } from "./preview_state";
import { acceptedHtml, HiddenBlockWidget, HtmlWidget, ImageWidget, MathBlockWidget,
  PropertiesWidget } from "./preview_widgets";
import { overlappingBlocks } from "./syntax_blocks";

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
        if (!isTouched)
          this.replaceLines(node, new PropertiesWidget(this.text(node.from, node.to), this.context.folder(), html));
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
        if (node.name.startsWith("ATXHeading") && isTouched) this.imagePreviews(node);
    }
  }

  html(node: SyntaxNode, html: string): void {
    const folder = this.context.folder();
    // An element that the following blocks go on and close is shown as source with them, never drawn in part.
    if (acceptedHtml(html, folder) && !leavesElementOpen(html)) this.replaceLines(node, new HtmlWidget(html, folder));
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
    if (hasOtherTags(node, (from, to) => this.text(from, to))) this.html(node, markdownToHtml(source, true));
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
