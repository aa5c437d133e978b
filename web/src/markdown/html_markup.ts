/**
 * The tags and character references of a stretch of HTML, found in one pass. The regular expression
 * `<[^>]*>` tries every "<" and reads on to the end for each one that is never closed, so a long line of
 * "<" took time that grows with the square of its length; this scan stops looking for tags once no ">"
 * is left.
 */

/** The tags (`<` to the next `>`) of the text, as [from, to) ranges. */
export function tagRanges(text: string): [number, number][] {
  return markupRanges(text, false);
}

/** The tags and character references (`&name;`, `&#123;`) of the text, as [from, to) ranges. */
export function markupRanges(text: string, references = true): [number, number][] {
  const out: [number, number][] = [];
  let tagsLeft = true;
  for (let at = 0; at < text.length;) {
    const code = text.charCodeAt(at);
    if (code === 60 /* < */ && tagsLeft) {
      const close = text.indexOf(">", at + 1);
      if (close >= 0) {
        out.push([at, close + 1]);
        at = close + 1;
        continue;
      }
      tagsLeft = false;
    } else if (code === 38 /* & */ && references) {
      let end = at + 1;
      while (end < text.length && isReferenceCode(text.charCodeAt(end))) end++;
      if (end > at + 1 && text.charCodeAt(end) === 59 /* ; */) {
        out.push([at, end + 1]);
        at = end + 1;
        continue;
      }
    }
    at++;
  }
  return out;
}

/** "#" and the word characters. */
function isReferenceCode(code: number): boolean {
  return code === 35 || code === 95 || (code >= 48 && code <= 57) || (code >= 65 && code <= 90) ||
    (code >= 97 && code <= 122);
}

/** The text with each tag replaced by the filler. */
export function replaceTags(text: string, filler: string): string {
  const parts: string[] = [];
  let done = 0;
  for (const [from, to] of tagRanges(text)) {
    parts.push(text.slice(done, from), filler);
    done = to;
  }
  parts.push(text.slice(done));
  return parts.join("");
}
