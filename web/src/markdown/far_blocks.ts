/**
 * The block widgets far from the cursor are built when the view comes near them, not all at once. A jump into
 * the middle of a long note hands the preview a tree grown by megabytes, and building the widgets of all of
 * it (tens of thousands) in that transaction froze the page for most of a second. The block pass builds what
 * stands near the cursor at once and notes the rest as pending; this plugin builds the pending text in view
 * before the frame is painted, and the pending text within `AHEAD` of the view in short slices after the
 * frame, nearest the view first, each followed by a pause for input and painting. Farther text waits: every
 * slice above the view changes the heights above it, which makes the editor move the scroll position and
 * lay out the view again, and a few megabytes of such slices cost seconds for text nobody is looking at.
 */
import { StateEffect, type ChangeDesc, type EditorState } from "@codemirror/state";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";

/** Sorted, disjoint stretches of the text, as [from, to] pairs. */
export type Stretches = readonly (readonly [number, number])[];

/** Asks the block pass to build the pending blocks of a stretch. */
export const buildBlocks = StateEffect.define<readonly [number, number]>({
  map: ([from, to], mapping) => [mapping.mapPos(from, -1), mapping.mapPos(to, 1)],
});

/** The stretches joined where they overlap or touch. */
export function joined(stretches: Iterable<readonly [number, number]>): Stretches {
  const sorted = [...stretches].filter(([from, to]) => to > from).sort((a, b) => a[0] - b[0]);
  const out: [number, number][] = [];
  for (const [from, to] of sorted) {
    const last = out[out.length - 1];
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else out.push([from, to]);
  }
  return out;
}

/** The stretches without what `cut` covers. */
export function without(stretches: Stretches, cut: Stretches): Stretches {
  const out: [number, number][] = [];
  for (const [from, to] of stretches) {
    let at = from;
    for (const [a, b] of cut) {
      if (b <= at || a >= to) continue;
      if (a > at) out.push([at, a]);
      at = Math.max(at, b);
    }
    if (at < to) out.push([at, to]);
  }
  return out;
}

/** What two sets of stretches share. */
export function shared(stretches: Stretches, other: Stretches): Stretches {
  return without(stretches, without(stretches, other));
}

/** The stretches after a change: text inserted inside or at the edges of one belongs to it. */
export function mappedStretches(stretches: Stretches, changes: ChangeDesc): Stretches {
  if (changes.empty || stretches.length === 0) return stretches;
  return joined(stretches.map(([from, to]) => [changes.mapPos(from, -1), changes.mapPos(to, 1)] as const));
}

/**
 * The next stretch to build, `size` characters of the pending text: in the view first, then from the
 * pending stretch nearest to it, from its side toward the view.
 */
export function nextStretch(pending: Stretches, viewFrom: number, viewTo: number, size: number): [number, number]
  | null {
  let best: readonly [number, number] | null = null;
  let bestDistance = Infinity;
  for (const stretch of pending) {
    const distance = stretch[1] < viewFrom ? viewFrom - stretch[1] : stretch[0] > viewTo ? stretch[0] - viewTo : 0;
    if (distance < bestDistance) [best, bestDistance] = [stretch, distance];
  }
  if (!best) return null;
  const [from, to] = best;
  if (to <= viewFrom) return [Math.max(from, to - size), to];
  const start = Math.max(from, Math.min(viewFrom, to));
  return [start, Math.min(to, start + size)];
}

/** How far before and after the view the pending text is built ahead of need: a few dozen pages. */
const AHEAD = 40_000;
/** How long one slice may take, and the size of the first slice in characters (later ones follow the time taken). */
const SLICE_MS = 6;
const FIRST_SLICE = 16_000;
const SLICE_LIMITS = [2_000, 400_000] as const;
/** How long to wait while the editor is out of sight. */
const RECHECK_MS = 250;

class FarBlocks {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private inViewQueued = false;
  private destroyed = false;
  private size = FIRST_SLICE;

  constructor(
    private readonly view: EditorView,
    private readonly pendingOf: (state: EditorState) => Stretches,
  ) {
    this.plan();
  }

  update(update: ViewUpdate): void {
    // A slice already due would run before this update's frame is painted: it waits for that paint.
    if (this.timer !== null && (update.docChanged || update.viewportChanged)) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    this.plan();
  }

  destroy(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.timer = this.frame = null;
    this.destroyed = true;
  }

  private plan(): void {
    const pending = this.pendingOf(this.view.state);
    if (pending.length === 0) return;
    const { from, to } = this.view.viewport;
    if (shared(pending, [[from - AHEAD, to + AHEAD]]).length === 0) return;
    // Pending text in view is built before this frame is painted: right after this update, as a transaction
    // may not start inside one.
    if (!this.inViewQueued && shared(pending, [[from, to]]).length > 0) {
      this.inViewQueued = true;
      queueMicrotask(() => {
        this.inViewQueued = false;
        this.buildInView();
      });
    }
    this.schedule();
  }

  private buildInView(): void {
    if (this.destroyed) return;
    const { from, to } = this.view.viewport;
    if (shared(this.pendingOf(this.view.state), [[from, to]]).length > 0)
      this.view.dispatch({ effects: buildBlocks.of([from, to]) });
  }

  /** The next slice, once the coming frame is painted: a timer set from a frame's callback runs after it. */
  private schedule(delay = 0): void {
    if (this.timer !== null || this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.timer = setTimeout(() => this.slice(), delay);
    });
  }

  private slice(): void {
    this.timer = null;
    if (!this.view.inView) {
      this.timer = setTimeout(() => this.slice(), RECHECK_MS);
      return;
    }
    const { from, to } = this.view.viewport;
    const stretch = nextStretch(shared(this.pendingOf(this.view.state), [[from - AHEAD, to + AHEAD]]), from, to,
      this.size);
    if (!stretch) return;
    const start = performance.now();
    this.view.dispatch({ effects: buildBlocks.of(stretch) });
    const took = performance.now() - start;
    const scaled = took > 0.5 ? (this.size * SLICE_MS) / took : this.size * 2;
    this.size = Math.round(Math.min(SLICE_LIMITS[1], Math.max(SLICE_LIMITS[0], Math.min(scaled, this.size * 2))));
  }
}

/** Builds the pending blocks that `pendingOf` reads from the state. */
export function farBlocks(pendingOf: (state: EditorState) => Stretches): ViewPlugin<FarBlocks> {
  return ViewPlugin.define((view) => new FarBlocks(view, pendingOf));
}
