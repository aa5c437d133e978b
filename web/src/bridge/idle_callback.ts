/**
 * Idle callbacks where the engine has none (WebKitGTK has none): the editor's background parse then works in
 * slices of 100 ms, and after a jump into the middle of a long note, while the text before it is parsed,
 * every such slice froze the page. Given idle callbacks it works in slices of what a frame leaves over (25 to
 * 45 ms). A callback runs once the next frame has been painted, or when its timeout is up.
 * Loaded as a script of its own before the page's, as the editor looks for the callbacks when its modules load.
 */

/**
 * What a painted frame is taken to leave over for idle work: a browser's longest idle period. The editor's
 * parse works for this less 5 ms, at least 25 ms; with slices of 25 ms a busy machine made no headway on
 * the language of a fenced code block (a slice got a few milliseconds of the processor) until the parse's time
 * budget ran out, and the code was never highlighted.
 */
const IDLE_MS = 50;

type Deadline = { didTimeout: boolean; timeRemaining: () => number };
type Idle = {
  requestIdleCallback?: (callback: (deadline: Deadline) => void, options?: { timeout?: number }) => number;
  cancelIdleCallback?: (id: number) => void;
};

/** The scope's animation frames, which every engine here has. */
type Frames = Pick<typeof globalThis, "requestAnimationFrame" | "cancelAnimationFrame">;

export function installIdleCallbacks(scope: Idle & Frames): void {
  if (scope.requestIdleCallback && scope.cancelIdleCallback) return;
  const cancels = new Map<number, () => void>();
  let next = 1;
  scope.requestIdleCallback = (callback, options) => {
    const id = next++;
    let frame: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let fallback: ReturnType<typeof setTimeout> | null = null;
    const cancel = (): void => {
      if (frame !== null) scope.cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
      if (fallback !== null) clearTimeout(fallback);
      cancels.delete(id);
    };
    const run = (didTimeout: boolean): void => {
      cancel();
      const start = performance.now();
      callback({ didTimeout, timeRemaining: () => Math.max(0, start + IDLE_MS - performance.now()) });
    };
    // A timer set from a frame's callback runs after that frame has been painted.
    frame = scope.requestAnimationFrame(() => {
      frame = null;
      timer = setTimeout(() => run(false), 0);
    });
    if (options?.timeout) fallback = setTimeout(() => run(true), options.timeout);
    cancels.set(id, cancel);
    return id;
  };
  scope.cancelIdleCallback = (id) => cancels.get(id)?.();
}

installIdleCallbacks(globalThis as unknown as Idle & Frames);
