/**
 * A step that runs once a time has passed since it was last asked for: the pause after the last key before
 * an autosave, a count or a check. Asking again moves the step's time without clearing and setting the
 * engine's timer, which is what a typed key would otherwise pay each time for each such step: the timer set
 * for the earlier time wakes then and waits out the rest. Only a time earlier than the one the timer is set
 * for sets it anew.
 */
export class MovingTimer {
  private handle: ReturnType<typeof setTimeout> | null = null;
  /** When the step is due, and when the timer set wakes (ms of `performance.now()`). */
  private due = 0;
  private wakes = 0;
  /** The delay last asked for: a wait out of the rest never waits longer, whatever the clock did. */
  private delay = 0;

  constructor(private readonly run: () => void) {}

  /** Whether the step waits. */
  get pending(): boolean {
    return this.handle !== null;
  }

  /** Runs the step `ms` from now, instead of when it was due. */
  set(ms: number): void {
    const now = performance.now();
    this.due = now + ms;
    this.delay = ms;
    if (this.handle !== null && this.wakes <= this.due) return;
    this.arm(ms, now);
  }

  cancel(): void {
    if (this.handle !== null) clearTimeout(this.handle);
    this.handle = null;
  }

  private arm(ms: number, now: number): void {
    this.cancel();
    this.wakes = now + ms;
    this.handle = setTimeout(this.wake, ms);
  }

  private readonly wake = (): void => {
    this.handle = null;
    const now = performance.now();
    const rest = Math.min(this.due - now, this.delay);
    // A timer may wake a fraction of a ms before its time: that counts as due.
    if (rest >= 1) {
      this.arm(rest, now);
      return;
    }
    this.run();
  };
}
