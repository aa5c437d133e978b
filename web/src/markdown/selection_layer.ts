/**
 * The page draws the selection itself, below the text: the editor's own layer is hidden by the style
 * sheet, and widgets and hidden markup would leave gaps in the browser's. Text is covered per visual line
 * (one rectangle each, as tall as the line), a selected block widget by one rectangle across the content,
 * list bullets and boxes stay clear, and a line the selection runs past shows a little of its end.
 */
import { BlockInfo, BlockType, layer, RectangleMarker, type EditorView } from "@codemirror/view";

const CLASS = "cm-selectionBackground";
/** What a line the selection continues past shows beyond its text, in units of its font size. */
const PAST_END_EM = 0.4;
const PREFIX = ".cm-list-prefix, .cm-bullet, .cm-task-checkbox";

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/**
 * The client rectangles of a range merged into one box per visual line: boxes whose vertical centre lies
 * inside an earlier box's height share its line. In order from top to bottom.
 */
export function mergeVisualLines(rects: readonly Box[]): Box[] {
  const lines: Box[] = [];
  for (const rect of [...rects].sort((a, b) => a.top - b.top || a.left - b.left)) {
    const centre = (rect.top + rect.bottom) / 2;
    const line = lines.find((l) => centre >= l.top && centre <= l.bottom);
    if (line) {
      line.left = Math.min(line.left, rect.left);
      line.right = Math.max(line.right, rect.right);
      line.top = Math.min(line.top, rect.top);
      line.bottom = Math.max(line.bottom, rect.bottom);
    } else lines.push({ ...rect });
  }
  return lines.sort((a, b) => a.top - b.top);
}

/**
 * The boxes of a line's selected text as drawn: each at least the line's height and centred on its own
 * centre, none reaching left of `clearFrom` (the end of a list prefix), and the last one `pastEnd` wider.
 */
export function shapeLineBoxes(lines: readonly Box[], lineHeight: number, clearFrom: number, pastEnd: number): Box[] {
  const out: Box[] = [];
  lines.forEach((line, i) => {
    const centre = (line.top + line.bottom) / 2;
    const height = Math.max(lineHeight, line.bottom - line.top);
    const right = line.right + (i === lines.length - 1 ? pastEnd : 0);
    const left = Math.max(line.left, clearFrom);
    if (right > left) out.push({ left, right, top: centre - height / 2, bottom: centre + height / 2 });
  });
  return out;
}

/** The font size and line height of a line element; 16 px and 1.5 times the font size when unknown. */
export function lineMetrics(
  style: { fontSize: string; lineHeight: string } | null,
): { fontSize: number; lineHeight: number } {
  const fontSize = parseFloat(style?.fontSize ?? "") || 16;
  const lineHeight = parseFloat(style?.lineHeight ?? "");
  return { fontSize, lineHeight: Number.isFinite(lineHeight) && lineHeight > 0 ? lineHeight : 1.5 * fontSize };
}

function lineElement(view: EditorView, pos: number): HTMLElement | null {
  const { node } = view.domAtPos(pos);
  const element = node instanceof HTMLElement ? node : node.parentElement;
  return element?.closest<HTMLElement>(".cm-line") ?? null;
}

/** The boxes of the selected part [from, to] of one text line; `past` when the selection goes on beyond it. */
function textLineBoxes(view: EditorView, block: BlockInfo, from: number, to: number, past: boolean): Box[] {
  const element = lineElement(view, block.from);
  if (!element) return [];
  const { fontSize, lineHeight } = lineMetrics(getComputedStyle(element));
  let rects: Box[] = [];
  if (from < to) {
    const range = document.createRange();
    const start = view.domAtPos(from);
    const end = view.domAtPos(to);
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset);
    // Copied field by field: a DOMRect's fields are getters, which spreading would drop.
    rects = Array.from(range.getClientRects(), (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom }))
      .filter((r) => r.bottom > r.top);
  }
  if (rects.length === 0) {
    // Nothing drawn is selected (an empty line, or only the line's end): a box of no width at that place.
    if (!past) return [];
    const at = view.coordsAtPos(to, -1) ?? view.coordsAtPos(to, 1);
    if (!at) return [];
    rects = [{ left: at.left, right: at.left, top: at.top, bottom: at.bottom }];
  }
  let clearFrom = -Infinity;
  for (const prefix of Array.from(element.querySelectorAll(PREFIX)))
    clearFrom = Math.max(clearFrom, prefix.getBoundingClientRect().right);
  return shapeLineBoxes(mergeVisualLines(rects), lineHeight, clearFrom, past ? PAST_END_EM * fontSize : 0);
}

/** The line blocks of the viewport, with the pieces of a line that carries block widgets taken apart. */
function viewportBlocks(view: EditorView): BlockInfo[] {
  const out: BlockInfo[] = [];
  for (const block of view.viewportLineBlocks) {
    if (Array.isArray(block.type)) out.push(...block.type);
    else out.push(block);
  }
  return out;
}

/**
 * The elements of the block widgets in view by the position they stand at: their boxes on the screen,
 * which the editor's height map may not have caught up with yet.
 */
function widgetElements(view: EditorView): Map<number, Element[]> {
  const out = new Map<number, Element[]>();
  for (const child of Array.from(view.contentDOM.children)) {
    if (child.classList.contains("cm-line") || child.classList.contains("cm-gap")) continue;
    const pos = view.posAtDOM(child);
    out.set(pos, [...(out.get(pos) ?? []), child]);
  }
  return out;
}

function markers(view: EditorView): RectangleMarker[] {
  const out: RectangleMarker[] = [];
  if (view.state.selection.ranges.every((range) => range.empty)) return out;
  const scroller = view.scrollDOM.getBoundingClientRect();
  const baseLeft = scroller.left - view.scrollDOM.scrollLeft * view.scaleX;
  const baseTop = scroller.top - view.scrollDOM.scrollTop * view.scaleY;
  const content = view.contentDOM.getBoundingClientRect();
  // Placed as the editor places its own selection markers: client coordinates less the scroller's origin.
  const marker = (box: Box): RectangleMarker =>
    new RectangleMarker(CLASS, box.left - baseLeft, box.top - baseTop, box.right - box.left, box.bottom - box.top);
  const blocks = viewportBlocks(view);
  let widgets: Map<number, Element[]> | null = null;
  for (const range of view.state.selection.ranges) {
    if (range.empty) continue;
    for (const block of blocks) {
      if (block.to < range.from || block.from > range.to) continue;
      if (block.type !== BlockType.Text) {
        if (block.from >= range.from && block.to <= range.to && block.height > 0) {
          widgets ??= widgetElements(view);
          const element = widgets.get(block.from)?.shift();
          const box = element?.getBoundingClientRect();
          const top = box ? box.top : view.documentTop + block.top * view.scaleY;
          const bottom = box ? box.bottom : top + block.height * view.scaleY;
          out.push(marker({ left: content.left, right: content.right, top, bottom }));
        }
        continue;
      }
      const from = Math.max(range.from, block.from);
      const to = Math.min(range.to, block.to);
      try {
        for (const box of textLineBoxes(view, block, from, to, range.to > block.to)) out.push(marker(box));
      } catch {
        // A line the view cannot give a range of now is left out; the next update draws it.
      }
    }
  }
  return out;
}

export function selectionLayer() {
  return layer({
    above: false,
    class: "mp-selectionLayer",
    markers,
    update: (update) => update.docChanged || update.selectionSet || update.viewportChanged || update.geometryChanged,
  });
}
