/**
 * Math typeset by KaTeX, cached page-wide: the same formula is drawn again on every rebuild of the preview.
 * KaTeX is a quarter of the page's script, and most documents hold no formula: it loads with the first one,
 * so the page's start need not read it. A formula met before it has loaded shows its source until then.
 */
import { escapeHtml } from "./html_escape";

type Katex = typeof import("katex").default;

const CACHE_LIMIT = 500;
const cache = new Map<string, string>();
let katex: Katex | null = null;
let loading: Promise<Katex> | null = null;

/** KaTeX with its style sheet, loaded once. */
export function loadKatex(): Promise<Katex> {
  loading ??= Promise.all([import("katex"), loadMathStyle()]).then(([module]) => (katex = module.default));
  return loading;
}

/** Settles once a KaTeX load that has begun has ended, loaded or not; at once when none has begun. */
export function katexSettled(): Promise<void> {
  return loading ? loading.then(() => undefined, () => undefined) : Promise.resolve();
}

/**
 * KaTeX's style sheet (named by the entry document), put in before the page's own sheets, where the
 * cascade has always had it; settles once it has loaded or failed. Its rules and 20 font faces are a third
 * of the page's style, which the start need not work through.
 */
function loadMathStyle(): Promise<void> {
  const href = document.querySelector<HTMLMetaElement>('meta[name="mirelpad-math-style"]')?.content;
  if (!href) return Promise.resolve();
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = href;
  const settled = new Promise<void>((resolve) => {
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener("error", () => resolve(), { once: true });
  });
  document.head.insertBefore(link, document.head.querySelector('link[rel="stylesheet"]'));
  return settled;
}

/** The typeset HTML of the formula; null while KaTeX loads (the load starts). */
export function mathHtml(tex: string, display: boolean): string | null {
  if (!katex) {
    void loadKatex();
    return null;
  }
  const key = (display ? "D" : "I") + tex;
  const cached = cache.get(key);
  if (cached !== undefined) return cached;
  let html: string;
  try {
    html = katex.renderToString(tex, { displayMode: display, throwOnError: false, strict: "ignore",
      output: "htmlAndMathml" });
  } catch (error) {
    html = `<span class="cm-math-error">${escapeHtml(error instanceof Error ? error.message : String(error))}</span>`;
  }
  if (cache.size > CACHE_LIMIT) cache.clear();
  cache.set(key, html);
  return html;
}

/** Enough for the formulas in view and those typeset ahead of it on both sides (see typeset_ahead.ts). */
const FRAGMENTS_KEPT = 1000;
/** In order of last use, so that the formulas near the view stay when the oldest go. */
const fragments = new Map<string, DocumentFragment>();

/** The TeX of an inline formula's source: without its "$" or "$$" marks. */
export function inlineMathTex(source: string): { tex: string; display: boolean } {
  const display = source.startsWith("$$");
  return { tex: source.slice(display ? 2 : 1, display ? -2 : -1), display };
}

/** The TeX of a math block's source: without the leading and trailing "$$". */
export function blockMathTex(source: string): string {
  return source.trim().replace(/^\$\$/, "").replace(/\$\$$/, "");
}

/** Typesets a formula into the kept nodes unless it is there already; gives whether it had to. Before
 * KaTeX has loaded nothing is typeset (the load starts). */
export function typesetAhead(tex: string, display: boolean): boolean {
  const key = (display ? "D" : "I") + tex;
  if (fragments.has(key)) return false;
  const html = mathHtml(tex, display);
  if (html === null) return false;
  keptFragment(key, html);
  return true;
}

function keptFragment(key: string, html: string): DocumentFragment {
  let fragment = fragments.get(key);
  if (fragment !== undefined) {
    fragments.delete(key);
  } else {
    const template = document.createElement("template");
    template.innerHTML = html;
    fragment = template.content;
    if (fragments.size >= FRAGMENTS_KEPT) fragments.delete(fragments.keys().next().value!);
  }
  fragments.set(key, fragment);
  return fragment;
}

/** The kept nodes of a formula, copied; null while KaTeX loads. */
function typesetCopy(tex: string, display: boolean): DocumentFragment | null {
  const key = (display ? "D" : "I") + tex;
  const kept = fragments.get(key);
  const html = kept === undefined ? mathHtml(tex, display) : "";
  if (html === null) return null;
  return keptFragment(key, html).cloneNode(true) as DocumentFragment;
}

/**
 * The typeset math as nodes. KaTeX's output is built by KaTeX from the formula, never from document markup,
 * so it is the one HTML text the page parses; it goes through an inert template all the same. A formula is
 * parsed once and copied after that: paging through a long note draws the same few formulas again and
 * again, and copying nodes costs a fraction of parsing their text. Before KaTeX has loaded, the formula's
 * source stands in a placeholder that the typeset nodes replace.
 */
export function mathFragment(tex: string, display: boolean): DocumentFragment {
  const copy = typesetCopy(tex, display);
  if (copy !== null) return copy;
  const fragment = document.createDocumentFragment();
  const placeholder = document.createElement("span");
  placeholder.className = "cm-math-pending";
  placeholder.textContent = tex;
  fragment.appendChild(placeholder);
  void loadKatex().then(() => placeholder.replaceWith(typesetCopy(tex, display) ?? ""));
  return fragment;
}
