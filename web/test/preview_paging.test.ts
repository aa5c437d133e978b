import type { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HeldPages } from "../src/markdown/preview_paging";

// The frames are run by hand: `paint()` runs the frame callbacks waiting, as the engine does before it paints.
let frames: Map<number, FrameRequestCallback>;
let nextFrame: number;
function paint(): void {
  const waiting = [...frames.values()];
  frames.clear();
  for (const callback of waiting) callback(0);
}

let moves: number[];
/** For each move, whether it moved a held key's pages. */
let movedHeld: boolean[];
/** The page's clock when a key reaches it; without one set, every key reaches the page late. */
let clock: number | null;
function pager(): HeldPages {
  return new HeldPages({} as EditorView, (_view, forward, pages, held) => {
    moves.push(forward ? pages : -pages);
    movedHeld.push(held);
    return true;
  }, () => clock ?? Infinity);
}

/** A page key pressed at `at` ms (its time stamp), as the editor's key handling passes it on. */
function press(held: HeldPages, at: number, forward = true, repeat = false): boolean {
  held.pressed({ timeStamp: at, repeat } as KeyboardEvent);
  return held.key(forward);
}

/** The same, reaching the page `late` ms after it was pressed. */
function pressLate(held: HeldPages, at: number, late: number): boolean {
  clock = at + late;
  return press(held, at, true, true);
}

beforeEach(() => {
  vi.useFakeTimers();
  frames = new Map();
  nextFrame = 1;
  moves = [];
  movedHeld = [];
  clock = null;
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("page keys of a held key", () => {
  it("move one by one while they come apart, each at once", () => {
    const held = pager();
    press(held, 0);
    paint();
    vi.advanceTimersByTime(500);
    press(held, 500);
    // A key of its own moves at once even while the last page has not painted.
    press(held, 600);
    expect(moves).toEqual([1, 1, 1]);
  });

  it("count while their page has not painted, and move together once it has and no key came for a moment", () => {
    const held = pager();
    press(held, 0);
    press(held, 40);
    press(held, 80);
    expect(moves).toEqual([1]);
    paint();
    vi.advanceTimersByTime(0);
    // The next key the shell hands on right after the paint joins them.
    press(held, 120);
    vi.advanceTimersByTime(1);
    expect(moves).toEqual([1]);
    vi.advanceTimersByTime(100);
    expect(moves).toEqual([1, 3]);
    // Soon after that page has painted the keys still gather; with none, the next one moves at once.
    paint();
    vi.advanceTimersByTime(0);
    press(held, 160);
    vi.advanceTimersByTime(1);
    expect(moves).toEqual([1, 3]);
    vi.advanceTimersByTime(100);
    expect(moves).toEqual([1, 3, 1]);
    paint();
    vi.advanceTimersByTime(500);
    press(held, 800);
    expect(moves).toEqual([1, 3, 1, 1]);
  });

  it("move the pages waiting as soon as the key is let go, and the next press moves at once", () => {
    const held = pager();
    press(held, 0, true, true);
    press(held, 40, true, true);
    press(held, 80, true, true);
    expect(moves).toEqual([1]);
    // Let go before the first page painted: the two waiting move now, not after the paint and a pause,
    // as a held key's pages.
    held.released();
    expect(moves).toEqual([1, 2]);
    expect(movedHeld).toEqual([true, true]);
    paint();
    vi.advanceTimersByTime(200);
    expect(moves).toEqual([1, 2]);
    // A press right after is a key of its own, even while the last page is still to paint.
    press(held, 100);
    expect(moves).toEqual([1, 2, 1]);
    expect(movedHeld).toEqual([true, true, false]);
    held.released();
    expect(moves).toEqual([1, 2, 1]);
  });

  it("move the pages waiting before any other key, and drop them at a press of the mouse", () => {
    const held = pager();
    press(held, 0);
    press(held, 30);
    press(held, 60, false, true);
    press(held, 90, false, true);
    held.otherKey();
    expect(moves).toEqual([1, -1]);
    paint();
    vi.advanceTimersByTime(0);
    press(held, 120);
    held.drop();
    vi.advanceTimersByTime(200);
    expect(moves).toEqual([1, -1]);
  });

  it("that reach the page as they are pressed have none behind them: the pages counted move once painted", () => {
    const held = pager();
    pressLate(held, 0, 1);
    // Counted while the first page has not painted; nothing waits in the shell behind it.
    pressLate(held, 40, 2);
    expect(moves).toEqual([1]);
    paint();
    vi.advanceTimersByTime(0);
    expect(moves).toEqual([1, 1]);
    // After that page has painted: a key that came at once moves at once, one that waited gathers more.
    paint();
    vi.advanceTimersByTime(0);
    pressLate(held, 80, 3);
    expect(moves).toEqual([1, 1, 1]);
    paint();
    vi.advanceTimersByTime(0);
    pressLate(held, 120, 20);
    pressLate(held, 160, 15);
    vi.advanceTimersByTime(1);
    expect(moves).toEqual([1, 1, 1]);
    vi.advanceTimersByTime(100);
    expect(moves).toEqual([1, 1, 1, 2]);
  });
});
