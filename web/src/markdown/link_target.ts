/**
 * What a Markdown link points at, and the URL under which the page shows a local file: through the
 * window's local-file scheme and its path guard, never through a file URL.
 */

export type LinkKind = "anchor" | "url" | "file" | "wiki" | "heading";

export interface LinkTarget {
  kind: LinkKind;
  target: string;
}

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const DRIVE = /^[a-z]:[\\/]/i;

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The link text as written: inside "<" ">" whole, else up to the first white space (a title is dropped). */
export function rawTarget(raw: string): string {
  const text = raw.trim();
  if (text.startsWith("<")) {
    const close = text.indexOf(">");
    if (close > 0) return text.slice(1, close);
  }
  return text.split(/\s/, 1)[0] ?? "";
}

export function linkTarget(raw: string): LinkTarget {
  const target = rawTarget(raw);
  if (target.startsWith("#")) return { kind: "anchor", target: decode(target.slice(1)) };
  if (SCHEME.test(target) && !DRIVE.test(target)) return { kind: "url", target };
  return { kind: "file", target: decode(target) };
}

/** The local-file base the host names; a base of another form is not taken. */
const DEFAULT_BASE = "mirelpadfile://localhost/";
let fileUrlBase = DEFAULT_BASE;
let windowsPaths = false;

export function setLocalFileBase(base: unknown, platform: unknown): void {
  if (typeof base === "string" && /^[a-z][a-z0-9+.-]*:\/\/[^/]+\/$/i.test(base)) fileUrlBase = base;
  windowsPaths = platform === "windows";
}

function resolvePosix(folder: string | null, path: string): string | null {
  if (!path.startsWith("/") && folder === null) return null;
  const joined = path.startsWith("/") ? path : `${folder}/${path}`;
  const parts: string[] = [];
  for (const part of joined.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

function resolveWindows(folder: string | null, path: string): string | null {
  const text = path.replace(/\//g, "\\");
  const absolute = /^[a-z]:\\/i.test(text) || text.startsWith("\\\\");
  if (!absolute && folder === null) return null;
  const joined = absolute ? text : `${folder!.replace(/\//g, "\\")}\\${text}`;
  const unc = joined.startsWith("\\\\");
  const parts: string[] = [];
  for (const part of joined.split("\\")) {
    if (part === "" || part === ".") continue;
    // The first part is the drive or the server, which ".." never removes.
    if (part === "..") {
      if (parts.length > 1) parts.pop();
    } else parts.push(part);
  }
  return (unc ? "\\\\" : "") + parts.join("\\");
}

/** The path a "file:" URL names. */
function filePath(url: string): string {
  const rest = url.slice(5);
  if (windowsPaths) return rest.replace(/^\/+/, "");
  return "/" + rest.replace(/^\/\/(localhost)?/i, "").replace(/^\/+/, "");
}

export function localFileUrl(folder: string | null, raw: string): string | null {
  const target = rawTarget(raw);
  if (target === "") return null;
  const scheme = SCHEME.exec(target)?.[0].toLowerCase();
  const drive = DRIVE.test(target);
  if (scheme && !drive && scheme !== "file:") return target;
  const path = decode(scheme === "file:" ? filePath(target) : target);
  const resolved = windowsPaths ? resolveWindows(folder, path) : resolvePosix(folder, path);
  return resolved === null ? null : fileUrlBase + encodeURIComponent(resolved);
}
