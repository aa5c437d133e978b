import { describe, expect, it } from "vitest";
import { parse } from "../src/bridge/shell_messages";

describe("parse", () => {
  it.each([
    ["not JSON", "{nope", null],
    ["a list", "[1]", null],
    ["no type", { docId: "t1" }, null],
    ["an unknown kind", { type: "bogus" }, null],
    ["open without path", { type: "open", docId: "t1", text: "", dir: null }, null],
    ["theme system", { type: "theme", mode: "system", name: "moos" }, null],
    ["layout with text width", { type: "layout", contentWidth: "700" }, null],
    ["request without op", { type: "request", reqId: 3, docId: "t1" }, null],
    ["requestGo without a yes or no", { type: "requestGo", reqId: "r3", run: "yes" }, null],
    ["fileDrag with a bad phase", { type: "fileDrag", phase: "enter" }, null],
  ])("drops %s", (_name, raw, expected) => {
    expect(parse(raw)).toBe(expected);
  });

  it("reads a JSON text and keeps the members of an open", () => {
    const raw = JSON.stringify({
      type: "open",
      docId: "t1",
      text: "x",
      path: null,
      dir: null,
      mode: 3,
      fileType: null,
      tooLarge: "no",
      version: 2,
      recovery: { text: "y", cause: "bogus" },
    });
    expect(parse(raw)).toEqual({
      type: "open",
      docId: "t1",
      text: "x",
      path: null,
      dir: null,
      fileType: null,
      version: 2,
      recovery: { text: "y", cause: null },
    });
  });

  it("keeps only the checked members of settings and keymap", () => {
    expect(parse({ type: "settings", formatToolbar: true })).toEqual({ type: "settings" });
    expect(parse({ type: "settings", zoom: 1.2, colors: { links: "blue", code: 3 }, spellcheck: 1 })).toEqual({
      type: "settings",
      zoom: 1.2,
      colors: { links: "blue" },
    });
    expect(parse({ type: "keymap", forward: ["ctrl+s", 2], editor: { find: "ctrl+f", bold: null, x: 1 } })).toEqual({
      type: "keymap",
      forward: ["ctrl+s"],
      editor: { find: "ctrl+f", bold: null },
    });
  });

  it("normalises the write-sync messages", () => {
    expect(parse({ type: "external", docId: "t1", text: "a", version: 4 })).toEqual({
      type: "external",
      docId: "t1",
      text: "a",
      version: 4,
      ackSeq: null,
    });
    expect(parse({ type: "writeFailed", docId: "t1", seq: null, error: "denied" })).toEqual({
      type: "writeFailed",
      docId: "t1",
      seq: null,
      error: "denied",
    });
    expect(parse({ type: "written", docId: "t1", seq: "2" })).toBeNull();
    expect(parse({ type: "request", reqId: 5, op: "read", docId: "t1", args: [] })).toEqual({
      type: "request",
      reqId: 5,
      op: "read",
      docId: "t1",
      args: {},
    });
    expect(parse({ type: "request", reqId: "r6", op: "read", docId: "t1", args: {}, deadline: 1767000000000 }))
      .toEqual({ type: "request", reqId: "r6", op: "read", docId: "t1", args: {}, deadline: 1767000000000 });
    expect(parse({ type: "request", reqId: "r7", op: "read", docId: "t1", deadline: "soon" })).toEqual({
      type: "request",
      reqId: "r7",
      op: "read",
      docId: "t1",
      args: {},
    });
  });
});
