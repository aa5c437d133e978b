import { describe, expect, it } from "vitest";
import { WriteSync } from "../src/document/write_sync";

describe("WriteSync", () => {
  it("numbers changes, acknowledges up to a seq and ignores a late older ack", () => {
    const sync = new WriteSync("t1", true, "a", 3);
    expect(sync.save("a")).toBeNull();
    expect(sync.save("ab")).toEqual({ type: "changed", docId: "t1", text: "ab", seq: 1, version: 3 });
    expect(sync.save("ab")).toBeNull();
    expect(sync.save("abc")?.seq).toBe(2);
    expect(sync.written(2)).toBe(true);
    expect(sync.base).toBe("abc");
    expect(sync.pending.size).toBe(0);
    expect(sync.written(1)).toBe(false);
    expect(sync.base).toBe("abc");
  });

  it("backs off 2, 4, 8, 16, 32 and then 60 s, and a success starts again at 2 s", () => {
    const sync = new WriteSync("t1", true, "");
    const delays: (number | null)[] = [];
    for (let i = 0; i < 7; i++) {
      const seq = sync.save(`text ${i}`)!.seq!;
      delays.push(sync.writeFailed(seq));
    }
    expect(delays).toEqual([2000, 4000, 8000, 16000, 32000, 60000, 60000]);
    expect(sync.writeFailed(99)).toBeNull();
    const seq = sync.save("ok")!.seq!;
    sync.written(seq);
    expect(sync.writeFailed(sync.save("again")!.seq!)).toBe(2000);
  });

  it("merges against the text in flight at ackSeq, else the base", () => {
    const sync = new WriteSync("t1", true, "base");
    sync.save("one");
    sync.save("two");
    sync.save("three");
    expect(sync.mergeBase(3)).toBe("three");
    expect(sync.mergeBase(null)).toBe("base");
    expect(sync.mergeBase(9)).toBe("base");
    sync.external("disk", 5);
    expect([sync.base, sync.version, sync.pending.size, sync.lastSent]).toEqual(["disk", 5, 0, null]);
  });

  it("sends a return to the file's text while another text is still being written", () => {
    const sync = new WriteSync("t1", true, "disk");
    const typed = sync.save("disk plus typing")!;
    const back = sync.save("disk");
    expect(back).toEqual({ type: "changed", docId: "t1", text: "disk", seq: 2, version: 0 });
    sync.written(typed.seq!);
    sync.written(back!.seq!);
    expect(sync.base).toBe("disk");
    expect(sync.save("disk")).toBeNull();
  });

  it("without acknowledgements moves the base on every send", () => {
    const sync = new WriteSync("t1", false, "a");
    expect(sync.save("b")).toEqual({ type: "changed", docId: "t1", text: "b" });
    expect(sync.save("b")).toBeNull();
  });
});
