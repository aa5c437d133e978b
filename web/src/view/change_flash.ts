/**
 * The change flash: text that agents or other programs changed lights up for the setting's seconds, so
 * the user sees where the document moved under them. Each flash has an id; its decorations map through
 * later edits and leave together when their time is up.
 */
import { Prec, RangeSet, StateEffect, StateField, type ChangeSet, type Extension, type Range, type Text,
  type TransactionSpec } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

const FLASH_CHOICES: readonly number[] = [0, 1, 2, 3, 5];
let flashSeconds = 5;
let nextFlashId = 1;

/** Takes a flash length from the settings; values outside the choices leave the current one. */
export function setFlashSeconds(value: unknown,
  target: HTMLElement | null = globalThis.document?.documentElement ?? null): void {
  if (typeof value !== "number" || !FLASH_CHOICES.includes(value)) return;
  flashSeconds = value;
  target?.style.setProperty("--mp-flash-duration", `${value}s`);
}

export function currentFlashSeconds(): number {
  return flashSeconds;
}

/** How long a flash stays, in milliseconds: a little past the animation, so it ends before it goes. */
export function flashDurationMs(): number {
  return flashSeconds * 1000 + 100;
}

interface Flash {
  id: number;
  decorations: DecorationSet;
}

const addFlash = StateEffect.define<Flash>();
const removeFlash = StateEffect.define<number>();

const flashMark = Decoration.mark({ class: "cm-flash" });
const flashLine = Decoration.line({ class: "cm-flash-line" });

/** The decorations of one flash over the changed text of the new document. */
function flashDecorations(changes: ChangeSet, doc: Text): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  const lines = new Set<number>();
  const markLine = (at: number): void => {
    const line = doc.lineAt(at);
    if (lines.has(line.from)) return;
    lines.add(line.from);
    ranges.push(flashLine.range(line.from));
  };
  changes.iterChanges((_fromA, _toA, fromB, toB) => {
    if (fromB === toB) return markLine(fromB);
    const first = doc.lineAt(fromB);
    const last = doc.lineAt(toB);
    if (first.number === last.number) {
      ranges.push(flashMark.range(fromB, toB));
      return;
    }
    for (let n = first.number; n <= last.number; n++) {
      const line = doc.line(n);
      if (n === last.number && toB === line.from) break;
      markLine(line.from);
    }
  });
  return Decoration.set(ranges, true);
}

/** A new flash over the changes (in the new document's coordinates), to dispatch with them. */
export function flashChanges(changes: ChangeSet, doc: Text): { effect: StateEffect<Flash>; id: number } {
  const id = nextFlashId++;
  const decorations = flashSeconds === 0 ? Decoration.none : flashDecorations(changes, doc);
  return { effect: addFlash.of({ id, decorations }), id };
}

/** Ends a flash once its time is up, when the view is still in the page. */
export function endFlash(view: EditorView, id: number): void {
  if (flashSeconds === 0) return;
  setTimeout(() => {
    if (view.dom.isConnected) view.dispatch({ effects: removeFlash.of(id) });
  }, flashDurationMs());
}

const flashField = StateField.define<readonly Flash[]>({
  create: () => [],
  update(flashes, tr) {
    let next = tr.docChanged ? flashes.map((f) => ({ id: f.id, decorations: f.decorations.map(tr.changes) })) : flashes;
    for (const effect of tr.effects) {
      if (effect.is(addFlash) && effect.value.decorations.size > 0) next = [...next, effect.value];
      else if (effect.is(removeFlash)) next = next.filter((f) => f.id !== effect.value);
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field, (flashes) => RangeSet.join(flashes.map((f) => f.decorations))),
});

/** The flash state of a document's editor, above every other decoration. */
export const changeFlash: Extension = Prec.highest(flashField);

/** Dispatches changes from elsewhere with their flash, and ends the flash when its time is up. */
export function dispatchFlashed(view: EditorView, spec: TransactionSpec & { changes: ChangeSet }): void {
  const doc = spec.changes.apply(view.state.doc);
  const { effect, id } = flashChanges(spec.changes, doc);
  const effects = spec.effects === undefined ? [] : Array.isArray(spec.effects) ? spec.effects : [spec.effects];
  view.dispatch({ ...spec, effects: [...effects, effect] });
  endFlash(view, id);
}
