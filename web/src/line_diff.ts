/**
 * Text searches and line diffs for the agent operations and the change displays, until the page's merge
 * module provides them.
 */
import DiffMatchPatch from "diff-match-patch";

export type Diff = [number, string];

/** A diff whose chunks are whole lines, with the library's default settings. */
export function lineDiffLines(before: string, after: string): Diff[] {
  const dmp = new DiffMatchPatch();
  const { chars1, chars2, lineArray } = dmp.diff_linesToChars_(before, after);
  const diffs = dmp.diff_main(chars1, chars2, false) as Diff[];
  dmp.diff_charsToLines_(diffs, lineArray);
  return diffs;
}

/** Start offsets of all non-overlapping occurrences, left to right; an empty needle has none. */
export function findAll(text: string, needle: string): number[] {
  const hits: number[] = [];
  if (needle.length === 0) return hits;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) hits.push(at);
  return hits;
}
