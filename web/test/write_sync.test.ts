import { ChangeSet, EditorState, Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { documentOf, WriteSync, wholeText, type ChangedMessage } from "../src/document/write_sync";

const t = (text: string): Text => Text.of(text.split("\n"));

describe("documentOf", () => {
  it("splits a text into the lines the editor makes of it, whatever its line ends", () => {
    for (const text of ["", "one", "a\nb\n", "a\r\nb\rc\n\nd", "\r", "x\r\n", "\n\n"]) {
      const doc = documentOf(text);
      expect(doc.toJSON()).toEqual(EditorState.create({ doc: text }).doc.toJSON());
      expect(doc.length).toBe(EditorState.create({ doc: text }).doc.length);
    }
  });
});

describe("WriteSync", () => {
  it("numbers changes, acknowledges up to a seq and ignores a late older ack", () => {
    const sync = new WriteSync("t1", true, t("a"), 3);
    expect(sync.save(t("a"))).toBeNull();
    expect(sync.save(t("ab"))).toEqual({ type: "changed", docId: "t1", text: "ab", seq: 1, version: 3 });
    expect(sync.save(t("ab"))).toBeNull();
    expect(sync.save(t("abc"))?.seq).toBe(2);
    expect(sync.written(2)).toBe(true);
    expect(wholeText(sync.base)).toBe("abc");
    expect(sync.pending.size).toBe(0);
    expect(sync.written(1)).toBe(false);
    expect(wholeText(sync.base)).toBe("abc");
  });

  it("backs off 2, 4, 8, 16, 32 and then 60 s, and a success starts again at 2 s", () => {
    const sync = new WriteSync("t1", true, t(""));
    const delays: (number | null)[] = [];
    for (let i = 0; i < 7; i++) {
      const seq = sync.save(t(`text ${i}`))!.seq!;
      delays.push(sync.writeFailed(seq));
    }
    expect(delays).toEqual([2000, 4000, 8000, 16000, 32000, 60000, 60000]);
    expect(sync.writeFailed(99)).toBeNull();
    const seq = sync.save(t("ok"))!.seq!;
    sync.written(seq);
    expect(sync.writeFailed(sync.save(t("again"))!.seq!)).toBe(2000);
  });

  it("merges against the text in flight at ackSeq, else the base", () => {
    const sync = new WriteSync("t1", true, t("base"));
    sync.save(t("one"));
    sync.save(t("two"));
    sync.save(t("three"));
    expect(wholeText(sync.mergeBase(3))).toBe("three");
    expect(wholeText(sync.mergeBase(null))).toBe("base");
    expect(wholeText(sync.mergeBase(9))).toBe("base");
    sync.external(t("disk"), 5);
    expect([wholeText(sync.base), sync.version, sync.pending.size, sync.lastSent]).toEqual(["disk", 5, 0, null]);
  });

  it("sends a return to the file's text while another text is still being written", () => {
    const sync = new WriteSync("t1", true, t("disk"));
    const typed = sync.save(t("disk plus typing"))!;
    const back = sync.save(t("disk"));
    expect(back).toEqual({ type: "changed", docId: "t1", text: "disk", seq: 2, version: 0 });
    sync.written(typed.seq!);
    sync.written(back!.seq!);
    expect(wholeText(sync.base)).toBe("disk");
    expect(sync.save(t("disk"))).toBeNull();
  });

  it("without acknowledgements moves the base on every send", () => {
    const sync = new WriteSync("t1", false, t("a"));
    expect(sync.save(t("b"))).toEqual({ type: "changed", docId: "t1", text: "b" });
    expect(sync.save(t("b"))).toBeNull();
  });
});

/** The shell's side: its held texts by key, each message's changes made to the one it names. */
class HeldTexts {
  readonly texts = new Map<string, string>();
  take(message: ChangedMessage): string {
    let text = message.text;
    if (text === undefined) {
      const held = this.texts.get(message.from!)!;
      let out = "";
      let at = 0;
      for (const [from, to, insert] of message.changes!) {
        out += held.slice(at, from) + insert;
        at = to;
      }
      text = out + held.slice(at);
    }
    this.texts.set(message.key!, text);
    return text;
  }
}

describe("WriteSync changes against the shell's held text", () => {
  function typing(initial: string) {
    let doc = t(initial);
    const sync = new WriteSync("t1", true, doc, 0, 7);
    const shell = new HeldTexts();
    shell.texts.set("7:0", initial);
    const edit = (spec: { from: number; to?: number; insert?: string }) => {
      const changes = ChangeSet.of(spec, doc.length);
      doc = changes.apply(doc);
      sync.track(changes);
    };
    return { sync, shell, edit, doc: () => doc };
  }

  it("sends each autosave as the changes from the text sent before, and the shell rebuilds every text", () => {
    const { sync, shell, edit, doc } = typing("# Notes\n\nfirst line\nsecond line");
    edit({ from: 9, insert: "x" });
    edit({ from: 10, insert: "y" });
    const first = sync.save(doc())!;
    expect(first).toEqual({ type: "changed", docId: "t1", changes: [[9, 9, "xy"]], from: "7:0", seq: 1, version: 0,
      key: "7:1" });
    expect(shell.take(first)).toBe(wholeText(doc()));

    edit({ from: 0, to: 2, insert: "" });
    edit({ from: doc().length, insert: "\nthird ä 😀" });
    const second = sync.save(doc())!;
    expect(second.from).toBe("7:1");
    expect(shell.take(second)).toBe(wholeText(doc()));
    expect(sync.keyOf(doc())).toBe("7:2");
    edit({ from: 0, insert: "z" });
    expect(sync.keyOf(doc())).toBeNull();
  });

  it("sends the whole text after the shell lost its copy, for a long insertion, and for an untracked document", () => {
    const { sync, shell, edit, doc } = typing("short");
    edit({ from: 5, insert: " but now a much longer text" });
    const long = sync.save(doc())!;
    expect(long.text).toBe("short but now a much longer text");
    shell.take(long);

    edit({ from: 0, insert: "a" });
    sync.forgetHeld();
    edit({ from: 0, insert: "b" });
    expect(sync.save(doc())).toMatchObject({ text: "bashort but now a much longer text", key: "7:2" });

    // A document the sync never saw change is not described by changes.
    expect(sync.save(t("something else entirely"))).toMatchObject({ text: "something else entirely", key: "7:3" });
  });
});
