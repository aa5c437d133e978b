/**
 * The first screen: a copy of what the window last showed (the title bar, the tab strip and the lines of the
 * active document in view), kept by the shell and painted by the entry document before any of the editor's
 * scripts has run. The editor builds its own page under it and takes over once its view shows the same; the
 * copy is only used while the file holds the text it showed, in the same zoom, theme and window size (the
 * shell checks the text, the zoom and the theme; the entry document's rule of style and then the first
 * script the window's size, pixel ratio and theme).
 *
 * The copy is taken as a tree of plain values from a short list of the elements and attributes the page
 * itself draws with; the shell writes it out as markup from the same lists, every text as HTML text
 * (native/app/shell/first_screen_markup.hpp). A copy that names anything else, or a style that could fetch
 * (a url() or an @import), is not kept.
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

/** The shell writes the copy out from the same lists (native/app/shell/first_screen_markup.cpp). */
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

/** The window a copy was drawn for and its file, as the shell writes them into the entry document's data element. */
export type ScreenWindow = Pick<FirstScreen, "width" | "height" | "pixelRatio" | "theme" | "themeName" | "path">;

/** Whether a value read from the entry document names the window a copy was drawn for, as far as its form goes. */
export function isScreenWindow(value: unknown): value is ScreenWindow {
  if (typeof value !== "object" || value === null) return false;
  const screen = value as Record<string, unknown>;
  return typeof screen.width === "number" && typeof screen.height === "number"
    && typeof screen.pixelRatio === "number" && typeof screen.theme === "string"
    && typeof screen.themeName === "string" && typeof screen.path === "string";
}

/**
 * Whether the copy was drawn for this window as it is: its size and pixel ratio, and the theme the shell
 * started the page in. The entry document's own rule of style decides the same before the first frame.
 */
export function fitsWindow(screen: ScreenWindow, win: Window): boolean {
  const root = win.document.documentElement;
  return screen.width === win.innerWidth && screen.height === win.innerHeight
    && screen.pixelRatio === win.devicePixelRatio && screen.theme === (root.getAttribute("data-theme") ?? "")
    && screen.themeName === (root.getAttribute("data-theme-name") ?? "");
}

/** The class of the copy's layer, and of the style elements the shell writes in with it. */
export const FIRST_SCREEN_CLASS = "mp-first-screen";
export const FIRST_SCREEN_STYLE_CLASS = "mp-first-screen-style";

/** What the first script painted, as the editor finds it. */
export interface PaintedFirstScreen {
  layer: HTMLElement;
  styles: HTMLStyleElement[];
  /** The file whose lines it shows. */
  path: string;
}

type PaintedWindow = { [FIRST_SCREEN_KEY]?: PaintedFirstScreen };

function screenWindow(doc: Document): ScreenWindow | null {
  try {
    const value: unknown = JSON.parse(doc.getElementById(FIRST_SCREEN_DATA_ID)?.textContent ?? "");
    return isScreenWindow(value) ? value : null;
  } catch {
    return null;
  }
}

/**
 * Takes the copy the shell wrote into the entry document (its layer and style elements) for the editor,
 * when it shows in this window; removes it otherwise. Tells whether it shows. Run by the first script, after
 * the layer, before any module.
 */
export function paintFirstScreen(win: Window): boolean {
  const doc = win.document;
  const layer = doc.querySelector(`body > .${FIRST_SCREEN_CLASS}`);
  const styles = [...doc.querySelectorAll<HTMLStyleElement>(`head > style.${FIRST_SCREEN_STYLE_CLASS}`)];
  if (!(layer instanceof HTMLElement)) return false;
  const screen = screenWindow(doc);
  // The rule of style has hidden it from the first frame already when the window differs.
  if (!screen || !fitsWindow(screen, win) || win.getComputedStyle(layer).display === "none") {
    layer.remove();
    styles.forEach((style) => style.remove());
    return false;
  }
  (win as unknown as PaintedWindow)[FIRST_SCREEN_KEY] = { layer, styles, path: screen.path };
  return true;
}

/** The painted copy, handed to the editor once: from then on it is the editor's to take away. */
export function takeFirstScreen(win: Window | null): PaintedFirstScreen | null {
  const holder = win as unknown as PaintedWindow | null;
  const painted = holder?.[FIRST_SCREEN_KEY] ?? null;
  if (holder) delete holder[FIRST_SCREEN_KEY];
  return painted;
}
