/**
 * Whether the page owes the user a frame: a key, a press or the wheel has come and the frame after it has not
 * been painted yet. The page's own work ahead of need (the parse ahead of the view, the widgets and the math
 * built ahead) goes in short slices, each a task of its own; the engine runs the tasks that are due before it
 * draws the next frame, so a slice that came due between a key and its frame held that frame up by its
 * length, and a chain of them by all of theirs. Such a slice asks first and, while a frame is owed, waits
 * until that frame has painted.
 */

/** The events after which the user waits for a frame. */
const INPUT_EVENTS = ["keydown", "pointerdown", "wheel"] as const;
/** A frame that does not come (a window that is not shown) is owed no longer than this. */
export const OWED_LIMIT_MS = 100;

type Scope = Pick<typeof globalThis, "requestAnimationFrame" | "addEventListener">;

/** The input that waits for its frame, and whether that frame has been asked for. */
export class InputFrames {
  private owedSince: number | null = null;

  constructor(
    private readonly scope: Scope,
    private readonly now: () => number = () => performance.now(),
  ) {
    const noted = (): void => this.noteInput();
    for (const type of INPUT_EVENTS) scope.addEventListener(type, noted, { capture: true, passive: true });
  }

  noteInput(): void {
    if (this.owedSince !== null && this.now() - this.owedSince < OWED_LIMIT_MS) return;
    const since = this.now();
    this.owedSince = since;
    // The frame's callbacks and its painting run in one task: no slice can come between the two.
    this.scope.requestAnimationFrame(() => {
      if (this.owedSince === since) this.owedSince = null;
    });
  }

  owed(): boolean {
    if (this.owedSince === null) return false;
    if (this.now() - this.owedSince < OWED_LIMIT_MS) return true;
    this.owedSince = null;
    return false;
  }
}

/** The page's own, listening from the start, so that a key before any slice has asked counts too. */
const pageFrames = typeof window === "undefined" ? null : new InputFrames(window);

/** Whether the page owes a frame to input now (see above). */
export function frameOwed(): boolean {
  return pageFrames?.owed() ?? false;
}
