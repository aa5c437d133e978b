// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { ChangeSet, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ensureSyntaxTree } from "@codemirror/language";
import { DocumentContext } from "../src/document/document_view";
import { BlockPreview, livePreview } from "../src/markdown/live_preview";
import { markdownLanguage } from "../src/markdown/markdown_extensions";
import { joined, mappedStretches, nextStretch, shared, without, type Stretches } from "../src/markdown/far_blocks";
import { installIdleCallbacks, LONGEST_WAIT_MS, QUIET_MS } from "../src/bridge/idle_callback";
import { TableSizeStore } from "../src/view/table_sizes";

describe("stretches of pending text", () => {
  it("joins, cuts and intersects", () => {
    expect(joined([[10, 20], [0, 5], [5, 8], [15, 30], [40, 40]])).toEqual([[0, 8], [10, 30]]);
    expect(without([[0, 10], [20, 30]], [[5, 22], [25, 26]])).toEqual([[0, 5], [22, 25], [26, 30]]);
    expect(shared([[0, 10], [20, 30]], [[5, 22]])).toEqual([[5, 10], [20, 22]]);
  });

  it("takes text typed inside or at the edge of a stretch into it", () => {
    const changes = ChangeSet.of([{ from: 10, insert: "abc" }, { from: 50, to: 60 }], 100);
    expect(mappedStretches([[10, 20], [40, 70]], changes)).toEqual([[10, 23], [43, 63]]);
  });

  it.each<[string, Stretches, [number, number] | null]>([
    ["what is in view first", [[0, 100], [500, 900]], [500, 550]],
    ["else the nearest, from its side toward the view, below", [[0, 100], [700, 900]], [700, 750]],
    ["above", [[0, 480], [2000, 3000]], [430, 480]],
    ["nothing when nothing waits", [], null],
  ])("builds %s", (_name, pending, expected) => {
    expect(nextStretch(pending, 500, 600, 50)).toEqual(expected);
  });
});

describe("building the far blocks", () => {
  const views: EditorView[] = [];
  afterEach(() => {
    for (const view of views.splice(0)) view.destroy();
  });

  const block = (n: number): string => `## Part ${n}\n\n$$\nx_${n}\n$$\n\n<p>html ${n}</p>\n\n`;
  const doc = Array.from({ length: 6000 }, (_, n) => block(n)).join("");

  function longView(): EditorView {
    const context = { docId: "d", sizes: new TableSizeStore(), dir: () => "/d", sizesChanged: () => {},
      tableHeights: new Map(), openLink: () => {}, missingLinks: () => Promise.resolve([]), scrollToHeading: () => {},
      scrollToAnchor: () => {} };
    const view = new EditorView({
      parent: document.body,
      state: EditorState.create({ doc, extensions: [DocumentContext.of(context), markdownLanguage(), livePreview()] }),
    });
    views.push(view);
    // Without layout the editor never counts as in sight here, and the far blocks wait while it is not.
    Object.defineProperty(view, "inView", { get: () => true });
    ensureSyntaxTree(view.state, doc.length, 1e9);
    view.dispatch({});
    return view;
  }

  const pending = (view: EditorView): Stretches => view.state.field(BlockPreview).pending;
  const mathAt = (view: EditorView, pos: number): boolean => {
    let found = false;
    view.state.field(BlockPreview).decorations.between(pos, pos + 1, (_from, _to, value) => {
      found ||= value.spec.widget?.constructor.name === "MathBlockWidget";
    });
    return found;
  };

  it("builds the blocks near the cursor at once and those ahead of the view after the frame, and leaves far ones", async () => {
    const view = longView();
    const near = doc.indexOf("$$", block(0).length * 20);
    const ahead = doc.indexOf("$$", 30_000);
    const far = doc.indexOf("$$", 150_000);
    expect(mathAt(view, near)).toBe(true);
    expect(shared(pending(view), [[ahead, ahead + 1]])).not.toEqual([]);
    await vi.waitFor(() => expect(mathAt(view, ahead)).toBe(true), { timeout: 3000 });
    expect(mathAt(view, far)).toBe(false);
    expect(shared(pending(view), [[far, far + 1]])).not.toEqual([]);
  });

  it("builds pending text that comes into view before the frame is painted", async () => {
    const view = longView();
    const far = doc.indexOf("$$", 150_000);
    view.dispatch({ effects: EditorView.scrollIntoView(far, { y: "start" }) });
    await Promise.resolve();
    const { from, to } = view.viewport;
    expect(from).toBeLessThanOrEqual(far);
    expect(shared(pending(view), [[from, to]])).toEqual([]);
    expect(mathAt(view, far)).toBe(true);
  });
});

describe("idle callbacks where the engine has none", () => {
  it("runs a callback after the next frame, or at its timeout, and not once cancelled", () => {
    vi.useFakeTimers();
    try {
      const frames: (() => void)[] = [];
      const scope: Parameters<typeof installIdleCallbacks>[0] = {
        requestAnimationFrame: (callback) => frames.push(() => callback(0)),
        cancelAnimationFrame: () => {},
        addEventListener: () => {},
      };
      installIdleCallbacks(scope);
      const ran: string[] = [];
      scope.requestIdleCallback!((deadline) =>
        ran.push(`painted ${deadline.didTimeout} ${deadline.timeRemaining() > 0}`)
      );
      scope.requestIdleCallback!((deadline) => ran.push(`timed out ${deadline.didTimeout}`), { timeout: 50 });
      const cancelled = scope.requestIdleCallback!(() => ran.push("cancelled"));
      scope.cancelIdleCallback!(cancelled);
      vi.advanceTimersByTime(10);
      expect(ran).toEqual([]);
      frames.shift()!();
      vi.advanceTimersByTime(0);
      expect(ran).toEqual(["painted false true"]);
      vi.advanceTimersByTime(50);
      expect(ran).toEqual(["painted false true", "timed out true"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("waits while the user types or pages, past its timeout, and at most LONGEST_WAIT_MS", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      const frames = new Map<number, () => void>();
      let nextFrame = 1;
      const listeners: (() => void)[] = [];
      const scope: Parameters<typeof installIdleCallbacks>[0] = {
        requestAnimationFrame: (callback) => {
          frames.set(nextFrame, () => callback(0));
          return nextFrame++;
        },
        cancelAnimationFrame: (id) => void frames.delete(id),
        addEventListener: (type: string, listener: unknown) => {
          if (type === "keydown") listeners.push(listener as () => void);
        },
      };
      installIdleCallbacks(scope);
      // A frame is painted every 16 ms: the frames asked for so far run, then the timers set from them.
      const paintFor = (ms: number) => {
        for (let t = 0; t < ms; t += 16) {
          const due = [...frames.values()];
          frames.clear();
          due.forEach((frame) => frame());
          vi.advanceTimersByTime(16);
        }
      };
      const key = () => listeners.forEach((listener) => listener());
      const ran: string[] = [];

      key();
      scope.requestIdleCallback!((deadline) => ran.push(`after a key ${deadline.didTimeout}`));
      paintFor(QUIET_MS - 40);
      expect(ran).toEqual([]);
      paintFor(80);
      expect(ran).toEqual(["after a key false"]);

      // A key every 100 ms: the callback waits past its timeout, then runs once it has waited its longest.
      scope.requestIdleCallback!((deadline) => ran.push(`held ${deadline.didTimeout}`), { timeout: 400 });
      for (let t = 0; t < LONGEST_WAIT_MS - 100; t += 96) {
        key();
        paintFor(96);
      }
      expect(ran).toEqual(["after a key false"]);
      for (let t = 0; t < 300; t += 96) {
        key();
        paintFor(96);
      }
      expect(ran).toEqual(["after a key false", "held true"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
