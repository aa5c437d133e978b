/** The decorations the preview's builders share, and the sorting of what they built into a set. */
import type { Range } from "@codemirror/state";
import { Decoration, type DecorationSet } from "@codemirror/view";

export const hide = Decoration.replace({});
/** One decoration per class: the view compares decorations, and the same object compares at once. */
function cached(make: (cls: string) => Decoration): (cls: string) => Decoration {
  const made = new Map<string, Decoration>();
  return (cls) => {
    let deco = made.get(cls);
    if (!deco) made.set(cls, deco = make(cls));
    return deco;
  };
}
export const lineClass = cached((cls) => Decoration.line({ class: cls }));
export const markClass = cached((cls) => Decoration.mark({ class: cls }));

/** Sorts decorations and drops replacements that would overlap an earlier one. */
export function decorationSet(ranges: Range<Decoration>[]): DecorationSet {
  return Decoration.set(withoutOverlaps(ranges), true);
}

export function withoutOverlaps(ranges: Range<Decoration>[]): Range<Decoration>[] {
  ranges.sort((a, b) => a.from - b.from || a.value.startSide - b.value.startSide);
  const kept: Range<Decoration>[] = [];
  let replacedTo = -1;
  for (const range of ranges) {
    const replaces = range.value.spec.widget !== undefined || range.value === hide;
    const isLine = range.value.spec.class !== undefined && (range.value as { isLine?: boolean }).isLine === true;
    if (replaces && !isLine && range.from < replacedTo) continue;
    if (replaces && range.to > range.from) replacedTo = Math.max(replacedTo, range.to);
    kept.push(range);
  }
  return kept;
}

/** The size written after an image's text: "|300" or "|300x200". */
export const IMAGE_SIZE = /\|\s*(\d+)(?:\s*x\s*(\d+))?\s*$/;
