/**
 * Turns Ctrl+wheel movement into zoom steps: small movements add up, a completed step needs 50 px, and
 * steps are at least 90 ms apart so that one flick of a free-spinning wheel does not zoom all the way.
 */

const THRESHOLD_PX = 50;
const STEP_GAP_MS = 90;
const IDLE_MS = 250;
const LINE_PX = 40;
const PAGE_PX = 400;

export class WheelZoom {
  private sum = 0;
  private lastEvent = -Infinity;
  private lastStep = -Infinity;

  /** +1 to zoom in (wheel up), -1 to zoom out, 0 for no step yet. */
  feed(delta: number, deltaMode: number, time: number): number {
    const movement = deltaMode === 1 ? delta * LINE_PX : deltaMode === 2 ? delta * PAGE_PX : delta;
    if (movement === 0 || !Number.isFinite(movement)) return 0;
    if (time - this.lastEvent > IDLE_MS || Math.sign(movement) !== Math.sign(this.sum)) this.sum = 0;
    this.lastEvent = time;
    this.sum += movement;
    if (Math.abs(this.sum) < THRESHOLD_PX || time - this.lastStep < STEP_GAP_MS) return 0;
    const step = this.sum < 0 ? 1 : -1;
    this.sum = 0;
    this.lastStep = time;
    return step;
  }
}
