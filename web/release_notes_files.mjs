// The release notes and their pictures under publishing/release-notes, as the source of the page's module
// "mirelpad:release-notes": {files: name -> Markdown text, pictures: relative path -> data URL}. The page
// build and the page tests both load it through this one function.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const RELEASE_NOTES_MODULE = "mirelpad:release-notes";
export const releaseNotesFolder = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "publishing",
  "release-notes");

const PICTURE_TYPES = { ".svg": "image/svg+xml", ".webp": "image/webp" };

function walk(folder, prefix = "") {
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? walk(path.join(folder, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`]
  );
}

export function releaseNotesModuleSource(folder = releaseNotesFolder) {
  const files = {};
  const pictures = {};
  for (const name of walk(folder).sort()) {
    const full = path.join(folder, name);
    const type = PICTURE_TYPES[path.extname(name).toLowerCase()];
    if (name.endsWith(".md") && !name.includes("/")) files[name] = fs.readFileSync(full, "utf8");
    else if (type) pictures[name] = `data:${type};base64,${fs.readFileSync(full).toString("base64")}`;
  }
  return `export const files = ${JSON.stringify(files)};\nexport const pictures = ${JSON.stringify(pictures)};\n`;
}
