/**
 * One step of a view's work timed against the page's frames: run once the next frame has painted, or after
 * a delay. A frame's callback runs before that frame paints; a timer set there runs once it has painted.
 * A new step replaces the one waiting.
 */
export class AfterPaint {
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** Whether a step waits. */
  get pending(): boolean {
    return this.frame !== null || this.timer !== null;
  }

  /** Whether the step waits for a frame that has not painted yet. */
  get beforePaint(): boolean {
    return this.frame !== null;
  }

  /** With a limit, the step runs after that many ms if no frame has painted by then (a page not drawn). */
  afterPaint(then: () => void, limitMs: number | null = null): void {
    this.cancel();
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.after(0, then);
    });
    if (limitMs !== null) {
      this.timer = setTimeout(() => {
        this.cancel();
        then();
      }, limitMs);
    }
  }

  after(ms: number, then: () => void): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      then();
    }, ms);
  }

  cancel(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    if (this.timer !== null) clearTimeout(this.timer);
    this.frame = null;
    this.timer = null;
  }
}
