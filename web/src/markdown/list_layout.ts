/**
 * Where a list item's parts stand: the classes its lines carry, read by the style sheet, which places the
 * item's text, its further lines and the blocks inside it (code, quotes, tables) at the item's indent.
 */
import type { SyntaxNode } from "@lezer/common";

export interface ListInfo {
  depth: number;
  kind: "task" | "number" | "bullet";
  /** The widest number of a numbered list, in digits. */
  digits: number;
}

/**
 * The depth, kind and number width of a list item. `digitsOf` keeps the width of each list by its start,
 * so that a list is read once for all its items.
 */
export function listInfo(item: SyntaxNode, text: (from: number, to: number) => string,
  digitsOf: Map<number, number>): ListInfo {
  let lists = 0;
  for (let p = item.parent; p; p = p.parent) if (p.name === "BulletList" || p.name === "OrderedList") lists++;
  const list = item.parent;
  const task = item.getChild("Task") !== null;
  const numbered = list?.name === "OrderedList";
  let digits = 1;
  if (numbered && list) {
    const known = digitsOf.get(list.from);
    if (known !== undefined) digits = known;
    else {
      for (let child = list.firstChild; child; child = child.nextSibling) {
        const mark = child.getChild("ListMark");
        if (mark) digits = Math.max(digits, text(mark.from, mark.to).replace(/\D/g, "").length);
      }
      digitsOf.set(list.from, digits);
    }
  }
  return { depth: Math.min(6, Math.max(0, lists - 1)), kind: task ? "task" : numbered ? "number" : "bullet", digits };
}

export function listClasses(info: ListInfo): string {
  let cls = `cm-list-depth-${info.depth} cm-list-kind-${info.kind}`;
  if (info.digits > 1) cls += ` cm-list-wide cm-list-digits-${Math.min(info.digits, 9)}`;
  return cls;
}

/** The list item a node stands in (the innermost), or null. */
export function enclosingItem(node: SyntaxNode): SyntaxNode | null {
  for (let p = node.parent; p; p = p.parent) if (p.name === "ListItem") return p;
  return null;
}

/**
 * The column the item's content starts at on its first line: past the mark and the blanks after it (one
 * when more than four follow, or none); what stands at least that far in on a further line is the item's.
 */
export function contentColumn(item: SyntaxNode, lineText: string, lineFrom: number): number {
  const mark = item.getChild("ListMark");
  if (!mark) return 0;
  const markEnd = mark.to - lineFrom;
  const after = /^[ \t]*/.exec(lineText.slice(markEnd))![0].length;
  const blanks = after === 0 || after > 4 || markEnd + after >= lineText.length ? 1 : after;
  return markEnd + blanks;
}
