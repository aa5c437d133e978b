/**
 * The release notes built into the page: front matter, highlights, version order, the privacy changes
 * between two versions, the optional promotion and the small inline Markdown of these texts.
 */
import { makeElement } from "../kit/dom_kit";
import { externalLink } from "./markdown_view";

export interface FrontMatter {
  fields: Record<string, string>;
  body: string;
}

export interface ReleaseNote {
  version: string;
  date: string | null;
  privacyChanged: boolean;
  privacyLine: string | null;
  highlights: string[];
}

export interface Promotion {
  body: string;
  label: string;
  url: string;
  ad: boolean;
  imageLight: string;
  imageDark: string;
}

export interface NotesSource {
  files: Record<string, string>;
  pictures: Record<string, string>;
}

/** The block between the first line "---" and the next, and the text after it; null without a closing line. */
export function frontMatter(source: string): FrontMatter | null {
  const lines = source.replace(/^\ufeff/, "").split(/\r?\n/);
  if (lines[0] !== "---") return null;
  let end = lines.indexOf("---", 1);
  if (end < 0) end = lines.findIndex((line, index) => index > 0 && line.trim() === "---");
  if (end < 0) return null;
  const fields: Record<string, string> = {};
  for (const line of lines.slice(1, end)) {
    const match = /^([A-Za-z_]+):(.*)$/.exec(line);
    if (!match) continue;
    let value = match[2]!.trim();
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.endsWith(value[0]))
      value = value.slice(1, -1);
    fields[match[1]!.toLowerCase()] = value;
  }
  return { fields, body: lines.slice(end + 1).join("\n") };
}

const collapse = (value: string): string => value.replace(/\s+/g, " ").trim();

/** The bullet lines of a body, with their indented continuation lines joined on. */
export function highlightsOf(body: string): string[] {
  const items: string[] = [];
  let current: string | null = null;
  for (const line of body.split(/\r?\n/)) {
    const bullet = /^ {0,3}[-*+] (.*)$/.exec(line);
    if (bullet) {
      if (current !== null) items.push(current);
      current = bullet[1]!;
    } else if (current !== null && /^ {2,}\S/.test(line)) {
      current += ` ${line.trim()}`;
    } else if (current !== null) {
      items.push(current);
      current = null;
    }
  }
  if (current !== null) items.push(current);
  return items.map(collapse).filter((item) => item !== "");
}

export function parseReleaseNote(source: string): ReleaseNote | null {
  const matter = frontMatter(source);
  const version = matter?.fields.version;
  if (!matter || !version) return null;
  const highlights = highlightsOf(matter.body);
  if (highlights.length === 0) return null;
  return {
    version,
    date: matter.fields.date ?? null,
    privacyChanged: (matter.fields.privacy_changed ?? "").toLowerCase() === "true",
    privacyLine: matter.fields.privacy_line ?? null,
    highlights,
  };
}

/** -1, 0 or 1; the suffix after "-" or "+" does not count, missing parts count 0. */
export function compareVersions(a: string, b: string): number {
  const parts = (version: string): number[] =>
    version.split(/[-+]/, 1)[0]!.split(".").map((part) => (/^\d+$/.test(part) ? Number(part) : 0));
  const left = parts(a);
  const right = parts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return difference < 0 ? -1 : 1;
  }
  return 0;
}

const TRACKING = new Set(["fbclid", "gclid", "dclid", "gbraid", "wbraid", "msclkid", "mc_cid", "mc_eid", "_hsenc",
  "_hsmi", "igshid", "yclid", "twclid", "ttclid", "li_fat_id"]);

/** An https address whose query carries no tracking parameter. */
export function promotionUrlOk(url: string): boolean {
  if (!/^https:\/\/\S+$/.test(url)) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  for (const name of parsed.searchParams.keys()) {
    const lower = name.toLowerCase();
    if (lower.startsWith("utm_") || TRACKING.has(lower)) return false;
  }
  return true;
}

const PICTURE_PATH = /^[A-Za-z0-9_./-]+\.(?:svg|webp)$/;

export class ReleaseNotes {
  constructor(private readonly source: NotesSource) {}

  /** The notes of the version in the language, else in English; they count only when they name that version. */
  notes(version: string, language: string): ReleaseNote | null {
    const read = (code: string): ReleaseNote | null => {
      const text = this.source.files[`${version}.${code}.md`];
      const note = text === undefined ? null : parseReleaseNote(text);
      return note && note.version === version ? note : null;
    };
    return (language !== "en" ? read(language) : null) ?? read("en");
  }

  /** The versions that have notes in any language. */
  versions(): string[] {
    const found = new Set<string>();
    for (const name of Object.keys(this.source.files)) {
      const match = /^(.+)\.([a-z]{2})\.md$/.exec(name);
      if (match && match[1] !== "promo") found.add(match[1]!);
    }
    return [...found];
  }

  /** Notes with a privacy change in seen < v <= current, newest first. */
  privacy_changes(current: string, seen: string, language: string): ReleaseNote[] {
    return this.versions()
      .filter((version) => compareVersions(seen, version) < 0 && compareVersions(version, current) <= 0)
      .sort((a, b) => compareVersions(b, a))
      .map((version) => this.notes(version, language))
      .filter((note): note is ReleaseNote => note !== null && note.privacyChanged);
  }

  private picture(path: string | undefined): string | null {
    if (!path || !PICTURE_PATH.test(path) || path.includes("..")) return null;
    return this.source.pictures[path] ?? null;
  }

  /** The promotion of the language (else English) when it keeps every rule, else null. */
  promotion(language: string): Promotion | null {
    const read = (code: string): Promotion | null => {
      const text = this.source.files[`promo.${code}.md`];
      const matter = text === undefined ? null : frontMatter(text);
      if (!matter) return null;
      const body = collapse(matter.body);
      const label = matter.fields.button_label ?? "";
      const url = matter.fields.button_url ?? "";
      if (!body || !label || !promotionUrlOk(url)) return null;
      const light = this.picture(matter.fields.image_light);
      const dark = this.picture(matter.fields.image_dark);
      if (!light && !dark) return null;
      return { body, label, url, ad: (matter.fields.ad ?? "").toLowerCase() === "true", imageLight: light ?? dark!,
        imageDark: dark ?? light! };
    };
    return (language !== "en" ? read(language) : null) ?? read("en");
  }
}

export function whatsNewMode(
  notes: ReleaseNote | null,
  updatedFrom: string | null,
  whatsNew: boolean,
  privacyPending: boolean,
): "full" | "privacy" | "none" {
  if (notes && updatedFrom && updatedFrom !== notes.version && whatsNew) return "full";
  return privacyPending ? "privacy" : "none";
}

/** Inline Markdown of highlights and privacy lines: **bold**, `code` and [text](https://...) links only. */
export function inlineMarkdown(source: string, openLink: (address: string) => void): Node[] {
  const nodes: Node[] = [];
  const pattern = /\*\*(.+?)\*\*|`([^`]+)`|\[([^\]]+)\]\(([^)\s]+)\)/g;
  let at = 0;
  for (let match = pattern.exec(source); match; match = pattern.exec(source)) {
    if (match.index > at) nodes.push(document.createTextNode(source.slice(at, match.index)));
    if (match[1] !== undefined) nodes.push(makeElement("strong", null, match[1]));
    else if (match[2] !== undefined) nodes.push(makeElement("code", null, match[2]));
    else if (match[4]!.startsWith("https://")) {
      nodes.push(externalLink(match[4]!, openLink, match[3]!));
    } else nodes.push(document.createTextNode(match[3]!));
    at = match.index + match[0].length;
  }
  if (at < source.length) nodes.push(document.createTextNode(source.slice(at)));
  return nodes;
}

/** The last [text](address) link of a line, and the line without it. */
export function splitLastLink(line: string): { rest: string; link: { text: string; url: string } | null } {
  const links = [...line.matchAll(/\[([^\]]+)\]\(([^)\s]+)\)/g)];
  const last = links[links.length - 1];
  if (!last) return { rest: line, link: null };
  const rest = (line.slice(0, last.index) + line.slice(last.index! + last[0].length)).replace(/\s+$/, "");
  return { rest, link: { text: last[1]!, url: last[2]! } };
}
