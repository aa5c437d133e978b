/**
 * Markdown parsing in chunks, so that typing in a long document costs the same near its end as near its start.
 *
 * The Markdown parser keeps every top-level block as a direct child of the document and, after an edit,
 * walks all of them again to reuse the unchanged ones: in a 5 MB document that is over a hundred thousand
 * blocks a keystroke. This parser groups top-level blocks into chunks of a few hundred characters and, after an edit,
 * reuses unchanged chunks whole; only the text from the start of the edited chunk to the next chunk that can
 * be reused is given to the Markdown parser, which reuses what it can inside that window.
 *
 * A chunk may only end where the whole-document parse has a fresh start: a top-level block begins there after
 * a blank line, and the parse that found it had seen two more lines (no block's extent depends on more than
 * the line after it). Runs of chunks are held in groups, and runs of groups in bands, which are reused whole
 * the same way, so that an edit looks at a few bands, the groups of one and the chunks of one group, not at
 * every chunk of a long document. Chunks and groups
 * are anonymous nodes, so the named nodes of the tree are exactly those of a parse of the whole text at once.
 */
import { NodeProp, NodeSet, NodeType, Parser, Tree, TreeBuffer, TreeFragment } from "@lezer/common";
import type { Input, PartialParse } from "@lezer/common";
import { Language, LanguageSupport, ParseContext } from "@codemirror/language";
import { MarkdownParser } from "@lezer/markdown";
import { withinBudget } from "./preview_budget";
import { overlappingBlocks, type Block } from "./syntax_blocks";

/** Chunks are cut at the first fresh start after this many characters. */
export const CHUNK_SIZE = 256;
/**
 * A window that has no old chunk to meet again is parsed this far at a time. Its blocks are packed and cut
 * into chunks in the one step that ends its parse, so the window bounds that step: windows of 256 KB made it
 * take 50 to 200 ms in a long note's parse after a jump, past the time any caller of the parse had given it.
 */
const OPEN_WINDOW = 16 * 1024;
/** How far back a blank line is looked for before a possible cut. */
const LOOK_BACK = 256;

const CHUNK = NodeType.define({ id: 0xffff });
const GROUP = NodeType.define({ id: 0xfffe });
/** Runs of groups, so that the document's list of them is short too: a few bands, and the groups of one. */
const BAND = NodeType.define({ id: 0xfffd });
/** How many chunks a group, or groups a band, holds at most. */
const GROUP_SIZE = 32;
/**
 * Packed blocks go into chunks this many times the chunk size. Each chunk is half a dozen objects of the
 * engine besides its one buffer of nodes, which in chunks of the plain size weighed as much as the nodes
 * themselves; after a jump into the middle of a long note the tree holds all the text before it that way.
 * Packed text lies away from any edit, and the first edit into such a chunk parses its text again (some
 * 8 KB, a fraction of a millisecond), as it does in any packed chunk, whose blocks the Markdown parser
 * cannot take over.
 */
const PACKED_CHUNKS = 32;

/** Whether the node holds chunks or groups of them. */
function holdsChunks(tree: Tree): boolean {
  return tree.type === GROUP || tree.type === BAND;
}

/** For a chunk, the length of the two lines after it in the text it was last taken over in. */
const lookaheadLengths = new WeakMap<Tree, number>();

/**
 * For the last chunk of a parse that was told to stop: where it stopped, from the chunk's start, and the text
 * it saw after the chunk. The editor parses only up to the end of the view and a stretch further, so after
 * every keystroke the parse stops at the same place again; with the same text there it gives the same chunk.
 */
const tails = new WeakMap<Tree, { stop: number; after: string }>();

/** An old chunk or group of chunks. */
interface OldChunk {
  from: number;
  to: number;
  tree: Tree;
  /** The end of the unchanged text the chunk lies in. */
  unchangedTo: number;
  /** Whether the two lines after the chunk are unchanged too; found out when first needed. */
  usable: boolean | undefined;
  /** Whether the chunk ends where the old parse was told to stop (it can only be taken by a parse that stops there too). */
  tail: boolean;
  /** Where the chunk starts in the fragment's tree, and the fragment: what its chunks are listed from when needed. */
  base: number;
  fragment: TreeFragment;
}

interface Region {
  from: number;
  to: number;
  /** The old chunk start the window must reach with a fresh start, or null for an open window. */
  target: number | null;
  parse: PartialParse;
  /** The node types of the window's parser. */
  nodeSet: NodeSet | undefined;
}

/**
 * Blocks that the parser sees only at the start of the document (front matter): a window that starts
 * later is parsed without them, and how far the first one reaches decides how much text the first window
 * must hold.
 */
export interface StartBlocks {
  /** The names of those block parsers. */
  names: readonly string[];
  /** Where the start block of a text ends, or null when the text has none. */
  end: (input: Input) => number | null;
}

export class ChunkedMarkdownParser extends Parser {
  readonly topType: NodeType;
  readonly hashProp: [NodeProp<number>, number][];
  /** The inner parser without the start blocks, for windows that begin later on. */
  readonly rest: Parser;
  /** The node types of the inner parsers' trees, which packed blocks are read with (none when the inner parser is not the Markdown one). */
  readonly nodeSets: ReadonlyMap<Parser, NodeSet>;

  constructor(
    readonly inner: Parser,
    readonly chunkSize = CHUNK_SIZE,
    readonly start: StartBlocks | null = null,
  ) {
    super();
    this.rest = start && inner instanceof MarkdownParser ? inner.configure({ remove: start.names }) : inner;
    this.nodeSets = new Map(
      [this.inner, this.rest].flatMap((
        parser,
      ) => (parser instanceof MarkdownParser ? [[parser, parser.nodeSet] as const] : [])),
    );
    const empty = inner.parse("");
    this.topType = empty.type;
    const hash = empty.prop(NodeProp.contextHash);
    this.hashProp = hash === undefined ? [] : [[NodeProp.contextHash, hash]];
  }

  createParse(
    input: Input,
    fragments: readonly TreeFragment[],
    ranges: readonly { from: number; to: number }[],
  ): PartialParse {
    const [range] = ranges;
    if (ranges.length !== 1 || !range || range.from !== 0 || range.to !== input.length) {
      return this.inner.startParse(input, fragments, ranges);
    }
    return new ChunkedParse(this, input, fragments);
  }

  /**
   * The parse of a stretch of text on its own, as a parse of the whole text reads it when the stretch starts
   * a section (`from` is where it starts in the document); lines past the preview's bounds read as blank.
   */
  parseSection(text: string, from: number): Tree {
    return (from === 0 ? this.inner : this.rest).parse(withinBudget(text));
  }

  /** A tree of the given type over children, grouped the way the Markdown parser groups its own. */
  build(type: NodeType, children: (Tree | TreeBuffer)[], positions: number[], length: number): Tree {
    return new Tree(type, children, positions, length, this.hashProp).balance({
      makeTree: (c, p, l) => new Tree(NodeType.none, c, p, l, this.hashProp),
    });
  }

  /**
   * A tree of the given type over chunks or groups, with anonymous nodes of at most `BRANCH` children
   * between, which is all a lookup needs. Balanced the way blocks are, a list of them is cut down to pairs:
   * dozens of nodes built again at every keystroke for the document's list of groups alone.
   */
  gather(type: NodeType, children: readonly Tree[], positions: readonly number[], length: number): Tree {
    const count = children.length;
    if (count <= BRANCH) return new Tree(type, children, positions, length, this.hashProp);
    let capacity = BRANCH;
    while (capacity * BRANCH < count) capacity *= BRANCH;
    const parts = Math.ceil(count / capacity);
    const nodes: Tree[] = [];
    const starts: number[] = [];
    for (let part = 0; part < parts; part++) {
      const from = Math.floor((part * count) / parts);
      const to = Math.floor(((part + 1) * count) / parts);
      const start = positions[from]!;
      const inner = children.slice(from, to);
      const at = positions.slice(from, to);
      for (let i = 0; i < at.length; i++) at[i]! -= start;
      nodes.push(this.gather(NodeType.none, inner, at, positions[to - 1]! + children[to - 1]!.length - start));
      starts.push(start);
    }
    return new Tree(type, nodes, starts, length, this.hashProp);
  }
}

/** The most children a node of chunks or groups holds. */
const BRANCH = 16;

class ChunkedParse implements PartialParse {
  stoppedAt: number | null = null;
  private pos = 0;
  private reported = 0;
  private readonly chunks: Tree[] = [];
  private readonly positions: number[] = [];
  private readonly old: OldChunk[];
  private next = 0;
  private region: Region | null = null;
  /** Where the block that only the document's start may hold ends, or null when there is none. */
  private readonly startEnd: number | null;

  constructor(
    private readonly owner: ChunkedMarkdownParser,
    private readonly input: Input,
    private readonly fragments: readonly TreeFragment[],
  ) {
    this.old = unchangedChunks(fragments);
    this.startEnd = owner.start ? owner.start.end(input) : null;
  }

  get parsedPos(): number {
    const at = this.region ? this.region.from + this.region.parse.parsedPos : this.pos;
    this.reported = Math.max(this.reported, Math.min(at, this.input.length));
    return this.reported;
  }

  advance(): Tree | null {
    if (this.region) {
      this.advanceRegion(this.region);
      return null;
    }
    if (this.pos >= this.input.length || (this.stoppedAt !== null && this.pos >= this.stoppedAt)) return this.finish();
    if (!this.reuseChunks()) this.region = this.startRegion(this.pos, this.pos === 0 ? (this.startEnd ?? 0) : 0);
    return null;
  }

  stopAt(pos: number): void {
    if (this.stoppedAt !== null && this.stoppedAt < pos) throw new RangeError("Can't move stoppedAt forward");
    this.stoppedAt = pos;
    const region = this.region;
    if (region && pos < region.to) {
      const relative = Math.max(0, pos - region.from);
      if (region.parse.stoppedAt === null || region.parse.stoppedAt > relative) region.parse.stopAt(relative);
    }
  }

  /**
   * Takes every old chunk that starts where the parse is; false when there is none. A group comes before
   * its first chunk in the list: where the group cannot be taken whole, its chunks may be.
   */
  private reuseChunks(): boolean {
    let reused = false;
    for (let chunk = this.old[this.next]; chunk; chunk = this.old[this.next]) {
      if (chunk.from < this.pos) {
        this.next++;
        continue;
      }
      if (chunk.from > this.pos) break;
      if (!this.usable(chunk)) {
        if (!holdsChunks(chunk.tree)) break;
        this.expand(this.next);
        this.next++;
        continue;
      }
      if (this.stoppedAt !== null && this.pos >= this.stoppedAt) break;
      this.push(chunk.tree, chunk.from);
      this.pos = chunk.to;
      this.next++;
      reused = true;
    }
    return reused;
  }

  /**
   * A window from `from` up to the first old chunk at least `minLength` further on (and two lines into it,
   * to see whether a block starts there), or an open window when there is none.
   */
  private startRegion(from: number, minLength: number): Region {
    let found: OldChunk | undefined;
    for (let i = this.next; i < this.old.length && !found; i++) {
      const chunk = this.old[i]!;
      if (chunk.to <= from) continue;
      if (chunk.from > from && chunk.from - from >= minLength && this.usable(chunk)) found = chunk;
      else if (holdsChunks(chunk.tree)) this.expand(i);
    }
    const target = found ? found.from : null;
    const length = this.input.length;
    let to = target !== null ? lookaheadEnd(this.input, target, length)
      : Math.min(length, from + Math.max(OPEN_WINDOW, minLength));
    // A parse told where to stop needs the text only a little past that.
    if (this.stoppedAt !== null && this.stoppedAt >= from)
      to = Math.min(to, lookaheadEnd(this.input, this.stoppedAt, length));
    // A line the preview cannot render in time is read as blank: the document shows such a note as source.
    const text = withinBudget(this.input.read(from, to));
    // At the start, old nodes are not taken over at the first line: whether a start block begins there
    // depends on text further on than the old node's own end.
    const keepFrom = from === 0 && this.startEnd !== null ? text.indexOf("\n") + 1 : from;
    const parser = from === 0 ? this.owner.inner : this.owner.rest;
    const parse = parser.startParse(text, windowFragments(this.owner, this.fragments, from, to, keepFrom));
    if (this.stoppedAt !== null && this.stoppedAt < to) parse.stopAt(Math.max(0, this.stoppedAt - from));
    return { from, to, target, parse, nodeSet: this.owner.nodeSets.get(parser) };
  }

  private advanceRegion(region: Region): void {
    const tree = inDocumentPositions(region.from, () => region.parse.advance());
    if (!tree) return;
    this.region = null;
    // Text parsed in an open window lies away from any edit (the start of a document, the text before a
    // jump): its blocks are packed. Where an edit was, they stay as the parser gave them, for it to take
    // over at the next keystroke.
    const parsed = overlappingBlocks(tree, -Infinity, Infinity, region.from);
    const nodeSet = region.nodeSet;
    const packing = region.target === null && nodeSet !== undefined;
    const blocks = packing
      ? parsed.map((block) => ({ node: packed(block.node, nodeSet), from: block.from }))
      : withOldNodes(this.fragments, parsed);
    const size = packing ? this.owner.chunkSize * PACKED_CHUNKS : this.owner.chunkSize;
    const end = Math.min(region.to, region.from + tree.length);
    const whole = end >= region.to;
    if (!whole || region.to === this.input.length || (this.stoppedAt !== null && end >= this.stoppedAt)) {
      // Stopped, or reached the end of the document: everything parsed is taken.
      this.commit(blocks, region.from, end, end, size);
      if (this.stoppedAt !== null && end >= this.stoppedAt) this.noteTail(region.from, end);
      return;
    }
    if (region.target !== null) {
      const target = region.target;
      if (blocks.some((block) => block.from === target) && blankLineBefore(this.input, target)) {
        this.commit(blocks, region.from, target, region.to, size);
      } else {
        this.region = this.startRegion(region.from, 2 * (region.to - region.from));
      }
      return;
    }
    // An open window: up to its last fresh start; with none, a larger window.
    const cut = this.lastCut(blocks, region.from, region.to);
    if (cut === null) this.region = this.startRegion(region.from, 2 * (region.to - region.from));
    else this.commit(blocks, region.from, cut, region.to, size);
  }

  private lastCut(blocks: Block[], from: number, seen: number): number | null {
    return blocks.findLast((block) => block.from > from && this.canCut(block.from, seen))?.from ?? null;
  }

  /** Whether the parse, having seen the text up to `seen`, has a fresh start at the block beginning at `at`. */
  private canCut(at: number, seen: number): boolean {
    return lookaheadEnd(this.input, at, seen) <= seen && blankLineBefore(this.input, at);
  }

  /**
   * Turns the blocks of [from, end) into chunks of about `size` characters, each ending at a fresh start. A
   * parse told to stop reads on to the end of its window without parsing the nested languages there: what
   * lies past the stop stays in the last chunk, which only a parse that stops at the same place takes over.
   */
  private commit(blocks: Block[], from: number, end: number, seen: number, size: number): void {
    const cutsUpTo = this.stoppedAt ?? Infinity;
    let start = from;
    let children: (Tree | TreeBuffer)[] = [];
    let positions: number[] = [];
    for (const block of blocks) {
      if (block.from >= end) break;
      if (children.length > 0 && block.from <= cutsUpTo && block.from - start >= size &&
        this.canCut(block.from, seen)) {
        this.push(this.chunk(children, positions, block.from - start), start);
        start = block.from;
        children = [];
        positions = [];
      }
      children.push(block.node);
      positions.push(block.from - start);
    }
    if (end > start || children.length > 0) this.push(this.chunk(children, positions, end - start), start);
    this.pos = end;
  }

  private chunk(children: (Tree | TreeBuffer)[], positions: number[], length: number): Tree {
    const joined = joinedBuffers(children, positions);
    return this.owner.build(CHUNK, joined.children, joined.positions, length);
  }

  private usable(chunk: OldChunk): boolean {
    // A first chunk that does not hold the whole start block was parsed without some of it.
    if (chunk.from === 0 && this.startEnd !== null && chunk.to < this.startEnd) return false;
    chunk.usable ??= chunk.tail ? this.sameTail(chunk) : this.lookaheadUnchanged(chunk);
    return chunk.usable;
  }

  /** What a stopped parse's last chunk, just built from the window at `start` and ending at `end`, was parsed from. */
  private noteTail(start: number, end: number): void {
    const last = this.chunks.length - 1;
    const from = this.positions[last];
    if (from === undefined || from === 0 || from < start || this.stoppedAt === null) return;
    const seen = lookaheadEnd(this.input, this.stoppedAt, this.input.length);
    tails.set(this.chunks[last]!, { stop: this.stoppedAt - from, after: seen > end ? this.input.read(end, seen) : "" });
  }

  /** Whether an old parse's last chunk is what this parse would build there: it stops at the same place and sees the same text after it. */
  private sameTail(chunk: OldChunk): boolean {
    const tail = tails.get(chunk.tree);
    if (!tail || this.stoppedAt !== chunk.from + tail.stop) return false;
    const seen = lookaheadEnd(this.input, this.stoppedAt, this.input.length);
    const after = seen > chunk.to ? this.input.read(chunk.to, seen) : "";
    return after === tail.after;
  }

  /**
   * Whether the two lines after the chunk lie in unchanged text. Their length is kept with the chunk once
   * known: while that text stays unchanged it stays the same, and looking it up in the text again for every
   * chunk of a long document at every keystroke is what a reuse would otherwise cost.
   */
  private lookaheadUnchanged(chunk: OldChunk): boolean {
    const known = lookaheadLengths.get(chunk.tree);
    if (known !== undefined && chunk.to + known <= chunk.unchangedTo) return true;
    const end = lookaheadEnd(this.input, chunk.to, chunk.unchangedTo);
    if (end > chunk.unchangedTo) return false;
    lookaheadLengths.set(chunk.tree, end - chunk.to);
    return true;
  }

  /** Lists the chunks (or groups) of the group (or band) at index `i` after it. */
  private expand(i: number): void {
    const { tree, base, fragment } = this.old[i]!;
    const inner: OldChunk[] = [];
    collectChunks(tree, base, fragment, inner);
    this.old.splice(i + 1, 0, ...inner);
  }

  private push(tree: Tree, from: number): void {
    this.chunks.push(tree);
    this.positions.push(from);
  }

  /** The tree of every chunk, group and band taken, the chunks outside groups gathered into new ones, and the groups outside bands. */
  private finish(): Tree {
    const groups = this.gatherRuns(this.chunks, this.positions, CHUNK, GROUP);
    const bands = this.gatherRuns(groups.nodes, groups.positions, GROUP, BAND);
    return this.owner.gather(this.owner.topType, bands.nodes, bands.positions, this.pos);
  }

  /** The nodes with every run of those of type `loose` gathered into nodes of type `into`. */
  private gatherRuns(nodes: readonly Tree[], positions: readonly number[], loose: NodeType,
    into: NodeType): { nodes: Tree[]; positions: number[] } {
    const out: Tree[] = [];
    const at: number[] = [];
    let run = 0;
    /** Gathers the run that ends before index `stop`, whose text ends at `end`. */
    const endRun = (stop: number, end: number): void => {
      if (run === 0) return;
      const start = stop - run;
      // A long run is cut into nodes of even size: a short remainder would stay a small one for good.
      const count = Math.ceil(run / GROUP_SIZE);
      for (let g = 0; g < count; g++) {
        const from = start + Math.floor((g * run) / count);
        const to = start + Math.floor(((g + 1) * run) / count);
        const base = positions[from]!;
        const nodeEnd = to < stop ? positions[to]! : end;
        out.push(
          this.owner.gather(into, nodes.slice(from, to), positions.slice(from, to).map((p) => p - base),
            nodeEnd - base),
        );
        at.push(base);
      }
      run = 0;
    };
    nodes.forEach((node, i) => {
      if (node.type === loose) run++;
      else {
        endRun(i, positions[i]!);
        out.push(node);
        at.push(positions[i]!);
      }
    });
    endRun(nodes.length, this.pos);
    return { nodes: out, positions: at };
  }
}

/**
 * What the editor's parse context lists of the text a nested parse left for later: a language that was
 * still loading (parsed again when it has) and text out of view (parsed again when it comes into view).
 * These lists are the context's own, not part of its public interface; they are read as optional.
 */
interface SkipLists {
  tempSkipped?: { from: number; to: number }[];
  skipped?: { from: number; to: number }[];
}

/**
 * Runs a step of a window's parse and moves what its nested parses listed as left for later from the
 * window's positions to the document's. A window is parsed as a text of its own, so the ranges those parses
 * are given start at the window; listed as they are, a code block whose language was still loading would
 * mark the wrong text for a new parse, and the block would stay unhighlighted for good.
 */
function inDocumentPositions<T>(offset: number, step: () => T): T {
  const context = ParseContext.get() as unknown as SkipLists | null;
  if (!context || offset === 0) return step();
  const loading = context.tempSkipped?.length ?? 0;
  const outOfView = context.skipped?.length ?? 0;
  const result = step();
  shiftFrom(context.tempSkipped, loading, offset);
  shiftFrom(context.skipped, outOfView, offset);
  return result;
}

/** Moves the ranges of the list from index `first` on by `offset`. */
function shiftFrom(list: { from: number; to: number }[] | undefined, first: number, offset: number): void {
  if (!list) return;
  for (let i = first; i < list.length; i++) list[i] = { from: list[i]!.from + offset, to: list[i]!.to + offset };
}

/**
 * The old chunks whose text is unchanged. One is taken only when the two lines after it are unchanged too
 * (they decided that the next block starts fresh); one that ends where an unfinished parse stopped never is.
 * A group or band over unchanged text is listed without its chunks: they are listed when it cannot be taken
 * whole, which in a long document is so for one band and one group of it.
 */
function unchangedChunks(fragments: readonly TreeFragment[]): OldChunk[] {
  const out: OldChunk[] = [];
  for (const fragment of fragments) collectChunks(fragment.tree, 0, fragment, out);
  return out;
}

function collectChunks(tree: Tree, base: number, fragment: TreeFragment, out: OldChunk[]): void {
  tree.children.forEach((child, i) => {
    if (!(child instanceof Tree)) return;
    const oldFrom = base + (tree.positions[i] ?? 0);
    const from = oldFrom - fragment.offset;
    const to = from + child.length;
    if (to <= fragment.from || from >= fragment.to) return;
    if (child.type === CHUNK || holdsChunks(child)) {
      const inside = from >= fragment.from;
      const open = fragment.openEnd && to >= fragment.to;
      // Each with the same fields from the start: one added later gives every entry a store of its own.
      const entry = { from, to, tree: child, unchangedTo: fragment.to, usable: undefined, tail: false, base: oldFrom,
        fragment };
      if (inside && !open) out.push(entry);
      else if (inside && child.type === CHUNK && to === fragment.to && tails.has(child))
        out.push({ ...entry, tail: true });
      else if (holdsChunks(child)) collectChunks(child, oldFrom, fragment, out);
    } else if (child.type === NodeType.none) {
      collectChunks(child, oldFrom, fragment, out);
    }
  });
}

/**
 * The blocks, each that the window's parse built again to the very nodes the old tree has over the same
 * unchanged text given as the old node. The Markdown parser does not take over the blocks just before a
 * change, nor those just before the end of a window, and builds them anew; handed on as new objects, every
 * view plugin that keeps its decorations for unchanged blocks would build theirs again at every keystroke.
 */
function withOldNodes(fragments: readonly TreeFragment[], blocks: Block[]): Block[] {
  const first = blocks[0];
  const last = blocks[blocks.length - 1];
  if (!first || !last) return blocks;
  for (const f of fragments) {
    const from = Math.max(f.from, first.from);
    const to = Math.min(f.to, last.from + last.node.length);
    if (to <= from) continue;
    const old = overlappingBlocks(f.tree, from + f.offset, to + f.offset);
    let j = 0;
    blocks.forEach((block, i) => {
      if (block.from < f.from || block.from + block.node.length > f.to) return;
      const at = block.from + f.offset;
      while (j < old.length && old[j]!.from < at) j++;
      const match = old[j];
      if (match && match.from === at && match.node !== block.node && sameNodes(match.node, block.node))
        blocks[i] = { node: match.node, from: block.from };
    });
  }
  return blocks;
}

/** Whether two nodes hold the same nodes at the same places with the same values. */
function sameNodes(a: Tree | TreeBuffer, b: Tree | TreeBuffer): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  if (a instanceof TreeBuffer || b instanceof TreeBuffer) {
    if (!(a instanceof TreeBuffer && b instanceof TreeBuffer) || a.set !== b.set || a.buffer.length !== b.buffer.length)
      return false;
    for (let i = 0; i < a.buffer.length; i++) if (a.buffer[i] !== b.buffer[i]) return false;
    return true;
  }
  // A nested language's mount is a new object at every parse: such a block stays the new one.
  if (a.type !== b.type || a.children.length !== b.children.length || !sameProps(a, b)) return false;
  for (let i = 0; i < a.children.length; i++) {
    if (a.positions[i] !== b.positions[i] || !sameNodes(a.children[i]!, b.children[i]!)) return false;
  }
  return true;
}

/**
 * Whether two trees carry the same values of per-node props. Read from the trees' own record of them where
 * there is one: most nodes carry none, and the list `propValues` builds is what comparing them would cost.
 */
function sameProps(a: Tree, b: Tree): boolean {
  const own = (tree: Tree): Record<string, unknown> | null | undefined =>
    (tree as unknown as { props?: Record<string, unknown> | null }).props;
  const propsA = own(a);
  const propsB = own(b);
  if (propsA === undefined || propsB === undefined) {
    const listA = a.propValues;
    const listB = b.propValues;
    return listA.length === listB.length &&
      listA.every(([prop, value], i) => listB[i]![0] === prop && listB[i]![1] === value);
  }
  if (!propsA || !propsB) return propsA === propsB;
  for (const id in propsA) if (propsA[id] !== propsB[id]) return false;
  for (const id in propsB) if (!(id in propsA)) return false;
  return true;
}

/**
 * The fragments that fall inside [from, to), in the window's own positions. Each is given as a tree of the
 * old top-level blocks there, shaped as the Markdown parser shapes its own, which is what its reuse of old
 * nodes expects (it goes wrong inside chunks).
 */
function windowFragments(
  owner: ChunkedMarkdownParser,
  fragments: readonly TreeFragment[],
  from: number,
  to: number,
  keepFrom: number,
): TreeFragment[] {
  const out: TreeFragment[] = [];
  for (const f of fragments) {
    const start = Math.max(f.from, from, keepFrom);
    const end = Math.min(f.to, to);
    if (end <= start) continue;
    // Packed blocks are left out (their text is parsed again): the Markdown parser takes over only nodes
    // that are trees of their own.
    for (const run of treeRuns(overlappingBlocks(f.tree, start + f.offset, end + f.offset))) {
      const first = run[0]!;
      const last = run[run.length - 1]!;
      const runStart = Math.max(start, first.from - f.offset);
      const runEnd = Math.min(end, last.from + last.node.length - f.offset);
      if (runEnd <= runStart) continue;
      const base = Math.min(first.from, runStart + f.offset);
      const tree = owner.build(
        owner.topType,
        run.map((block) => block.node),
        run.map((block) => block.from - base),
        last.from + last.node.length - base,
      );
      const openStart = f.openStart || runStart > f.from;
      out.push(
        new TreeFragment(runStart - from, runEnd - from, tree, f.offset + from - base, openStart,
          f.openEnd || runEnd < f.to),
      );
    }
  }
  return out;
}

/** The runs of consecutive blocks that are trees of their own. */
function treeRuns(blocks: readonly Block[]): Block[][] {
  const runs: Block[][] = [];
  let run: Block[] = [];
  for (const block of blocks) {
    if (block.node instanceof Tree) run.push(block);
    else if (run.length > 0) {
      runs.push(run);
      run = [];
    }
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

/**
 * A block as one buffer of nodes. A tree of blocks the way the Markdown parser builds it holds several
 * objects per node, and after a jump into the middle of a long note the tree of all the text before it is
 * kept: hundreds of thousands of objects that the engine's garbage collector walks again and again while
 * the user types. A buffer holds the same nodes in one array. A block that holds a nested language, or
 * whose nodes carry other values than the Markdown parser's context, or that is too long for the buffer's
 * 16-bit positions, is kept as it is.
 */
function packed(node: Tree | TreeBuffer, nodeSet: NodeSet): Tree | TreeBuffer {
  if (node instanceof TreeBuffer || node.length > MAX_BUFFER_VALUE) return node;
  const buffer: number[] = [];
  if (!writeNode(node, 0, buffer, nodeSet) || buffer.length === 0 || buffer.length > MAX_BUFFER_VALUE) return node;
  return new TreeBuffer(Uint16Array.from(buffer), node.length, nodeSet);
}

/** The largest position, length or index a buffer holds. */
const MAX_BUFFER_VALUE = 0xffff;

/** Writes the node at `offset` and what it holds, as a buffer lists them (each node before its children); false where it cannot be written. */
function writeNode(node: Tree, offset: number, out: number[], nodeSet: NodeSet): boolean {
  if (node.propValues.length > (node.prop(NodeProp.contextHash) === undefined ? 0 : 1)) return false;
  const named = !node.type.isAnonymous;
  if (named && nodeSet.types[node.type.id] !== node.type) return false;
  const at = out.length;
  if (named) out.push(node.type.id, offset, offset + node.length, 0);
  for (let i = 0; i < node.children.length; i++) {
    const child = node.children[i]!;
    const position = offset + node.positions[i]!;
    if (child instanceof Tree) {
      if (!writeNode(child, position, out, nodeSet)) return false;
    } else if (child.set !== nodeSet) return false;
    else copyBuffer(child, position, out);
  }
  if (named) out[at + 3] = out.length;
  return true;
}

/**
 * The blocks of a chunk with each run of packed blocks joined into one buffer. The engine keeps each buffer
 * as several objects of its own, and a chunk holds a handful of small blocks: for a 5 MB note, a buffer per
 * block was over a hundred thousand buffers, four fifths of the memory its tree took. A block that is a tree
 * of its own (a nested language) ends a run, as does one read with other node types, or one that would take
 * the run's buffer past its 16-bit positions.
 */
function joinedBuffers(children: readonly (Tree | TreeBuffer)[], positions: readonly number[]): {
  children: (Tree | TreeBuffer)[];
  positions: number[];
} {
  const out = { children: [] as (Tree | TreeBuffer)[], positions: [] as number[] };
  /** The run of buffers waiting to be joined: its first index, and how many. */
  let first = 0;
  let count = 0;
  let entries = 0;
  const endRun = (): void => {
    if (count === 1) {
      out.children.push(children[first]!);
      out.positions.push(positions[first]!);
    } else if (count > 1) {
      const start = positions[first]!;
      const nodes: number[] = [];
      for (let i = first; i < first + count; i++) copyBuffer(children[i] as TreeBuffer, positions[i]! - start, nodes);
      const last = first + count - 1;
      const set = (children[first] as TreeBuffer).set;
      out.children.push(
        new TreeBuffer(Uint16Array.from(nodes), positions[last]! + children[last]!.length - start, set),
      );
      out.positions.push(start);
    }
    count = 0;
    entries = 0;
  };
  children.forEach((child, i) => {
    const runFirst = children[first];
    const joins = count > 0 && child instanceof TreeBuffer && runFirst instanceof TreeBuffer &&
      child.set === runFirst.set && positions[i]! + child.length - positions[first]! <= MAX_BUFFER_VALUE &&
      entries + child.buffer.length <= MAX_BUFFER_VALUE;
    if (!joins) endRun();
    if (child instanceof TreeBuffer) {
      if (count === 0) first = i;
      count++;
      entries += child.buffer.length;
    } else {
      out.children.push(child);
      out.positions.push(positions[i]!);
    }
  });
  endRun();
  return out;
}

/** Copies the nodes of a buffer that starts at `offset`. */
function copyBuffer(child: TreeBuffer, offset: number, out: number[]): void {
  const base = out.length;
  const { buffer } = child;
  for (let i = 0; i < buffer.length; i += 4) {
    out.push(buffer[i]!, buffer[i + 1]! + offset, buffer[i + 2]! + offset, buffer[i + 3]! + base);
  }
}

/** The position after the second line break from `pos` (the end of the document if it comes first); stops looking past `limit`. */
function lookaheadEnd(input: Input, pos: number, limit: number): number {
  let breaks = 0;
  for (let at = pos; at < input.length;) {
    if (at > limit) return at;
    const text = input.read(at, Math.min(input.length, at + 256));
    for (let i = 0; i < text.length; i++) {
      if (text.charCodeAt(i) === 10 && ++breaks === 2) return at + i + 1;
    }
    at += text.length;
  }
  return input.length;
}

/** Whether `pos` is the start of the document or of a line that follows a blank one. */
function blankLineBefore(input: Input, pos: number): boolean {
  if (pos === 0) return true;
  const start = Math.max(0, pos - LOOK_BACK);
  const text = input.read(start, pos);
  if (!text.endsWith("\n")) return false;
  const previous = text.lastIndexOf("\n", text.length - 2);
  if (previous < 0 && start > 0) return false;
  return text.slice(previous + 1, text.length - 1).trim() === "";
}

/** The given Markdown support with its parser working in chunks. */
export function chunkedMarkdown(support: LanguageSupport, chunkSize = CHUNK_SIZE,
  start: StartBlocks | null = null): LanguageSupport {
  const base = support.language;
  const language = new Language(base.data, new ChunkedMarkdownParser(base.parser, chunkSize, start), [], "markdown");
  return new LanguageSupport(language, support.support);
}
