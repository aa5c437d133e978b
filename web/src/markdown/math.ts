/** Math typeset by KaTeX, cached page-wide: the same formula is drawn again on every rebuild of the preview. */
import katex from "katex";
import { escapeHtml } from "./html_escape";

const CACHE_LIMIT = 500;
const cache = new Map<string, string>();

export function math_html(tex: string, display: boolean): string {
  const key = (display ? "D" : "I") + tex;
  const cached = cache.get(key);
  if (cached !== undefined) return cached;
  let html: string;
  try {
    html = katex.renderToString(tex, { displayMode: display, throwOnError: false, strict: "ignore", output: "htmlAndMathml" });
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

/** Typesets a formula into the kept nodes unless it is there already; gives whether it had to. */
export function typesetAhead(tex: string, display: boolean): boolean {
  const key = (display ? "D" : "I") + tex;
  if (fragments.has(key)) return false;
  keptFragment(key, tex, display);
  return true;
}

function keptFragment(key: string, tex: string, display: boolean): DocumentFragment {
  let fragment = fragments.get(key);
  if (fragment !== undefined) {
    fragments.delete(key);
  } else {
    const template = document.createElement("template");
    template.innerHTML = math_html(tex, display);
    fragment = template.content;
    if (fragments.size >= FRAGMENTS_KEPT) fragments.delete(fragments.keys().next().value!);
  }
  fragments.set(key, fragment);
  return fragment;
}

/**
 * The typeset math as nodes. KaTeX's output is built by KaTeX from the formula, never from document markup,
 * so it is the one HTML text the page parses; it goes through an inert template all the same. A formula is
 * parsed once and copied after that: paging through a long note draws the same few formulas again and
 * again, and copying nodes costs a fraction of parsing their text.
 */
export function mathFragment(tex: string, display: boolean): DocumentFragment {
  return keptFragment((display ? "D" : "I") + tex, tex, display).cloneNode(true) as DocumentFragment;
}
