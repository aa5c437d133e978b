import { describe, expect, it } from "vitest";
import { parseColour } from "../src/kit/palette";
import { WheelZoom } from "../src/chrome/wheel_zoom";
import { extensionOf, resolveMode, spellMode } from "../src/state/file_types";

describe("WheelZoom", () => {
  it("gives one step for three 20 px notches and waits 90 ms before the next", () => {
    const wheel = new WheelZoom();
    expect([wheel.feed(-20, 0, 0), wheel.feed(-20, 0, 10), wheel.feed(-20, 0, 20)]).toEqual([0, 0, 1]);
    expect([wheel.feed(-60, 0, 50), wheel.feed(-1, 0, 110)]).toEqual([0, 1]);
  });

  it("starts over on a turn of direction or after 250 ms, and counts lines as 40 px", () => {
    const wheel = new WheelZoom();
    expect([wheel.feed(-40, 0, 0), wheel.feed(20, 0, 10), wheel.feed(20, 0, 20)]).toEqual([0, 0, 0]);
    expect(wheel.feed(20, 0, 300)).toBe(0);
    expect(wheel.feed(2, 1, 310)).toBe(-1);
    expect(wheel.feed(0, 0, 500)).toBe(0);
  });
});

describe("parseColour", () => {
  it.each([
    ["#abc", [170, 187, 204, 1]],
    ["#11223380", [17, 34, 51, 128 / 255]],
    ["rgb(1, 2, 3)", [1, 2, 3, 1]],
    ["rgba(10 20 30 / 50%)", [10, 20, 30, 0.5]],
    ["color(srgb 1 0.5 0)", [255, 127.5, 0, 1]],
    ["hsl(0 0% 0%)", null],
    ["#12345", null],
  ])("reads %s", (raw, expected) => {
    expect(parseColour(raw)).toEqual(expected);
  });
});

describe("file types", () => {
  it.each([
    ["/a/b/Notes.MD", "md"],
    ["C:\\x\\data.tsv", "tsv"],
    ["/a/.bashrc", null],
    ["/a.b/README", null],
    [null, null],
  ])("%s has the extension %s", (path, expected) => {
    expect(extensionOf(path)).toBe(expected);
  });

  it("picks the spell mode from the mode and the type", () => {
    expect(spellMode(resolveMode({}, "/a.md", ""))).toBe("prose");
    expect(spellMode(resolveMode({ mode: "plain" }, "/a.txt", ""))).toBe("words");
    expect(spellMode(resolveMode({}, "/a.yaml", ""))).toBe("off");
    expect(spellMode(resolveMode({}, "/a.csv", ""))).toBe("off");
  });
});
