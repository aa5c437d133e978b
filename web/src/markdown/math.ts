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

/**
 * The typeset math as nodes. KaTeX's output is built by KaTeX from the formula, never from document markup,
 * so it is the one HTML text the page parses; it goes through an inert template all the same.
 */
export function mathFragment(tex: string, display: boolean): DocumentFragment {
  const template = document.createElement("template");
  template.innerHTML = math_html(tex, display);
  return template.content;
}
