/**
 * Text direction: every line of a view, and every block the preview renders, takes its direction from its
 * own first strong character (the browser's `dir="auto"`), so that a line of Hebrew or Arabic runs from the
 * right with its full stop at its end, beside lines of English that run from the left. Within a line the
 * browser orders mixed runs by the Unicode bidirectional algorithm; the editor reads each line's direction
 * for its caret motion and selection (perLineTextDirection).
 */
import { type ChangeSet, type Range, RangeSetBuilder, type Extension, type Text } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

const AUTO = Decoration.line({ attributes: { dir: "auto" } });

type Span = { from: number; to: number };

/** Calls `mark` with the start of every line that meets the spans (in order, apart), once a line. */
function lineStarts(doc: Text, spans: readonly Span[], mark: (at: number) => void): void {
  let next = 0;
  for (const { from, to } of spans) {
    for (let pos = Math.max(from, next); pos <= to;) {
      const line = doc.lineAt(pos);
      mark(line.from);
      next = line.to + 1;
      pos = next;
    }
  }
}

/** The lines in view, each marked to take its own direction. */
function directionMarks(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  lineStarts(view.state.doc, view.visibleRanges, (at) => builder.add(at, at, AUTO));
  return builder.finish();
}

/** Whether the spans, mapped through the changes, are the very spans given. */
function mapsOnto(spans: readonly Span[], changes: ChangeSet, onto: readonly Span[]): boolean {
  return spans.length === onto.length &&
    spans.every((span, i) =>
      changes.mapPos(span.from, -1) === onto[i]!.from && changes.mapPos(span.to, 1) === onto[i]!.to
    );
}

/**
 * The marks after a change that leaves the same lines in view: the old ones mapped through it, and those of
 * the lines it touched built again (a line it split needs a mark of its own, one it joined keeps one).
 */
function remarkChanged(marks: DecorationSet, update: ViewUpdate, visible: readonly Span[]): DecorationSet {
  const doc = update.state.doc;
  let mapped = marks.map(update.changes);
  update.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    const from = doc.lineAt(fromB).from, to = doc.lineAt(toB).to;
    const spans = visible.flatMap((span) =>
      span.to < from || span.from > to ? []
        : [{ from: Math.max(span.from, from), to: Math.min(span.to, to) }]
    );
    const add: Range<Decoration>[] = [];
    lineStarts(doc, spans, (at) => void add.push(AUTO.range(at)));
    mapped = mapped.update({ filterFrom: from, filterTo: to, filter: () => false, add });
  });
  return mapped;
}

const lineDirections = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    /** The ranges in view the marks were made for. */
    visible: readonly Span[];
    constructor(view: EditorView) {
      this.decorations = directionMarks(view);
      this.visible = view.visibleRanges;
    }
    update(update: ViewUpdate): void {
      if (!update.docChanged && !update.viewportChanged) return;
      const visible = update.view.visibleRanges;
      // A key typed in view moves the viewport's end with it, yet leaves the same lines in view: only the
      // lines it touched need their marks again.
      if (update.docChanged && mapsOnto(this.visible, update.changes, visible))
        this.decorations = remarkChanged(this.decorations, update, visible);
      else if (!update.docChanged && sameSpans(this.visible, visible)) return;
      else this.decorations = directionMarks(update.view);
      this.visible = visible;
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

function sameSpans(a: readonly Span[], b: readonly Span[]): boolean {
  return a.length === b.length && a.every((span, i) => span.from === b[i]!.from && span.to === b[i]!.to);
}

/** Each line of the view takes the direction of its first strong character. */
export const lineDirection: Extension = [EditorView.perLineTextDirection.of(true), lineDirections];

/** The blocks of rendered HTML that take their direction from their own text (GitHub's rendering does so). */
const BLOCKS = "p, div, li, ul, ol, blockquote, h1, h2, h3, h4, h5, h6, table, th, td, details, summary, dt, dd";

/**
 * Gives each block of a rendered tree that has no direction of its own the direction of its text. A table's
 * columns run in the direction of its first row (of its other rows when that has no letter): its cells take
 * their own, and text under an element with a direction of its own does not count for the table's `dir="auto"`.
 */
export function autoDirection(root: HTMLElement): void {
  for (const block of [root, ...root.querySelectorAll<HTMLElement>(BLOCKS)]) {
    if (block.hasAttribute("dir")) continue;
    const firstRow = block.tagName === "TABLE" ? block.querySelector("tr") : null;
    const table = firstRow &&
      (firstStrongDirection(firstRow.textContent ?? "") ?? firstStrongDirection(block.textContent ?? ""));
    block.setAttribute("dir", table ?? "auto");
  }
}

/** The first letter of a text (a strong character for the bidirectional algorithm). */
const LETTER = /\p{L}/u;
/** Letters of the scripts that run from right to left. */
const RIGHT_TO_LEFT = new RegExp("[" + ["Hebrew", "Arabic", "Syriac", "Thaana", "Nko", "Samaritan", "Mandaic",
  "Adlam", "Hanifi_Rohingya", "Yezidi", "Mende_Kikakui", "Old_Hungarian", "Imperial_Aramaic", "Phoenician",
  "Avestan", "Kharoshthi", "Old_South_Arabian", "Nabataean", "Palmyrene", "Manichaean", "Psalter_Pahlavi",
  "Inscriptional_Pahlavi", "Inscriptional_Parthian", "Old_Sogdian", "Sogdian", "Elymaic", "Chorasmian", "Lydian",
  "Cypriot", "Meroitic_Cursive", "Meroitic_Hieroglyphs", "Old_Uyghur", "Hatran"].map((name) => `\\p{Script=${name}}`)
  .join("") +
  "]", "u");

/** The direction of a text's first strong character, as `dir="auto"` takes it; null for a text without one. */
export function firstStrongDirection(text: string): "rtl" | "ltr" | null {
  const letter = LETTER.exec(text);
  if (!letter) return null;
  return RIGHT_TO_LEFT.test(letter[0]) ? "rtl" : "ltr";
}
