/**
 * The widgets of the live preview. Each compares by what it shows, so that the editor keeps its DOM across
 * rebuilds; a press on one puts the cursor into its source, which reveals the source.
 */
import { StateEffect, type ChangeSpec } from "@codemirror/state";
import { EditorView, WidgetType } from "@codemirror/view";
import { syntaxTree } from "@codemirror/language";
import { text } from "../state/language";
import { htmlTreeToDom, inlineMarkdownDom, sanitizeHtml, surelyAccepted, type HtmlNode } from "./html_render";
import { icon } from "./icons";
import { mathFragment } from "./math";
import { autoDirection } from "../view/text_direction";
import type { MeasuredWidget } from "./widget_heights";

/** Toggles the fold of the callout whose first line starts at the position. */
export const toggleFold = StateEffect.define<number>({ map: (pos, mapping) => mapping.mapPos(pos) });

/** The CSS length of a size written in a document, following the page zoom. */
export function zoomedPixels(n: number): string {
  return `calc(${n}px * var(--mp-zoom, 1))`;
}

/** Lets the style sheet scale an image of no written size with the zoom, from its natural width. */
export function zoomImageWidth(img: HTMLImageElement): void {
  const apply = (): void => {
    if (img.naturalWidth > 0) {
      img.style.setProperty("--mp-img-w", String(img.naturalWidth));
      img.classList.add("mp-zoom-img");
    }
  };
  if (img.complete) apply();
  else img.addEventListener("load", apply, { once: true });
}

/** Puts the cursor `offset` characters into the source of the widget that was pressed. */
function pressPlaces(dom: HTMLElement, view: EditorView, offset: number | ((start: number) => number)): void {
  dom.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const start = view.posAtDOM(dom);
    const at = typeof offset === "number" ? start + offset : offset(start);
    view.dispatch({ selection: { anchor: Math.min(at, view.state.doc.length) } });
    view.focus();
  });
}

function missingImage(dom: HTMLElement, label: string): void {
  dom.classList.add("cm-image-missing");
  dom.replaceChildren(icon("image", 16, "cm-image-missing-icon"), document.createTextNode(label));
}

export class ImageWidget extends WidgetType {
  constructor(
    readonly src: string | null,
    readonly alt: string,
    readonly width: number | null,
    readonly height: number | null,
    readonly block: boolean,
    /** Where the cursor goes on a press on an inline image: after its node. */
    readonly end: number,
  ) {
    super();
  }

  override eq(other: ImageWidget): boolean {
    return other.src === this.src && other.alt === this.alt && other.width === this.width &&
      other.height === this.height && other.block === this.block && other.end === this.end;
  }

  override get estimatedHeight(): number {
    return this.block ? 200 : -1;
  }

  toDOM(view: EditorView): HTMLElement {
    const dom = document.createElement(this.block ? "div" : "span");
    dom.className = this.block ? "cm-image-block" : "cm-image-wrap";
    if (!this.src) {
      missingImage(dom, this.src ?? (this.alt || "Image"));
      return dom;
    }
    const img = document.createElement("img");
    img.src = this.src;
    img.alt = this.alt;
    img.draggable = false;
    if (this.width !== null) img.style.width = zoomedPixels(this.width);
    if (this.height !== null) img.style.height = zoomedPixels(this.height);
    if (this.width === null) zoomImageWidth(img);
    img.addEventListener("load", () => view.requestMeasure());
    img.addEventListener("error", () => {
      missingImage(dom, this.alt || this.src || "Image");
      view.requestMeasure();
    });
    dom.appendChild(img);
    if (!this.block) pressPlaces(dom, view, () => this.end);
    return dom;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

export class LinkWidget extends WidgetType {
  constructor(
    readonly label: string,
    readonly classes: string,
    readonly kind: string,
    readonly target: string,
  ) {
    super();
  }

  override eq(other: LinkWidget): boolean {
    return other.label === this.label && other.classes === this.classes && other.kind === this.kind &&
      other.target === this.target;
  }

  toDOM(): HTMLElement {
    const span = document.createElement("span");
    span.className = this.classes;
    span.textContent = this.label;
    span.dataset.linkKind = this.kind;
    span.dataset.linkTarget = this.target;
    span.title = this.target;
    return span;
  }

  /** The editor's own handlers see the press, so that the link handler opens the link. */
  override ignoreEvent(): boolean {
    return false;
  }
}

export class BulletWidget extends WidgetType {
  constructor(readonly depth: number) {
    super();
  }

  override eq(other: BulletWidget): boolean {
    return other.depth === this.depth;
  }

  toDOM(): HTMLElement {
    const outer = document.createElement("span");
    outer.className = "cm-bullet";
    const dot = document.createElement("span");
    dot.className = `cm-bullet-dot cm-bullet-depth-${this.depth % 3}`;
    outer.appendChild(dot);
    return outer;
  }
}

/** The change a press on a task box makes: the first marker from `from` in its line, blank and "x" swapped. */
export function taskToggle(lineText: string, lineFrom: number, from: number): ChangeSpec | null {
  const match = /\[([ xX])\]/.exec(lineText.slice(from - lineFrom));
  if (!match) return null;
  const at = from + match.index + 1;
  return { from: at, to: at + 1, insert: match[1] === " " ? "x" : " " };
}

export class CheckboxWidget extends WidgetType {
  constructor(
    readonly checked: boolean,
    readonly label: string,
  ) {
    super();
  }

  override eq(other: CheckboxWidget): boolean {
    return other.checked === this.checked && other.label === this.label;
  }

  toDOM(view: EditorView): HTMLElement {
    const span = document.createElement("span");
    span.className = "cm-task-checkbox" + (this.checked ? " is-checked" : "");
    span.setAttribute("role", "checkbox");
    span.setAttribute("aria-checked", String(this.checked));
    span.setAttribute("aria-label", this.label);
    span.appendChild(icon("check", 12));
    span.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      const from = view.posAtDOM(span);
      const line = view.state.doc.lineAt(from);
      const change = taskToggle(line.text, line.from, from);
      if (change) view.dispatch({ changes: change, userEvent: "input.toggle" });
    });
    return span;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

export class InlineMathWidget extends WidgetType {
  constructor(
    readonly tex: string,
    readonly display: boolean,
  ) {
    super();
  }

  override eq(other: InlineMathWidget): boolean {
    return other.tex === this.tex && other.display === this.display;
  }

  toDOM(view: EditorView): HTMLElement {
    const span = document.createElement("span");
    span.className = "cm-math-inline" + (this.display ? " cm-math-display-inline" : "");
    span.appendChild(mathFragment(this.tex, this.display));
    pressPlaces(span, view, this.display ? 2 : 1);
    return span;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

export class LineBreakWidget extends WidgetType {
  override eq(): boolean {
    return true;
  }

  toDOM(): HTMLElement {
    const span = document.createElement("span");
    span.className = "cm-br";
    return span;
  }
}

/** Sizes the images of an HTML block; one that loads (or fails) changes the block's height, so the editor measures again. */
function sizeHtmlImages(root: HTMLElement, view: EditorView): void {
  for (const img of Array.from(root.querySelectorAll("img"))) {
    img.addEventListener("load", () => view.requestMeasure());
    const { width, height } = img.dataset;
    if (width) img.style.width = zoomedPixels(Number(width));
    if (height) img.style.height = zoomedPixels(Number(height));
    if (!width) zoomImageWidth(img);
    img.draggable = false;
    img.addEventListener("error", () => {
      const holder = img.closest(".cm-html-image") ?? img;
      const parent = holder.parentElement;
      holder.remove();
      if (parent && parent !== root && !parent.querySelector("img") && parent.textContent === "") {
        parent.classList.add("cm-image-missing");
        parent.textContent = img.alt || img.src;
      }
      view.requestMeasure();
    });
  }
}

const TREES_KEPT = 500;
/** In order of last use, so that the blocks near the view stay when the oldest go. */
const trees = new Map<string, readonly HtmlNode[] | null>();

/**
 * The whitelisted tree of an HTML text (null when the whitelist refuses it), kept: the preview asks first
 * whether a block is accepted and then draws it, and a long note repeats its few kinds of blocks.
 */
export function sanitizedHtml(html: string, folder: string | null): readonly HtmlNode[] | null {
  const key = `${folder ?? ""}\u0000${html}`;
  let tree = trees.get(key);
  if (tree !== undefined) trees.delete(key);
  else {
    tree = sanitizeHtml(html, folder);
    if (trees.size >= TREES_KEPT) trees.delete(trees.keys().next().value!);
  }
  trees.set(key, tree);
  return tree;
}

/**
 * Whether the preview draws an HTML text: told cheaply where it can be, so that building the blocks of a
 * long note does not run the HTML parser for blocks far from the view; the tree itself is made when drawn.
 */
export function acceptedHtml(html: string, folder: string | null): boolean {
  const tree = trees.get(`${folder ?? ""}\u0000${html}`);
  if (tree !== undefined) return tree !== null;
  return surelyAccepted(html) || sanitizedHtml(html, folder) !== null;
}

/** About a line of the preview's text, in pixels, and the heights a typeset formula takes. */
const ESTIMATED_LINE = 22;
const MATH_BLOCK_HEIGHT = 68;
const MATH_ROW_HEIGHT = 28;

/** How many line breaks a text holds. */
function countLines(text: string): number {
  let count = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

/** The disclosure the block's tree begins with, if any: the one a press on its summary opens and closes. */
function firstDetails(root: HTMLElement): HTMLDetailsElement | null {
  const first = root.firstElementChild;
  return first instanceof HTMLDetailsElement ? first : null;
}

/**
 * A press on a disclosure's summary opens or closes it instead of showing the source: the block's first
 * disclosure through the fold toggles of the preview, which keep its state while the block is drawn again;
 * one nested in it by itself.
 */
function summaryPresses(dom: HTMLElement, view: EditorView): void {
  const outer = firstDetails(dom);
  dom.addEventListener("mousedown", (event) => {
    const summary = event.button === 0 && event.target instanceof Element ? event.target.closest("summary") : null;
    if (!summary || !dom.contains(summary)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (summary.parentElement === outer)
      view.dispatch({ effects: toggleFold.of(view.state.doc.lineAt(view.posAtDOM(dom)).from) });
    else if (summary.parentElement instanceof HTMLDetailsElement)
      summary.parentElement.open = !summary.parentElement.open;
  });
  // The state is the preview's: the browser's own toggle on the click that follows would undo it.
  dom.addEventListener("click", (event) => {
    if (event.target instanceof Element && event.target.closest("summary")) event.preventDefault();
  });
}

export class HtmlWidget extends WidgetType implements MeasuredWidget {
  constructor(
    readonly html: string,
    readonly folder: string | null,
    /** Whether the user opened (or closed) the block's first disclosure against what its source says. */
    readonly toggled = false,
    /** The heights measured in the widget's view (`widgetHeights`). */
    readonly heights: ReadonlyMap<string, number> | null = null,
  ) {
    super();
  }

  get heightKey(): string {
    return `html|${this.toggled ? "t" : "f"}|${this.folder ?? ""}|${this.html}`;
  }

  override eq(other: HtmlWidget): boolean {
    return other.html === this.html && other.folder === this.folder && other.toggled === this.toggled;
  }

  /** Whether the block is a disclosure drawn closed: its summary is all that shows. */
  private get closedDetails(): boolean {
    return /^\s*<details[\s>]/i.test(this.html) &&
      /^\s*<details(?:\s[^>]*)?\sopen[\s>=]/i.test(this.html) === this.toggled;
  }

  /**
   * About what it shows: a line of text per line of source, an image's room when it holds one. The editor
   * places the text it has not drawn yet by these, and paging through a note whose blocks it overrated
   * made it correct the scroll position and draw the page again after measuring it.
   */
  override get estimatedHeight(): number {
    const measured = this.heights?.get(this.heightKey);
    if (measured !== undefined) return measured;
    if (this.closedDetails) return ESTIMATED_LINE;
    return /<img\b/i.test(this.html) ? 200 : ESTIMATED_LINE * (countLines(this.html) + 1);
  }

  toDOM(view: EditorView): HTMLElement {
    const tree = sanitizedHtml(this.html, this.folder);
    const dom = tree ? htmlTreeToDom(tree) : document.createElement("div");
    const details = firstDetails(dom);
    if (details && this.toggled) details.open = !details.open;
    autoDirection(dom);
    sizeHtmlImages(dom, view);
    summaryPresses(dom, view);
    pressPlaces(dom, view, 1);
    return dom;
  }

  override ignoreEvent(event: Event): boolean {
    return event.type !== "mousedown" ||
      !(event.target instanceof HTMLElement && event.target.closest("[data-link-target]"));
  }
}

export class MathBlockWidget extends WidgetType implements MeasuredWidget {
  constructor(
    readonly tex: string,
    readonly preview: boolean,
    readonly heights: ReadonlyMap<string, number> | null = null,
  ) {
    super();
  }

  get heightKey(): string {
    return `math|${this.preview ? "p" : "b"}|${this.tex}`;
  }

  override eq(other: MathBlockWidget): boolean {
    return other.tex === this.tex && other.preview === this.preview;
  }

  /** A displayed formula's height with its margins, and a row more for every line break in it. */
  override get estimatedHeight(): number {
    return this.heights?.get(this.heightKey) ??
      MATH_BLOCK_HEIGHT + MATH_ROW_HEIGHT * (this.tex.split("\\\\").length - 1);
  }

  toDOM(view: EditorView): HTMLElement {
    const div = document.createElement("div");
    div.className = "cm-math-block" + (this.preview ? " cm-math-preview" : "");
    div.appendChild(mathFragment(this.tex, true));
    if (!this.preview) pressPlaces(div, view, 2);
    return div;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

export class CalloutHeadWidget extends WidgetType {
  constructor(
    readonly iconName: string,
    readonly label: string | null,
  ) {
    super();
  }

  override eq(other: CalloutHeadWidget): boolean {
    return other.iconName === this.iconName && other.label === this.label;
  }

  toDOM(): HTMLElement {
    const span = document.createElement("span");
    span.className = "cm-callout-head";
    span.appendChild(icon(this.iconName, 16, "cm-callout-icon"));
    if (this.label !== null) {
      const title = document.createElement("span");
      title.className = "cm-callout-title cm-callout-default-title";
      title.textContent = this.label;
      span.appendChild(title);
    }
    return span;
  }
}

export class FoldToggleWidget extends WidgetType {
  constructor(
    readonly collapsed: boolean,
    readonly lineFrom: number,
  ) {
    super();
  }

  override eq(other: FoldToggleWidget): boolean {
    return other.collapsed === this.collapsed && other.lineFrom === this.lineFrom;
  }

  toDOM(view: EditorView): HTMLElement {
    const span = document.createElement("span");
    span.className = "cm-callout-fold" + (this.collapsed ? " is-collapsed" : "");
    span.setAttribute("role", "button");
    span.title = text(this.collapsed ? "editor.widgets.expand" : "editor.widgets.collapse");
    span.appendChild(icon("chevron", 16));
    span.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      view.dispatch({ effects: toggleFold.of(view.state.doc.lineAt(view.posAtDOM(span)).from) });
    });
    return span;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

/** The code of the fenced block at a position: the lines between its fences. */
export function fencedCodeText(view: EditorView, pos: number): string | null {
  let node = syntaxTree(view.state).resolveInner(pos, 1);
  while (node.name !== "FencedCode" && node.parent) node = node.parent;
  if (node.name !== "FencedCode") return null;
  const doc = view.state.doc;
  const first = doc.lineAt(node.from);
  const last = doc.lineAt(node.to);
  const closed = last.number > first.number && /^\s*(`{3,}|~{3,})\s*$/.test(last.text);
  if (first.number === doc.lines || first.to >= node.to) return "";
  const from = first.to + 1;
  const to = closed ? Math.max(from, last.from - 1) : node.to;
  return doc.sliceString(from, to);
}

const COPY_DONE_MS = 1200;

export class CodeLabelWidget extends WidgetType {
  constructor(readonly info: string) {
    super();
  }

  override eq(other: CodeLabelWidget): boolean {
    return other.info === this.info;
  }

  toDOM(view: EditorView): HTMLElement {
    const span = document.createElement("span");
    span.className = "cm-code-label";
    const lang = document.createElement("span");
    lang.className = "cm-code-lang";
    lang.textContent = this.info;
    const copy = document.createElement("span");
    copy.className = "cm-code-copy";
    copy.setAttribute("role", "button");
    copy.title = text("editor.widgets.copy");
    copy.appendChild(icon("copy", 14));
    copy.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      const code = fencedCodeText(view, view.posAtDOM(span));
      if (code === null) return;
      navigator.clipboard.writeText(code).then(
        () => {
          copy.classList.add("is-done");
          setTimeout(() => copy.classList.remove("is-done"), COPY_DONE_MS);
        },
        (error: unknown) => console.warn("[mirelpad] copying the code failed", error),
      );
    });
    span.append(lang, copy);
    return span;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

export class HiddenBlockWidget extends WidgetType {
  override eq(): boolean {
    return true;
  }

  override get estimatedHeight(): number {
    return 0;
  }

  toDOM(): HTMLElement {
    const div = document.createElement("div");
    div.className = "cm-hidden-block";
    return div;
  }
}

// ---- Front matter properties ----

export type PropertyValue =
  | { kind: "text"; text: string; raw: boolean }
  | { kind: "list"; items: string[] }
  | { kind: "boolean"; value: boolean };

export interface Property {
  key: string;
  value: PropertyValue;
  /** Where the value starts in the document. */
  offset: number;
}

function unquote(text: string): string {
  const t = text.trim();
  return t.length >= 2 && ((t.startsWith('"') && t.endsWith('"')) || (t.startsWith("'") && t.endsWith("'")))
    ? t.slice(1, -1) : t;
}

/** The properties of the lines between the front matter markers; `from` is where the first of them starts. */
export function readProperties(lines: readonly string[], from: number): Property[] {
  const out: Property[] = [];
  let at = from;
  for (const line of lines) {
    const property = /^([^\s#:][^:]*):(.*)$/.exec(line);
    const item = /^[ \t]*-[ \t]+(.*)$/.exec(line);
    const last = out[out.length - 1];
    if (property) {
      const valueText = property[2]!;
      const offset = at + property[1]!.length + 1 + (valueText.length - valueText.trimStart().length);
      const raw = valueText.trim();
      let value: PropertyValue;
      if (raw === "") value = { kind: "list", items: [] };
      else if (raw.startsWith("[") && raw.endsWith("]")) {
        value = { kind: "list", items: raw.slice(1, -1).split(",").map(unquote).filter((part) => part !== "") };
      } else if (raw === "true" || raw === "false") value = { kind: "boolean", value: raw === "true" };
      else value = { kind: "text", text: unquote(raw), raw: false };
      out.push({ key: property[1]!.trim(), value, offset });
    } else if (item && last && last.value.kind === "list") {
      last.value.items.push(unquote(item[1]!));
    } else if (line.trim() !== "" && last) {
      const before = last.value.kind === "text" ? last.value.text
        : last.value.kind === "list" ? last.value.items.join(", ") : String(last.value.value);
      last.value = { kind: "text", text: before === "" ? line.trim() : `${before} ${line.trim()}`, raw: true };
    }
    at += line.length + 1;
  }
  return out;
}

function propertyIcon(property: Property): string {
  const key = property.key.toLowerCase();
  if (key === "tags" || key === "tag") return "tag";
  if (key === "aliases" || key === "alias") return "listChecks";
  const { value } = property;
  if (value.kind === "boolean") return "toggle";
  if (value.kind === "list") return "listChecks";
  if (/^\d{4}-\d{2}-\d{2}/.test(value.text)) return "calendar";
  if (/^-?\d+(\.\d+)?$/.test(value.text)) return "hash";
  return "text";
}

function propertyValueDom(property: Property, folder: string | null, html: boolean): HTMLElement {
  const dom = document.createElement("span");
  dom.className = "cm-property-value";
  const { value } = property;
  const empty = (): void => {
    dom.classList.add("is-empty");
    dom.textContent = text("editor.widgets.empty");
  };
  if (value.kind === "boolean") {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.checked = value.value;
    box.disabled = true;
    box.setAttribute("aria-readonly", "true");
    box.setAttribute("aria-label", property.key);
    dom.appendChild(box);
  } else if (value.kind === "list") {
    if (value.items.length === 0) empty();
    const tags = /^tags?$/i.test(property.key);
    for (const item of value.items) {
      const pill = document.createElement("span");
      pill.className = "cm-property-pill" + (tags ? " cm-tag-pill" : "");
      pill.textContent = tags ? item.replace(/^#/, "") : item;
      dom.appendChild(pill);
    }
  } else if (value.text === "") empty();
  else if (value.raw) {
    dom.classList.add("is-raw");
    dom.textContent = value.text;
  } else dom.appendChild(inlineMarkdownDom(value.text, { folder, html }));
  return dom;
}

export class PropertiesWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly folder: string | null,
    readonly html: boolean,
  ) {
    super();
  }

  override eq(other: PropertiesWidget): boolean {
    return other.source === this.source && other.folder === this.folder && other.html === this.html;
  }

  override get estimatedHeight(): number {
    return 40 + 30 * this.source.split("\n").length;
  }

  toDOM(view: EditorView): HTMLElement {
    const div = document.createElement("div");
    div.className = "cm-properties";
    const heading = document.createElement("div");
    heading.className = "cm-properties-heading";
    heading.textContent = text("editor.widgets.properties");
    div.appendChild(heading);
    const lines = this.source.split("\n").slice(1, -1);
    const firstLine = this.source.indexOf("\n") + 1;
    for (const property of readProperties(lines, firstLine)) {
      const row = document.createElement("div");
      row.className = "cm-property";
      row.dataset.offset = String(property.offset);
      const key = document.createElement("span");
      key.className = "cm-property-key";
      key.append(icon(propertyIcon(property), 14, "cm-property-icon"), document.createTextNode(property.key));
      row.append(key, propertyValueDom(property, this.folder, this.html));
      div.appendChild(row);
    }
    pressPlaces(div, view, (start) => start + 4);
    div.addEventListener("mousedown", (event) => {
      const row = event.target instanceof Element ? event.target.closest<HTMLElement>(".cm-property") : null;
      if (row?.dataset.offset) {
        const start = view.posAtDOM(div);
        view.dispatch({ selection: { anchor: Math.min(view.state.doc.length, start + Number(row.dataset.offset)) } });
      }
    });
    return div;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}
