/**
 * Reference links: `[text][label]`, `[label][]` and `[label]` point at a definition `[label]: url "title"`
 * anywhere in the note. The parser reads both forms but pairs nothing; this module finds the definitions of
 * a syntax tree and resolves a link's label against them, as CommonMark does: labels match without regard
 * to case and with inner white space collapsed, and the first definition of a label wins.
 */
import { syntaxTree } from "@codemirror/language";
import { StateField, type EditorState } from "@codemirror/state";
import { Tree, TreeBuffer, type NodeSet, type SyntaxNode } from "@lezer/common";

export interface LinkDefinition {
  /** The written destination, as `linkTarget` and `localFileUrl` read a link's URL. */
  url: string;
  title: string;
}

export type LinkDefinitions = ReadonlyMap<string, LinkDefinition>;

/** A definition found in a tree, in the order of the text. */
interface Found extends LinkDefinition {
  label: string;
}

/**
 * The label a reference is matched by. A label that starts with "^" names a footnote, never a link.
 * Empty or footnote labels give null.
 */
export function normalizeLabel(written: string): string | null {
  const inner = written.replace(/^\[|\]$/g, "").trim().replace(/\s+/g, " ");
  if (inner === "" || inner.startsWith("^")) return null;
  // Lower then upper case folds the letters whose case forms differ in length, as case folding does.
  return inner.toLowerCase().toUpperCase();
}

/** Blocks that may hold definitions inside them. */
const CONTAINERS = new Set(["Document", "Blockquote", "BulletList", "OrderedList", "ListItem"]);

/**
 * The definitions of each subtree, by the subtree's object: an edit builds new nodes only along the path to
 * what changed and hands every other subtree over as it was, so a note's definitions are found again by
 * reading just the new nodes. A node is only handed over for unchanged text, so what it holds stays true.
 */
const found = new WeakMap<Tree | TreeBuffer, readonly Found[]>();

function definitionOf(text: Read, node: SyntaxNode): Found | null {
  const label = node.getChild("LinkLabel");
  const url = node.getChild("URL");
  if (!label || !url) return null;
  const normal = normalizeLabel(text(label.from, label.to));
  if (normal === null) return null;
  const title = node.getChild("LinkTitle");
  return {
    label: normal,
    url: text(url.from, url.to),
    title: title ? text(title.from + 1, title.to - 1) : "",
  };
}

/** Reads the text between two positions of the whole text. */
type Read = (from: number, to: number) => string;

/** The id of the definition's node type in each set of node types; -1 where a set has none. */
const definitionIds = new WeakMap<NodeSet, number>();

/**
 * Whether a buffer holds a definition anywhere. A long note's parse hands over the blocks of megabytes at
 * once after a jump, thousands of buffers, and reading each through a tree of its own took 65 to 190 ms of
 * that transaction; the buffer's list of node types says it in a few reads.
 */
function holdsDefinition(buffer: TreeBuffer): boolean {
  let id = definitionIds.get(buffer.set);
  if (id === undefined) {
    id = buffer.set.types.find((type) => type.name === "LinkReference")?.id ?? -1;
    definitionIds.set(buffer.set, id);
  }
  if (id < 0) return false;
  // Four numbers a node, its type's id first.
  const nodes = buffer.buffer;
  for (let i = 0; i < nodes.length; i += 4) if (nodes[i] === id) return true;
  return false;
}

const NONE: readonly Found[] = [];

function inNode(node: Tree | TreeBuffer, read: Read, start: number): readonly Found[] {
  if (node instanceof TreeBuffer && !holdsDefinition(node)) return NONE;
  const known = found.get(node);
  if (known) return known;
  const out: Found[] = [];
  if (node instanceof Tree && (node.type.isAnonymous || CONTAINERS.has(node.type.name))) {
    node.children.forEach((child, i) => {
      if (child instanceof Tree || child instanceof TreeBuffer) {
        const inner = inNode(child, read, start + node.positions[i]!);
        if (inner.length > 0) out.push(...inner);
      }
    });
  } else if (node instanceof TreeBuffer || node.type.name === "LinkReference") {
    // Read through a tree of this node alone, so that the node's own children can be asked for by name.
    const alone = new Tree(Tree.empty.type, [node], [0], node.length);
    const text = (from: number, to: number): string => read(start + from, start + to);
    alone.iterate({
      enter: (ref) => {
        if (ref.name === "LinkReference") {
          const definition = definitionOf(text, ref.node);
          if (definition) out.push(definition);
          return false;
        }
        return ref.type.isAnonymous || CONTAINERS.has(ref.name);
      },
    });
  }
  found.set(node, out);
  return out;
}

function mapOf(list: readonly Found[]): Map<string, LinkDefinition> {
  const map = new Map<string, LinkDefinition>();
  for (const item of list) if (!map.has(item.label)) map.set(item.label, { url: item.url, title: item.title });
  return map;
}

function sameDefinitions(a: LinkDefinitions, b: LinkDefinitions): boolean {
  if (a.size !== b.size) return false;
  for (const [label, definition] of a) {
    const other = b.get(label);
    if (!other || other.url !== definition.url || other.title !== definition.title) return false;
  }
  return true;
}

/** The definitions in a tree of a whole text. */
export function definitionsOf(tree: Tree, read: Read): LinkDefinitions {
  return mapOf(inNode(tree, read, 0));
}

function readerOf(state: EditorState): Read {
  return (from, to) => state.doc.sliceString(from, to);
}

interface DefinitionsState {
  tree: Tree;
  definitions: LinkDefinitions;
}

/**
 * The note's definitions as far as the parse has got. The map stays the same object while the definitions
 * do, so that what depends on it can tell a change by identity.
 */
export const linkDefinitions = StateField.define<DefinitionsState>({
  create(state) {
    const tree = syntaxTree(state);
    return { tree, definitions: definitionsOf(tree, readerOf(state)) };
  },
  update(value, tr) {
    const tree = syntaxTree(tr.state);
    if (tree === value.tree) return value;
    const definitions = definitionsOf(tree, readerOf(tr.state));
    return { tree, definitions: sameDefinitions(definitions, value.definitions) ? value.definitions : definitions };
  },
});

/** The definitions of a note: kept by the preview, else found in its tree (from what an earlier look kept). */
export function definitionsIn(state: EditorState): LinkDefinitions {
  return state.field(linkDefinitions, false)?.definitions ?? definitionsOf(syntaxTree(state), readerOf(state));
}

/**
 * The label a `Link` or `Image` without a destination is looked up by: its second bracket's text, or for a
 * collapsed (`[label][]`) or shortcut (`[label]`) reference its own text. Null when the node is no reference.
 */
export function referenceLabel(node: SyntaxNode, text: Read): string | null {
  if (node.getChild("URL")) return null;
  const marks = node.getChildren("LinkMark");
  const open = marks[0];
  const close = marks[1];
  if (!open || !close) return null;
  // "[text]()" has marks for its parentheses and no URL: an empty destination, not a reference.
  if (marks.length > 2) return null;
  const label = node.getChild("LinkLabel");
  const written = label && label.to - label.from > 2 ? text(label.from, label.to) : text(open.to, close.from);
  return normalizeLabel(written);
}

/** The definition a reference link or image resolves to, or null (not a reference, or no definition). */
export function resolveReference(node: SyntaxNode, text: Read, definitions: LinkDefinitions): LinkDefinition | null {
  const label = referenceLabel(node, text);
  return label === null ? null : definitions.get(label) ?? null;
}
