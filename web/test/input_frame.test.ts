// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { InputFrames, OWED_LIMIT_MS } from "../src/view/input_frame";

/** A scope whose frames run when told and whose clock is set by hand. */
function scope() {
  const frames: FrameRequestCallback[] = [];
  const listeners = new Map<string, () => void>();
  let now = 0;
  const fake = {
    requestAnimationFrame: (callback: FrameRequestCallback) => frames.push(callback),
    addEventListener: (type: string, listener: () => void) => listeners.set(type, listener),
  };
  return {
    frames: new InputFrames(fake as never, () => now),
    input: (type: string) => listeners.get(type)!(),
    paint: () => frames.splice(0).forEach((callback) => callback(now)),
    wait: (ms: number) => (now += ms),
  };
}

describe("input frames", () => {
  it.each(["keydown", "pointerdown", "wheel"])("owes a frame from a %s until that frame's callbacks run", (type) => {
    const page = scope();
    expect(page.frames.owed()).toBe(false);
    page.input(type);
    page.wait(30);
    expect(page.frames.owed()).toBe(true);
    page.paint();
    expect(page.frames.owed()).toBe(false);
  });

  it("owes the frame of a second key that came before the first one's frame, and one frame paints both", () => {
    const page = scope();
    page.input("keydown");
    page.wait(10);
    page.input("keydown");
    page.paint();
    expect(page.frames.owed()).toBe(false);
    page.input("keydown");
    expect(page.frames.owed()).toBe(true);
  });

  it("owes nothing once a frame has not come for a while (a window that is not shown), and a later key owes again", () => {
    const page = scope();
    page.input("keydown");
    page.wait(OWED_LIMIT_MS);
    expect(page.frames.owed()).toBe(false);
    page.input("keydown");
    expect(page.frames.owed()).toBe(true);
    page.paint();
    expect(page.frames.owed()).toBe(false);
  });
});
