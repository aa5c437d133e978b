/**
 * The first screen: a copy of what the window last showed (the title bar, the tab strip and the lines of the
 * active document in view), kept by the shell and painted by the entry document before any of the editor's
 * modules has run. The editor builds its own page under it and takes over once its view shows the same; the
 * copy is only used while the file holds the text it showed, in the same zoom, theme and window size (the
 * shell checks the text, the zoom and the theme, the first script the window's size).
 *
 * The copy is a tree of plain values, never markup: it is built again with DOM calls from a short list of the
 * elements and attributes the page itself draws with, and the text of a note only ever becomes text nodes.
 * A copy that names anything else, or a style that could fetch (a url() or an @import), is not shown.
 */

/** An element as tag, attributes and children, or a text. */
export type ScreenNode = string | [tag: string, attributes: Record<string, string>, children: ScreenNode[]];

export interface FirstScreen {
  /** The page's root element (#app) as it showed. */
  root: ScreenNode;
  /** The style of the document element (the fonts the page draws with). */
  rootStyle: string;
  /** The style sheets the editor's view adds as it starts (its base theme and syntax styles). */
  styles: string[];
  /** The window's inner size and pixel ratio it was drawn for. */
  width: number;
  height: number;
  pixelRatio: number;
  theme: string;
  themeName: string;
  /** The file of the active document it shows. */
  path: string;
}

/** The window's key under which the first script leaves what it painted for the editor. */
export const FIRST_SCREEN_KEY = "__mirelpadFirstScreen";
/** The id of the entry document's data element that the shell fills with the copy's JSON. */
export const FIRST_SCREEN_DATA_ID = "mp-first-screen";

const SVG = "http://www.w3.org/2000/svg";
const HTML_TAGS = new Set(["div", "span", "header", "button", "br", "img"]);
const SVG_TAGS = new Set(["svg", "path"]);
/** Attributes that change how an element looks; ids, titles, roles and focus order stay with the real page. */
const ATTRIBUTES = new Set([
  "class", "style", "hidden", "disabled", "contenteditable", "width", "height", "viewBox", "d", "fill", "stroke",
  "stroke-width", "stroke-linecap", "stroke-linejoin",
]);
/** The class of a spelling mark (src/spell/spell_marks.ts). */
const SPELL_MARK = "cm-spell";
/** The scroll offsets of an element ride among its attributes under these names. */
const SCROLL_TOP = "mp-scroll-top";
const SCROLL_LEFT = "mp-scroll-left";

const keptAttribute = (name: string): boolean => ATTRIBUTES.has(name) || /^data-[a-z-]+$/.test(name);
/**
 * Styles that load nothing: no url() but of inline data (the editor's own tab marks), no @import, no
 * image-set(). Escapes are refused with them, as they could spell any of these.
 */
export const fetchesNothing = (style: string): boolean =>
  !/@import|image-set\s*\(|\\/i.test(style) && !/url\s*\(\s*(?!["']?data:)/i.test(style);

/**
 * The tree of an element as it shows, or null when it holds what the first screen does not draw (a picture,
 * a formula's canvas, a frame): then the window starts as it does without a copy.
 */
export function captureNode(element: Element, offScreen: ReadonlySet<string> = new Set()): ScreenNode | null {
  const tag = element.localName;
  if (!HTML_TAGS.has(tag) && !SVG_TAGS.has(tag)) return null;
  // The entry document draws the copy with the rules of the parts a first screen shows (web/build.mjs).
  if (hasClassOf(element, offScreen)) return null;
  // A picture of the note's would have to load; the editor's own empty images (its widget buffers) do not.
  if (tag === "img" && element.hasAttribute("src")) return null;
  const attributes: Record<string, string> = {};
  for (const { name, value } of element.attributes) {
    if (!keptAttribute(name)) continue;
    if (name === "style" && !fetchesNothing(value)) return null;
    // Spelling marks come with the spell check's answer, after the start: the copy shows the text without.
    if (name === "class" && element.classList.contains(SPELL_MARK)) {
      const rest = [...element.classList].filter((name) => name !== SPELL_MARK).join(" ");
      if (rest !== "") attributes.class = rest;
      continue;
    }
    attributes[name] = value;
  }
  if (element.scrollTop > 0) attributes[SCROLL_TOP] = String(element.scrollTop);
  if (element.scrollLeft > 0) attributes[SCROLL_LEFT] = String(element.scrollLeft);
  const children: ScreenNode[] = [];
  for (const child of element.childNodes) {
    if (child.nodeType === 3) children.push(child.nodeValue ?? "");
    else if (child.nodeType === 1) {
      // The documents of other tabs stay in the page, hidden, and so do the parts that are never on a
      // first screen while they are closed: the copy leaves them out.
      if ((child as Element).matches(".mp-view:not(.is-active)") || isClosedPart(child as Element, offScreen)) continue;
      const node = captureNode(child as Element, offScreen);
      if (node === null) return null;
      if (isInvisibleStop(node) && isInvisibleStop(children.at(-1))) {
        // A hidden mark is drawn as a buffer, an empty widget and a buffer: all of no width, each as high
        // as one buffer, so one buffer draws them (the entry document builds and styles every element).
        if (isBuffer(node)) children[children.length - 1] = node;
        continue;
      }
      children.push(node);
    }
  }
  return [tag, attributes, children];
}

const hasClassOf = (element: Element, classes: ReadonlySet<string>): boolean =>
  [...element.classList].some((name) => classes.has(name));

/** A part that is never on a first screen, closed: hidden, and drawn as nothing. */
const isClosedPart = (element: Element, offScreen: ReadonlySet<string>): boolean =>
  hasClassOf(element, offScreen) && element.hasAttribute("hidden")
  && element.ownerDocument.defaultView?.getComputedStyle(element).display === "none";

/** The editor's buffer beside a widget (an empty image of no width, one line high). */
const isBuffer = (node: ScreenNode | undefined): boolean =>
  Array.isArray(node) && node[0] === "img" && node[2].length === 0 && Object.keys(node[1]).length === 1
  && node[1].class === "cm-widgetBuffer";

/** A buffer, or the empty widget that stands for hidden marks (no class, no style, nothing in it). */
const isInvisibleStop = (node: ScreenNode | undefined): boolean =>
  isBuffer(node) || (Array.isArray(node) && node[0] === "span" && node[2].length === 0
    && Object.keys(node[1]).length === 1 && node[1].contenteditable === "false");

/**
 * The copy of the page as it shows now, or null when it cannot be drawn without the editor or holds an
 * element with a class of `offScreen`.
 */
export function captureFirstScreen(doc: Document, root: HTMLElement, path: string,
  offScreen: ReadonlySet<string> = new Set()): FirstScreen | null {
  const tree = captureNode(root, offScreen);
  if (!tree) return null;
  const rootStyle = doc.documentElement.getAttribute("style") ?? "";
  const styles = [...doc.querySelectorAll("head style")].map((style) => style.textContent ?? "");
  if (!fetchesNothing(rootStyle) || !styles.every(fetchesNothing)) return null;
  const win = doc.defaultView;
  if (!win) return null;
  return {
    root: tree,
    rootStyle,
    styles,
    width: win.innerWidth,
    height: win.innerHeight,
    pixelRatio: win.devicePixelRatio,
    theme: root.dataset.theme ?? "",
    themeName: root.dataset.themeName ?? "",
    path,
  };
}

/** The element of a node, or null when the node names what the page does not draw with. */
function buildNode(doc: Document, node: ScreenNode, scrolls: (() => void)[], inSvg = false): Node | null {
  if (typeof node === "string") return doc.createTextNode(node);
  if (!Array.isArray(node) || node.length !== 3) return null;
  const [tag, attributes, children] = node;
  const svg = inSvg || tag === "svg";
  if (typeof tag !== "string" || !(svg ? SVG_TAGS : HTML_TAGS).has(tag)) return null;
  if (typeof attributes !== "object" || attributes === null || !Array.isArray(children)) return null;
  const element = svg ? doc.createElementNS(SVG, tag) : doc.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (typeof value !== "string") return null;
    if (name === SCROLL_TOP || name === SCROLL_LEFT) {
      const offset = Number(value);
      if (!Number.isFinite(offset)) return null;
      scrolls.push(() => {
        if (name === SCROLL_TOP) element.scrollTop = offset;
        else element.scrollLeft = offset;
      });
      continue;
    }
    if (!keptAttribute(name) || (tag === "img" && name === "src")) return null;
    if (name === "style" && !fetchesNothing(value)) return null;
    element.setAttribute(name, value);
  }
  for (const child of children) {
    const built = buildNode(doc, child, scrolls, svg);
    if (!built) return null;
    element.appendChild(built);
  }
  return element;
}

/** Whether a value read from the entry document is a copy of the first screen, as far as its form goes. */
export function isFirstScreen(value: unknown): value is FirstScreen {
  if (typeof value !== "object" || value === null) return false;
  const screen = value as Record<string, unknown>;
  return typeof screen.rootStyle === "string" && Array.isArray(screen.styles)
    && screen.styles.every((style) => typeof style === "string") && typeof screen.width === "number"
    && typeof screen.height === "number" && typeof screen.pixelRatio === "number" && typeof screen.theme === "string"
    && typeof screen.themeName === "string" && typeof screen.path === "string" && screen.root !== undefined;
}

/**
 * Whether the copy was drawn for this window as it is: its size and pixel ratio, and the theme the shell
 * started the page in.
 */
export function fitsWindow(screen: FirstScreen, win: Window): boolean {
  const root = win.document.documentElement;
  return screen.width === win.innerWidth && screen.height === win.innerHeight
    && screen.pixelRatio === win.devicePixelRatio && screen.theme === (root.getAttribute("data-theme") ?? "")
    && screen.themeName === (root.getAttribute("data-theme-name") ?? "");
}

/**
 * The copy built as a layer over the whole window that takes no input (keys and clicks reach the editor's
 * page under it, or wait for it), or null when the copy does not build. The layer carries the document
 * element's style, so that it draws with the page's fonts; the editor's style sheets come apart, to go
 * where the editor puts its own: before the page's sheet, which overrides them.
 */
export function buildFirstScreen(doc: Document, screen: FirstScreen): BuiltFirstScreen | null {
  if (!fetchesNothing(screen.rootStyle) || !screen.styles.every(fetchesNothing)) return null;
  const scrolls: (() => void)[] = [];
  const root = buildNode(doc, screen.root, scrolls);
  if (!root) return null;
  const layer = doc.createElement("div");
  layer.className = "mp-first-screen";
  layer.setAttribute("style", screen.rootStyle);
  layer.setAttribute("aria-hidden", "true");
  layer.inert = true;
  const styles = screen.styles.map((text) => {
    const style = doc.createElement("style");
    style.textContent = text;
    return style;
  });
  layer.appendChild(root);
  return { layer, styles, place: () => scrolls.forEach((scroll) => scroll()) };
}

export interface BuiltFirstScreen {
  layer: HTMLElement;
  styles: HTMLStyleElement[];
  /** Scrolls the copy's scrollers as they were, once the layer is in the page. */
  place: () => void;
}

/** What the first script painted, as the editor finds it. */
export interface PaintedFirstScreen {
  layer: HTMLElement;
  styles: HTMLStyleElement[];
  /** The file whose lines it shows. */
  path: string;
}

type ScreenWindow = { [FIRST_SCREEN_KEY]?: PaintedFirstScreen };

/**
 * Paints the copy the shell put into the entry document, when there is one and it fits this window; tells
 * whether it did. Run by the first script, in the body, before any module.
 */
export function paintFirstScreen(win: Window): boolean {
  const doc = win.document;
  const text = doc.getElementById(FIRST_SCREEN_DATA_ID)?.textContent ?? "";
  if (text === "") return false;
  let screen: unknown;
  try {
    screen = JSON.parse(text);
  } catch {
    return false;
  }
  if (!isFirstScreen(screen) || !fitsWindow(screen, win)) return false;
  const built = buildFirstScreen(doc, screen);
  if (!built) return false;
  doc.head.prepend(...built.styles);
  doc.body.appendChild(built.layer);
  built.place();
  (win as unknown as ScreenWindow)[FIRST_SCREEN_KEY] = { layer: built.layer, styles: built.styles, path: screen.path };
  return true;
}

/** The painted copy, handed to the editor once: from then on it is the editor's to take away. */
export function takeFirstScreen(win: Window | null): PaintedFirstScreen | null {
  const holder = win as unknown as ScreenWindow | null;
  const painted = holder?.[FIRST_SCREEN_KEY] ?? null;
  if (holder) delete holder[FIRST_SCREEN_KEY];
  return painted;
}
