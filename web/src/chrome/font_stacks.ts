/**
 * The fonts the page draws with. The theme's font lists (--font-ui, --font-text, --font-mono) name the
 * families of several desktops, and the engine looks every family of a list up again for each size, weight
 * and style it meets: a missing family costs as much as a present one, milliseconds each before the first
 * frame. Once the shell has said which families this machine has (the "fontFamilies" of "host"), the rules
 * draw with the lists less the missing families (--mp-used-font-*); the theme's own variables stay as the
 * theme defines them. Until then, and when the shell says nothing, the used fonts are the whole lists.
 */

/** The theme's font lists and the variables the rules draw with. */
const USED_FONTS: readonly (readonly [theme: string, used: string])[] = [
  ["--font-ui", "--mp-used-font-ui"],
  ["--font-text", "--mp-used-font-text"],
  ["--font-mono", "--mp-used-font-mono"],
];

/**
 * The style sheet's face for the emoji (a colour emoji font of the system, for the characters shown as emoji
 * by default), first in every used list: a monochrome font the list names or falls back to would draw some
 * of the emoji before the colour font was asked.
 */
export const EMOJI_FACE = '"mp-color-emoji"';

/** Per family: present, missing, or the name the engine finds it by when that is not its own. */
export type FontVerdicts = Readonly<Record<string, boolean | string>>;

/** The entries of a CSS font-family list as written, quotes kept, spaces around them taken away. */
export function splitFontList(list: string): string[] {
  const entries: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (let i = 0; i < list.length; i++) {
    const c = list[i]!;
    if (quote) {
      current += c;
      if (c === "\\" && i + 1 < list.length) current += list[++i];
      else if (c === quote) quote = null;
    } else if (c === ",") {
      entries.push(current.trim());
      current = "";
    } else {
      if (c === '"' || c === "'") quote = c;
      current += c;
    }
  }
  entries.push(current.trim());
  return entries.filter((entry) => entry !== "");
}

/** A quoted entry's family name; an unquoted entry's name with its runs of spaces as one. */
function familyName(entry: string): string {
  const first = entry[0];
  if ((first === '"' || first === "'") && entry.length >= 2 && entry.endsWith(first)) {
    return entry.slice(1, -1).replace(/\\(.)/g, "$1");
  }
  return entry.replace(/\s+/g, " ");
}

const quoted = (name: string): string => `"${name.replace(/["\\]/g, "\\$&")}"`;

/**
 * The list without the families the verdicts call missing, and a family the engine finds by another name
 * under that name (the same face, without the lookup that fails first); families the verdicts do not name
 * (the generic names among them) stay, in their places. Names match without regard to case, as the engine
 * matches them. A list that would be left empty stays whole.
 */
export function presentFontList(list: string, verdicts: FontVerdicts): string {
  const byName = new Map(Object.entries(verdicts).map(([family, verdict]) => [family.toLowerCase(), verdict]));
  const used = splitFontList(list).flatMap((entry) => {
    const verdict = byName.get(familyName(entry).toLowerCase());
    if (verdict === false) return [];
    return typeof verdict === "string" ? [quoted(verdict)] : [entry];
  });
  return used.length > 0 ? used.join(", ") : list.trim();
}

/**
 * Sets the used fonts on the document's root element, the emoji face and then the lists of the theme it
 * shows now (call again after a theme change), or takes them away without verdicts. Reads the root's style: the page's style is
 * worked out once, no layout.
 */
export function applyUsedFonts(doc: Document, verdicts: FontVerdicts | null): void {
  const root = doc.documentElement;
  if (!verdicts) {
    for (const [, used] of USED_FONTS) root.style.removeProperty(used);
    return;
  }
  const style = doc.defaultView?.getComputedStyle(root);
  if (!style) return;
  for (const [theme, used] of USED_FONTS) {
    const list = style.getPropertyValue(theme);
    if (list.trim() === "") continue;
    const value = `${EMOJI_FACE}, ${presentFontList(list, verdicts)}`;
    if (root.style.getPropertyValue(used) !== value) root.style.setProperty(used, value);
  }
}
