import { afterEach, describe, expect, it, vi } from "vitest";
import { MovingTimer } from "../src/view/moving_timer";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Sets the timer at each [time, delay] and gives the times it ran at and how many engine timers it set. */
function run(sets: [number, number][], until = 5000): { ranAt: number[]; armed: number } {
  vi.useFakeTimers();
  const armed = vi.spyOn(globalThis, "setTimeout");
  const start = performance.now();
  const ranAt: number[] = [];
  const timer = new MovingTimer(() => ranAt.push(Math.round(performance.now() - start)));
  let now = 0;
  for (const [at, delay] of sets) {
    vi.advanceTimersByTime(at - now);
    now = at;
    timer.set(delay);
  }
  vi.advanceTimersByTime(until - now);
  return { ranAt, armed: armed.mock.calls.length };
}

describe("MovingTimer", () => {
  it.each<[string, [number, number][], number[]]>([
    ["once, a delay after it was set", [[0, 300]], [300]],
    ["once, a delay after the last of many sets", [[0, 300], [100, 300], [200, 300], [250, 300]], [550]],
    ["at an earlier time asked for later", [[0, 300], [100, 50]], [150]],
    ["again when set after it ran", [[0, 100], [500, 100]], [100, 600]],
    ["at once for no delay", [[0, 300], [10, 0]], [10]],
  ])("runs %s", (_name, sets, ranAt) => {
    expect(run(sets).ranAt).toEqual(ranAt);
  });

  it("arms no new engine timer for a set that only moves its time later", () => {
    // A key every 60 ms for 100 keys: a timer that wakes waits out at least 300 - 60 ms more, so the
    // engine's timers come to one for every 240 ms the keys went on, not one a key.
    const sets: [number, number][] = Array.from({ length: 100 }, (_, i) => [i * 60, 300]);
    const { ranAt, armed } = run(sets, 10000);
    expect(ranAt).toEqual([99 * 60 + 300]);
    expect(armed).toBeLessThanOrEqual(Math.ceil((99 * 60 + 300) / 240) + 1);
  });

  it("does not run once cancelled, and says whether it waits", () => {
    vi.useFakeTimers();
    let runs = 0;
    const timer = new MovingTimer(() => runs++);
    timer.set(100);
    expect(timer.pending).toBe(true);
    vi.advanceTimersByTime(50);
    timer.set(100);
    timer.cancel();
    expect(timer.pending).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(runs).toBe(0);
  });
});
