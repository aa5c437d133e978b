/**
 * A document's write sync with the shell: which text the file holds as far as the page knows (the base),
 * the changes in flight by sequence number, and the back-off after failed writes.
 *
 * Texts are the editor's documents, which share their unchanged parts, so comparing them costs little
 * even for a long text. The shell keeps the last text the page gave it under a key ("<textId>:<seq>", the
 * text of the "open" being seq 0), so a "changed" carries only the changes from that text where it can:
 * a keystroke's autosave then never builds, compares or sends the whole text.
 */
import { ChangeSet, Text } from "@codemirror/state";

/** A range of the text the shell holds, in UTF-16 code units, and what takes its place. */
export type TextChange = [from: number, to: number, insert: string];

export interface ChangedMessage {
  type: "changed";
  docId: string;
  /** The whole text, or else `changes` against the text the shell holds under `from`. */
  text?: string;
  changes?: TextChange[];
  from?: string;
  /** The key the shell keeps this text under. */
  key?: string;
  seq?: number;
  version?: number;
}

/** The text the shell holds from this page, and the changes from it to the shown document. */
interface HeldText {
  key: string;
  doc: Text;
  changes: ChangeSet;
}

const FIRST_RETRY_MS = 2000;
const LONGEST_RETRY_MS = 60000;

/** The whole text: joining the lines once is several times faster on a long text than Text.toString. */
export function wholeText(doc: Text): string {
  return doc.toJSON().join("\n");
}

/**
 * The editor's document of a text, its lines split as the editor splits them. A text without a carriage
 * return is split on "\n" alone, which takes half the time of the editor's own pattern on a long text.
 */
export function documentOf(text: string): Text {
  return Text.of(text.includes("\r") ? text.split(/\r\n?|\n/) : text.split("\n"));
}

export class WriteSync {
  seq = 0;
  readonly pending = new Map<number, Text>();
  lastSent: Text | null = null;
  failures = 0;
  private held: HeldText | null = null;

  /** `textId` is the "open" message's id of the text, none when the shell keeps no texts. */
  constructor(
    readonly docId: string,
    readonly acks: boolean,
    public base: Text,
    public version = 0,
    private textId: number | null = null,
  ) {
    if (textId !== null) this.held = { key: `${textId}:0`, doc: base, changes: ChangeSet.empty(base.length) };
  }

  /** Follows every change of the shown document, so the changes from the held text are known. */
  track(changes: ChangeSet): void {
    if (!this.held) return;
    if (changes.length !== this.held.changes.newLength) {
      this.held = null;
      return;
    }
    this.held = { ...this.held, changes: this.held.changes.compose(changes) };
  }

  /** The shell holds this text under the key, for instance that of a new "open". */
  holds(textId: number, doc: Text): void {
    this.textId = textId;
    this.held = { key: `${textId}:0`, doc, changes: ChangeSet.empty(doc.length) };
  }

  /** The key of the held text when it is the given document, so the shell may use its own copy. */
  keyOf(doc: Text): string | null {
    return this.held && this.held.doc.eq(doc) ? this.held.key : null;
  }

  /** The shell could not build on its held text: the next message carries the whole text. */
  forgetHeld(): void {
    this.held = null;
    this.lastSent = null;
  }

  /** The "changed" message for this document, or null when the shell has or is getting it already. */
  save(doc: Text): ChangedMessage | null {
    if (!this.acks) {
      if (doc.eq(this.base)) return null;
      this.base = doc;
      return { type: "changed", docId: this.docId, text: wholeText(doc) };
    }
    // Going back to the file's text while another text is still being written must be sent too: once that
    // write lands, the file would hold a text the editor no longer shows.
    if ((this.lastSent !== null && doc.eq(this.lastSent)) || (doc.eq(this.base) && this.pending.size === 0))
      return null;
    this.seq += 1;
    this.pending.set(this.seq, doc);
    this.lastSent = doc;
    const message: ChangedMessage = { type: "changed", docId: this.docId, ...this.textOf(doc), seq: this.seq,
      version: this.version };
    if (this.textId !== null) {
      message.key = `${this.textId}:${this.seq}`;
      this.held = { key: message.key, doc, changes: ChangeSet.empty(doc.length) };
    }
    return message;
  }

  /** The changes from the held text where they are known and smaller than the text, else the text. */
  private textOf(doc: Text): Pick<ChangedMessage, "text" | "changes" | "from"> {
    const held = this.held;
    if (!held || held.changes.length !== held.doc.length || held.changes.newLength !== doc.length) {
      return { text: wholeText(doc) };
    }
    const changes: TextChange[] = [];
    let inserted = 0;
    held.changes.iterChanges((fromA, toA, _fromB, _toB, insert) => {
      inserted += insert.length;
      changes.push([fromA, toA, insert.length === 0 ? "" : wholeText(insert)]);
    });
    // The changes must lead to this very document; a long insertion goes as the text itself.
    if (inserted > doc.length / 2 || !held.changes.apply(held.doc).eq(doc)) return { text: wholeText(doc) };
    return { changes, from: held.key };
  }

  /** The file holds the text of seq: it becomes the base, and older changes in flight are done with. */
  written(seq: number): boolean {
    const doc = this.pending.get(seq);
    if (doc === undefined) return false;
    this.base = doc;
    for (const key of [...this.pending.keys()]) if (key <= seq) this.pending.delete(key);
    this.failures = 0;
    return true;
  }

  /** The delay before the retry, or null when the failure is for no change in flight. */
  writeFailed(seq: number): number | null {
    if (!this.pending.has(seq)) return null;
    this.pending.delete(seq);
    this.lastSent = null;
    const delay = Math.min(LONGEST_RETRY_MS, FIRST_RETRY_MS * 2 ** this.failures);
    this.failures += 1;
    return delay;
  }

  /** The text an outside change is merged against: what the file held at ackSeq, else the base. */
  mergeBase(ackSeq: number | null): Text {
    return (ackSeq !== null ? this.pending.get(ackSeq) : undefined) ?? this.base;
  }

  /** The disk text is the new base; changes in flight were overtaken by it. */
  external(disk: Text, version: number | null): void {
    this.base = disk;
    if (version !== null) this.version = version;
    this.pending.clear();
    this.lastSent = null;
  }
}
