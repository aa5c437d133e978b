/** File types as the page knows them, and how a document's view mode follows from its type. */

export type ViewModeName = "markdown" | "plain" | "table";
export type SpellMode = "off" | "prose" | "words";

export interface ModeInfo {
  mode: ViewModeName;
  fileType: string | null;
  tooLarge: boolean;
}

export interface ModeFields {
  mode?: unknown;
  fileType?: unknown;
  tooLarge?: unknown;
}

/** The mode members of a message; fileType counts only when present, since null is a value of its own. */
export function modeFieldsOf(message: Record<string, unknown>): ModeFields {
  const fields: ModeFields = { mode: message.mode, tooLarge: message.tooLarge };
  if ("fileType" in message) fields.fileType = message.fileType;
  return fields;
}

const MARKDOWN_TYPES = new Set(["md", "markdown", "mdown", "mkd", "mkdn", "mdx"]);
const TEXT_TYPES = new Set(["txt", "text"]);
const TABLE_TYPES = new Set(["csv", "tsv"]);

/** Above this many characters a table file shows as plain text: the grid would be too slow. */
export const TABLE_TEXT_LIMIT = 350000;

/** The names of plain mode's code languages in CodeMirror's language-data list. */
export const CODE_LANGUAGES: Readonly<Record<string, string>> = {
  json: "JSON",
  jsonc: "JSON",
  yaml: "YAML",
  yml: "YAML",
  toml: "TOML",
  ini: "Properties files",
  xml: "XML",
};

/** The last component of a path (after the last "/" or "\\"); empty without a path. */
export function fileNameOf(path: string | null | undefined): string {
  return path ? (path.split(/[\\/]/).pop() ?? "") : "";
}

/** The lower-cased text after the last dot of the last path component; none without a dot or for a dot file. */
export function extensionOf(path: string | null | undefined): string | null {
  if (!path) return null;
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
}

export function isProse(fileType: string | null): boolean {
  return fileType === null || MARKDOWN_TYPES.has(fileType) || TEXT_TYPES.has(fileType);
}

export function defaultMode(fileType: string | null): ViewModeName {
  if (fileType === null || MARKDOWN_TYPES.has(fileType)) return "markdown";
  return TABLE_TYPES.has(fileType) ? "table" : "plain";
}

function isMode(value: unknown): value is ViewModeName {
  return value === "markdown" || value === "plain" || value === "table";
}

export function resolveMode(fields: ModeFields, path: string | null, text: string): ModeInfo {
  const fileType = "fileType" in fields && fields.fileType !== undefined
    ? typeof fields.fileType === "string" ? fields.fileType : null
    : extensionOf(path);
  let mode = isMode(fields.mode) ? fields.mode : defaultMode(fileType);
  let tooLarge = fields.tooLarge === true;
  if (mode === "table" && text.length > TABLE_TEXT_LIMIT) {
    mode = "plain";
    tooLarge = true;
  }
  return { mode, fileType, tooLarge };
}

export function spellMode(info: ModeInfo): SpellMode {
  if (info.mode === "table" || !isProse(info.fileType)) return "off";
  return info.mode === "markdown" ? "prose" : "words";
}
