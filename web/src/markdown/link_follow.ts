/**
 * Following links from the page: a press on a rendered link opens it; in the source, Ctrl (Cmd on macOS)
 * and a press opens the link under the pointer. Anchors and headings scroll this document; everything
 * else goes to the shell, which resolves it.
 */
import { syntaxTree } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { DocumentContext } from "../view/document_context";
import { definitionsIn, resolveReference } from "./link_references";
import { linkTarget, type LinkTarget } from "./link_target";
import { wikiInner, wikiTarget } from "./markdown_extensions";

export function followLink(view: EditorView, kind: string, target: string): void {
  const context = view.state.facet(DocumentContext);
  if (kind === "anchor") context.scrollToAnchor(target);
  else if (kind === "heading") context.scrollToHeading(target);
  else context.openLink(kind, target);
}

function insideLinkOrImage(node: SyntaxNode): boolean {
  for (let p = node.parent; p; p = p.parent) if (p.name === "Link" || p.name === "Image") return true;
  return false;
}

function linkOf(view: EditorView, node: SyntaxNode): LinkTarget | null {
  const text = (from: number, to: number): string => view.state.doc.sliceString(from, to);
  for (let n: SyntaxNode | null = node; n; n = n.parent) {
    switch (n.name) {
      case "Link": {
        const url = n.getChild("URL");
        if (url) return linkTarget(text(url.from, url.to));
        const definition = resolveReference(n, text, definitionsIn(view.state));
        return definition ? linkTarget(definition.url) : null;
      }
      case "Wikilink":
      case "WikiEmbed": {
        const wiki = wikiTarget(wikiInner(text(n.from, n.to)));
        return wiki.file ? { kind: "wiki", target: wiki.target } : { kind: "heading", target: wiki.heading };
      }
      case "Autolink":
        return insideLinkOrImage(n) ? null : { kind: "url", target: text(n.from + 1, n.to - 1) };
      case "URL":
        if (n.parent?.name === "Autolink") continue;
        if (insideLinkOrImage(n)) continue;
        return { kind: "url", target: text(n.from, n.to) };
    }
  }
  return null;
}

/** The link at a position of the source, looking at the node on either side of it. */
export function linkAt(view: EditorView, pos: number): LinkTarget | null {
  const tree = syntaxTree(view.state);
  return linkOf(view, tree.resolveInner(pos, 1)) ?? linkOf(view, tree.resolveInner(pos, -1));
}

export const linkHandler = EditorView.domEventHandlers({
  mousedown(event, view) {
    if (event.button !== 0) return false;
    const element = event.target instanceof Element ? event.target.closest<HTMLElement>("[data-link-target]") : null;
    if (element && element.dataset.linkTarget !== undefined) {
      event.preventDefault();
      followLink(view, element.dataset.linkKind ?? "url", element.dataset.linkTarget);
      return true;
    }
    if (!event.ctrlKey && !event.metaKey) return false;
    const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
    if (pos === null) return false;
    const link = linkAt(view, pos);
    if (!link) return false;
    event.preventDefault();
    followLink(view, link.kind, link.target);
    return true;
  },
});
