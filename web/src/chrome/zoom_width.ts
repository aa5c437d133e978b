/**
 * Three small services that shape how documents are shown: the zoom of the document content (changed only on
 * the shell's word), the width of the text column with its two drag handles, and the keyboard mode that shows
 * focus rings only while the user works by keyboard.
 */
import { makeElement } from "../kit/dom_kit";

const MIN_ZOOM = 0.5;
const MAX_ZOOM = 2;
let zoom = 1;

/** A valid zoom factor (a number from 0.5 to 2.0, rounded to one decimal), or null for anything else. */
export function validZoom(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value) || value < MIN_ZOOM || value > MAX_ZOOM) return null;
  return Math.round(value * 10) / 10;
}

export function currentZoom(): number {
  return zoom;
}

/** Applies a valid factor that differs from the current one; gives whether it changed. */
export function setZoom(value: unknown, doc: Document = document): boolean {
  const next = validZoom(value);
  if (next === null || next === zoom) return false;
  zoom = next;
  doc.documentElement.style.setProperty("--mp-zoom", String(next));
  return true;
}

/** A CSS length that follows the zoom, for sizes a document gives in pixels. */
export function zoomedPixels(n: number): string {
  return `calc(${n}px * var(--mp-zoom, 1))`;
}

/** Lets the style sheet scale an image with the zoom once its natural width is known. */
export function zoomImageWidth(image: HTMLImageElement): void {
  const apply = (): void => {
    image.style.setProperty("--mp-img-w", String(image.naturalWidth));
    image.classList.add("mp-zoom-img");
  };
  if (image.complete && image.naturalWidth > 0) apply();
  else image.addEventListener("load", apply, { once: true });
}

export const DEFAULT_WIDTH = 750;
export const MIN_WIDTH = 400;
const FULL_COLUMN = "calc(100% - 2 * min(56px, 10%))";
const HANDLE_GAP = 48;
const HANDLE_HALF = 4;
const SIDE_PADDING = 112;
const STEP = 50;

/** The CSS text of the column for a width, or for the full width. */
export function columnCss(width: number | null): string {
  return width === null ? FULL_COLUMN : `min(calc(${width}px * var(--mp-zoom, 1)), ${FULL_COLUMN})`;
}

/** The width the keyboard actions give, from the width now (null: full) and the available width. */
export function widthAfterAction(action: string, width: number | null, lastFixed: number, available: number): number
  | null | undefined {
  const n = Math.min(width ?? available, available);
  if (action === "widthFull") return width === null ? lastFixed : null;
  if (action === "widthNarrower") return Math.max(MIN_WIDTH, (Math.ceil(n / STEP) - 1) * STEP);
  if (action === "widthWider") {
    if (width === null) return undefined;
    const next = (Math.floor(n / STEP) + 1) * STEP;
    return next >= available ? null : next;
  }
  return undefined;
}

/** What the controller needs of a document view. */
export interface WidthView {
  host: HTMLElement;
  scroller: HTMLElement;
  content: HTMLElement;
  keepScroll(): () => void;
}

export interface WidthDeps {
  container: HTMLElement;
  views: () => WidthView[];
  activeView: () => WidthView | null;
  send: (message: { type: "contentWidth"; width: number | null }) => void;
}

export class ContentWidthController {
  width: number | null = DEFAULT_WIDTH;
  lastFixed = DEFAULT_WIDTH;
  private readonly handles: { left: HTMLElement; right: HTMLElement };
  private dragging = false;

  constructor(private readonly deps: WidthDeps) {
    const make = (side: "left" | "right"): HTMLElement =>
      makeElement("div", {
        class: `mp-width-handle mp-width-handle-${side}`,
        "aria-hidden": "true",
        hidden: true,
        on: {
          pointerdown: (event: PointerEvent) => this.startDrag(event, side),
          dblclick: () => this.set(DEFAULT_WIDTH, true),
          wheel: (event: WheelEvent) => {
            if (event.ctrlKey) return;
            this.deps.activeView()?.scroller.scrollBy(event.deltaX, event.deltaY);
          },
        },
      });
    this.handles = { left: make("left"), right: make("right") };
    deps.container.append(this.handles.left, this.handles.right);
  }

  isDragging(): boolean {
    return this.dragging;
  }

  set(width: number | null, notify: boolean): void {
    const next = width === null ? null : Math.max(MIN_WIDTH, Math.round(width));
    if (next === this.width) return;
    this.apply(next);
    if (notify) this.deps.send({ type: "contentWidth", width: next });
  }

  private apply(width: number | null): void {
    const restores = this.deps.views().map((view) => view.keepScroll());
    this.width = width;
    if (width !== null) this.lastFixed = width;
    document.documentElement.style.setProperty("--mp-column", columnCss(width));
    for (const view of this.deps.views()) view.host.style.removeProperty("--mp-column");
    for (const restore of restores) restore();
    this.position();
  }

  available(): number {
    const view = this.deps.activeView() ?? this.deps.views()[0] ?? null;
    const outer = view ? view.scroller.clientWidth : this.deps.container.clientWidth;
    return Math.max(MIN_WIDTH, (outer - SIDE_PADDING) / zoom);
  }

  runAction(action: string): boolean {
    const next = widthAfterAction(action, this.width, this.lastFixed, this.available());
    if (next === undefined) return action === "widthWider";
    this.set(next, true);
    return true;
  }

  /** Places the handles beside the active view's text column, hiding one that would leave the pane. */
  position(): void {
    const view = this.deps.activeView();
    const { left, right } = this.handles;
    if (!view) {
      left.hidden = right.hidden = true;
      return;
    }
    const base = this.deps.container.getBoundingClientRect();
    const body = view.host.getBoundingClientRect();
    const content = view.content.getBoundingClientRect();
    const place = (handle: HTMLElement, x: number): void => {
      const inside = x >= body.left && x + 2 * HANDLE_HALF <= body.right && body.height > 0;
      handle.hidden = !inside;
      handle.style.left = `${x - base.left}px`;
      handle.style.top = `${body.top - base.top}px`;
      handle.style.height = `${body.height}px`;
    };
    place(left, content.left - HANDLE_GAP - HANDLE_HALF);
    place(right, content.right + HANDLE_GAP - HANDLE_HALF);
  }

  private startDrag(event: PointerEvent, side: "left" | "right"): void {
    const view = this.deps.activeView();
    if (event.button !== 0 || !view) return;
    event.preventDefault();
    const handle = this.handles[side];
    handle.setPointerCapture?.(event.pointerId);
    const content = view.content.getBoundingClientRect();
    const centre = (content.left + content.right) / 2;
    const edge = side === "left" ? content.left : content.right;
    const offset = Math.abs(event.clientX - edge);
    const start = this.width;
    let width = start;
    this.dragging = true;
    document.body.classList.add("mp-resizing");
    handle.classList.add("is-dragging");
    const move = (next: PointerEvent): void => {
      const raw = (2 * Math.max(0, Math.abs(next.clientX - centre) - offset)) / zoom;
      const candidate = raw >= this.available() ? null : Math.max(MIN_WIDTH, Math.round(raw));
      if (candidate === width) return;
      width = candidate;
      view.host.style.setProperty("--mp-column", columnCss(width));
      this.position();
    };
    const end = (): void => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
      this.dragging = false;
      document.body.classList.remove("mp-resizing");
      handle.classList.remove("is-dragging");
      if (width !== start) this.set(width, true);
      else this.position();
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  }
}

const TEXT_INPUTS_EXCLUDED = new Set(["button", "checkbox", "radio", "range", "submit", "reset", "color", "file"]);

/** Inside an editor's text, where Tab indents; the panels on top of it (the find panel) move the focus on Tab. */
function inEditor(element: Element | null): boolean {
  return element?.closest?.(".cm-content") != null;
}

function inTextEntry(element: Element | null): boolean {
  if (!element) return false;
  if (inEditor(element)) return true;
  const tag = element.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") return !TEXT_INPUTS_EXCLUDED.has((element as HTMLInputElement).type);
  return (element as HTMLElement).isContentEditable === true;
}

const NAV_KEYS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End"]);

/** Whether a key press means the user works by keyboard now. */
export function keyStartsKeyboardMode(event: KeyboardEvent, focused: Element | null): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  if (event.key === "ContextMenu") return true;
  // WebKitGTK names Shift+Tab by its physical key alone.
  const tab = event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
  if (tab) return !inEditor(focused);
  return NAV_KEYS.has(event.key) && !inTextEntry(focused);
}

/** Marks the page with "mp-keynav" while the user works by keyboard; any pointer press ends it. */
export function installKeyboardMode(win: Window = window): void {
  const root = win.document.documentElement;
  win.addEventListener("keydown", (event) => {
    if (keyStartsKeyboardMode(event, win.document.activeElement)) root.classList.add("mp-keynav");
  }, true);
  win.addEventListener("pointerdown", () => root.classList.remove("mp-keynav"), true);
}
