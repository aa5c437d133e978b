/**
 * What words mode leaves unchecked on a line: addresses with a scheme, web addresses, e-mail addresses and
 * paths. They are found in one pass over the line's runs of non-blanks. Each is the match of a regular
 * expression (`\b[a-z][a-z0-9+.-]*:\/\/\S+`, `\bwww\.\S+`, `[^\s@<>()]+@[^\s@<>()]+\.[^\s@<>()]+`,
 * `\S*[\\/]\S*`), but the expressions themselves try every start on a line: on a long word without a match
 * (a line of base64, a run of one letter) they took time that grows with the square of its length.
 */

export type Range = [from: number, to: number];

const RUN = /\S+/g;

/** The ranges of the line, relative to it, that words mode blanks. */
export function wordPatternRanges(line: string): Range[] {
  const ranges: Range[] = [];
  RUN.lastIndex = 0;
  for (const match of line.matchAll(RUN)) {
    const from = match.index;
    const run = match[0];
    const scheme = schemeStart(run);
    if (scheme >= 0) ranges.push([from + scheme, from + run.length]);
    const web = webStart(run);
    if (web >= 0) ranges.push([from + web, from + run.length]);
    for (const [a, b] of mailRanges(run)) ranges.push([from + a, from + b]);
    if (run.includes("/") || run.includes("\\")) ranges.push([from, from + run.length]);
  }
  return ranges;
}

function isWordCode(code: number): boolean {
  return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
}

function isLetterCode(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

/** A character a scheme may go on with: a letter, a digit, "+", "." or "-". */
function isSchemeCode(code: number): boolean {
  return isLetterCode(code) || (code >= 48 && code <= 57) || code === 43 || code === 46 || code === 45;
}

/**
 * Where in a run an address with a scheme starts (it then reaches the run's end), or -1: the first letter at
 * a word boundary from which scheme characters lead to "://" with something after it.
 */
function schemeStart(run: string): number {
  for (let colon = run.indexOf("://"); colon >= 0; colon = run.indexOf("://", colon + 1)) {
    if (colon + 3 >= run.length) return -1;
    let first = colon;
    while (first > 0 && isSchemeCode(run.charCodeAt(first - 1))) first--;
    for (let at = first; at < colon; at++) {
      const boundary = at === 0 || !isWordCode(run.charCodeAt(at - 1));
      if (boundary && isLetterCode(run.charCodeAt(at))) return at;
    }
  }
  return -1;
}

/** Where in a run a web address ("www." at a word boundary, something after it) starts, or -1. */
function webStart(run: string): number {
  for (let at = 0; at + 4 < run.length; at++) {
    const www = (run.charCodeAt(at) | 32) === 119 && (run.charCodeAt(at + 1) | 32) === 119 &&
      (run.charCodeAt(at + 2) | 32) === 119 && run.charCodeAt(at + 3) === 46;
    if (www && (at === 0 || !isWordCode(run.charCodeAt(at - 1)))) return at;
  }
  return -1;
}

/** Whether a character ends a stretch of an e-mail address: "@", "<", ">", "(" or ")". */
function isMailStop(code: number): boolean {
  return code === 64 || code === 60 || code === 62 || code === 40 || code === 41;
}

/**
 * The e-mail addresses of a run: a stretch without "@<>()", "@", and a stretch with a dot that has
 * something on both sides; each whole stretch.
 */
function mailRanges(run: string): Range[] {
  const out: Range[] = [];
  if (!run.includes("@")) return out;
  // The stretches between stops, each with the stop that ends it.
  const stretches: { from: number; to: number }[] = [];
  let start = 0;
  for (let at = 0; at <= run.length; at++) {
    if (at === run.length || isMailStop(run.charCodeAt(at))) {
      stretches.push({ from: start, to: at });
      start = at + 1;
    }
  }
  for (let i = 0; i + 1 < stretches.length; i++) {
    const user = stretches[i]!;
    const host = stretches[i + 1]!;
    if (user.to === user.from || run.charCodeAt(user.to) !== 64 || host.to - host.from < 3) continue;
    if (!hasInnerDot(run, host.from, host.to)) continue;
    out.push([user.from, host.to]);
    i++;
  }
  return out;
}

/** Whether run[from, to) holds a dot with a character before and after it inside the stretch. */
function hasInnerDot(run: string, from: number, to: number): boolean {
  for (let at = from + 1; at < to - 1; at++) if (run.charCodeAt(at) === 46) return true;
  return false;
}
