/**
 * A document's write sync with the shell: which text the file holds as far as the page knows (the base),
 * the changes in flight by sequence number, and the back-off after failed writes.
 */

export interface ChangedMessage {
  type: "changed";
  docId: string;
  text: string;
  seq?: number;
  version?: number;
}

const FIRST_RETRY_MS = 2000;
const LONGEST_RETRY_MS = 60000;

export class WriteSync {
  seq = 0;
  readonly pending = new Map<number, string>();
  lastSent: string | null = null;
  failures = 0;

  constructor(
    readonly docId: string,
    readonly acks: boolean,
    public base: string,
    public version = 0,
  ) {}

  /** The "changed" message for this text, or null when the shell has or is getting it already. */
  save(text: string): ChangedMessage | null {
    if (!this.acks) {
      if (text === this.base) return null;
      this.base = text;
      return { type: "changed", docId: this.docId, text };
    }
    // Going back to the file's text while another text is still being written must be sent too: once that
    // write lands, the file would hold a text the editor no longer shows.
    if (text === this.lastSent || (text === this.base && this.pending.size === 0)) return null;
    this.seq += 1;
    this.pending.set(this.seq, text);
    this.lastSent = text;
    return { type: "changed", docId: this.docId, text, seq: this.seq, version: this.version };
  }

  /** The file holds the text of seq: it becomes the base, and older changes in flight are done with. */
  written(seq: number): boolean {
    const text = this.pending.get(seq);
    if (text === undefined) return false;
    this.base = text;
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
  mergeBase(ackSeq: number | null): string {
    return (ackSeq !== null ? this.pending.get(ackSeq) : undefined) ?? this.base;
  }

  /** The disk text is the new base; changes in flight were overtaken by it. */
  external(diskText: string, version: number | null): void {
    this.base = diskText;
    if (version !== null) this.version = version;
    this.pending.clear();
    this.lastSent = null;
  }
}
