/**
 * Idle callbacks where the engine has none (WebKitGTK has none): the editor's background parse then works in
 * slices of 100 ms, and after a jump into the middle of a long note, while the text before it is parsed,
 * every such slice froze the page. Given idle callbacks it works in slices of what a frame leaves over (25 to
 * 45 ms). A callback runs once the next frame has been painted, or when its timeout is up.
 * Loaded as a script of its own before the page's, as the editor looks for the callbacks when its modules load.
 *
 * An engine knows when the user is at work and keeps idle work out of the way; this cannot know when the next
 * key comes. While the user types or pages (an input event less than QUIET_MS ago) idle work waits, even past
 * its timeout: the editor's parse runs a slice after every frame while it has work, so each key waited for
 * one (up to 45 ms) when it came during a slice. What must keep up while the user works does not wait for
 * idle time: the editor parses what an edit touches with the edit, and a long note's parse ahead of the view
 * goes in steps of a few milliseconds of its own (src/markdown/parse_ahead.ts). Idle work still runs once in
 * LONGEST_WAIT_MS of unbroken input, so it cannot starve.
 */

/**
 * What a painted frame is taken to leave over for idle work: a browser's longest idle period. The editor's
 * parse works for this less 5 ms, at least 25 ms; with slices of 25 ms a busy machine made no headway on
 * the language of a fenced code block (a slice got a few milliseconds of the processor) until the parse's time
 * budget ran out, and the code was never highlighted.
 */
const IDLE_MS = 50;
/** Input this recent means the user is at work: a keyboard repeats every 30-50 ms, typing comes every 100-200. */
export const QUIET_MS = 250;
/** The longest idle work waits for a pause in the user's input. */
export const LONGEST_WAIT_MS = 2000;
/** The events that tell the user is at work. */
const INPUT_EVENTS = ["keydown", "pointerdown", "wheel"];

type Deadline = { didTimeout: boolean; timeRemaining: () => number };
type Idle = {
  requestIdleCallback?: (callback: (deadline: Deadline) => void, options?: { timeout?: number }) => number;
  cancelIdleCallback?: (id: number) => void;
};

/** The scope's animation frames and its input events, which every engine here has. */
type Frames = Pick<typeof globalThis, "requestAnimationFrame" | "cancelAnimationFrame" | "addEventListener">;

export function installIdleCallbacks(scope: Idle & Frames): void {
  if (scope.requestIdleCallback && scope.cancelIdleCallback) return;
  let lastInput = -Infinity;
  const noteInput = (): void => {
    lastInput = performance.now();
  };
  for (const type of INPUT_EVENTS) scope.addEventListener(type, noteInput, { capture: true, passive: true });
  const cancels = new Map<number, () => void>();
  let next = 1;
  scope.requestIdleCallback = (callback, options) => {
    const id = next++;
    const asked = performance.now();
    let frame: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let fallback: ReturnType<typeof setTimeout> | null = null;
    let timedOut = false;
    /** Stops the wait for a painted frame or for quiet, whichever is under way. */
    const stopWaiting = (): void => {
      if (frame !== null) scope.cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
      frame = timer = null;
    };
    const cancel = (): void => {
      stopWaiting();
      if (fallback !== null) clearTimeout(fallback);
      fallback = null;
      cancels.delete(id);
    };
    const run = (): void => {
      cancel();
      const start = performance.now();
      callback({ didTimeout: timedOut, timeRemaining: () => Math.max(0, start + IDLE_MS - performance.now()) });
    };
    // A timer set from a frame's callback runs after that frame has been painted.
    const afterPaint = (): void => {
      frame = scope.requestAnimationFrame(() => {
        frame = null;
        timer = setTimeout(runWhenQuiet, 0);
      });
    };
    // Runs the callback, or while the user is at work waits for quiet and then for a painted frame again.
    const runWhenQuiet = (): void => {
      timer = null;
      const now = performance.now();
      const busyFor = QUIET_MS - (now - lastInput);
      if (busyFor <= 0 || now - asked >= LONGEST_WAIT_MS) return run();
      timer = setTimeout(() => {
        timer = null;
        afterPaint();
      }, Math.min(busyFor, LONGEST_WAIT_MS - (now - asked)));
    };
    afterPaint();
    if (options?.timeout) {
      fallback = setTimeout(() => {
        fallback = null;
        timedOut = true;
        stopWaiting();
        runWhenQuiet();
      }, options.timeout);
    }
    cancels.set(id, cancel);
    return id;
  };
  scope.cancelIdleCallback = (id) => cancels.get(id)?.();
}

installIdleCallbacks(globalThis as unknown as Idle & Frames);
