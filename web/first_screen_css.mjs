// The first screen's style sheet: the rules of the page's whole sheet that an element of the first screen's
// copy can match (src/bridge/first_screen.ts), in their order, so that the entry document can paint the copy
// without reading, and styling against, the whole sheet. A rule is left out only when it cannot match there:
// the copy's elements carry no ids and only the attributes the copy keeps, are of a few tags, never have the
// pointer or the focus (the copy is inert), and carry none of the classes of the parts that are never on a
// first screen (dialogs, settings, the find panel: `offScreenClasses`), which the page takes no copy with.
// Every at-rule stays (the font faces, the animations), with the rules inside it filtered alike.
import fs from "node:fs";
import path from "node:path";

/** The sheets of the parts that are never on a first screen, under src/. */
export const OFF_SCREEN_SHEETS = [
  "settings/settings.css", "settings/change_history_dialog.css", "chrome/dialog_queue.css", "editing/find_panel.css",
];
/** The module that gives the page the classes no first screen's copy may hold. */
export const OFF_SCREEN_MODULE = "mirelpad:off-screen-classes";

/** The tags of the copy's elements and of the document around it. */
const COPY_TAGS = new Set(["div", "span", "header", "button", "br", "img", "svg", "path", "html", "body"]);
/** The attributes a copy's element can carry (src/bridge/first_screen.ts), and the layer's own. */
const COPY_ATTRIBUTES = new Set([
  "class", "style", "hidden", "disabled", "contenteditable", "width", "height", "viewbox", "d", "fill", "stroke",
  "stroke-width", "stroke-linecap", "stroke-linejoin", "aria-hidden", "inert",
]);
/** States an inert copy's elements are never in. */
const NEVER_STATES = new Set(["hover", "focus", "focus-visible", "focus-within", "active", "checked", "placeholder"]);

/** The index just past the quoted text that starts at `at`. */
function pastString(text, at) {
  const quote = text[at];
  let i = at + 1;
  while (i < text.length && text[i] !== quote) i += text[i] === "\\" ? 2 : 1;
  return i + 1;
}

/**
 * The sheet's top-level items in order: { prelude, body } for a block (a rule or a block at-rule, body
 * without its braces), { statement } for an at-rule that ends in a semicolon.
 */
export function splitSheet(css) {
  const items = [];
  let start = 0;
  let depth = 0;
  let open = 0;
  for (let i = 0; i < css.length;) {
    const c = css[i];
    if (c === '"' || c === "'") {
      i = pastString(css, i);
      continue;
    }
    if (c === "/" && css[i + 1] === "*") {
      const end = css.indexOf("*/", i + 2);
      if (depth === 0) start = end < 0 ? css.length : end + 2;
      i = end < 0 ? css.length : end + 2;
      continue;
    }
    if (c === "{") {
      if (depth === 0) open = i;
      depth++;
    } else if (c === "}") {
      depth--;
      if (depth < 0) throw new Error(`a "}" closes nothing at ${i}`);
      if (depth === 0) {
        items.push({ prelude: css.slice(start, open).trim(), body: css.slice(open + 1, i) });
        start = i + 1;
      }
    } else if (c === ";" && depth === 0) {
      items.push({ statement: css.slice(start, i + 1).trim() });
      start = i + 1;
    }
    i++;
  }
  if (depth !== 0) throw new Error("a block is not closed");
  if (css.slice(start).trim() !== "")
    throw new Error(`the sheet ends in an unfinished item: ${css.slice(start, start + 80)}`);
  return items;
}

/** The parts of `text` between top-level occurrences of the characters `separators` (outside (), [] and quotes). */
function splitTop(text, separators) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === '"' || c === "'") {
      i = pastString(text, i);
      continue;
    }
    if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (depth === 0 && separators.includes(c)) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
    i++;
  }
  parts.push(text.slice(start));
  return parts;
}

/** The compound selectors of a complex one, outermost first (the combinators dropped). */
function compounds(complex) {
  return splitTop(complex.trim().replace(/\s*([>+~])\s*/g, "$1"), " >+~").filter((part) => part !== "");
}

/** A compound without what its functional pseudo-classes hold: their insides may say anything (:not()). */
const outsideFunctions = (compound) => {
  let out = "";
  let depth = 0;
  for (let i = 0; i < compound.length; i++) {
    const c = compound[i];
    if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (depth === 0) out += c;
  }
  return out;
};

/** The classes a compound names outside its functional pseudo-classes and attribute values. */
const namedClasses = (plain) =>
  [...plain.replace(/\[[^\]]*\]/g, "").matchAll(/\.(-?[_a-zA-Z\u00a0-\uffff][\w\u00a0-\uffff-]*)/g)]
    .map((match) => match[1]);

/**
 * Whether an element of the copy, or the document around it for an outer compound, can match `compound`,
 * when no element of the copy has a class of `offScreen`.
 */
function compoundCanMatch(compound, subject, offScreen) {
  const plain = outsideFunctions(compound);
  if (/#[\w-]/.test(plain.replace(/\[[^\]]*\]/g, ""))) return false;
  if (namedClasses(plain).some((name) => offScreen.has(name))) return false;
  const tag = /^[a-z][\w-]*/i.exec(plain)?.[0].toLowerCase();
  if (tag !== undefined && !COPY_TAGS.has(tag)) return false;
  for (const [, name] of plain.matchAll(/::?([\w-]+)/g)) {
    if (NEVER_STATES.has(name.toLowerCase())) return false;
  }
  // Only the copy's own elements have a known set of attributes: the document element's and the body's
  // are the page's.
  if (subject && tag !== "html" && tag !== "body" && !/:root/.test(plain)) {
    for (const [, name] of plain.matchAll(/\[\s*([\w-]+)/g)) {
      const attribute = name.toLowerCase();
      if (!COPY_ATTRIBUTES.has(attribute) && !attribute.startsWith("data-")) return false;
    }
  }
  return true;
}

/** Whether a rule with this selector list can match an element of the copy. */
export function selectorCanMatch(selectorList, offScreen = new Set()) {
  return splitTop(selectorList, ",").some((complex) => {
    const parts = compounds(complex);
    return parts.length > 0
      && parts.every((compound, i) => compoundCanMatch(compound, i === parts.length - 1, offScreen));
  });
}

/** The selector lists of a sheet's rules, those inside grouping at-rules too. */
function selectorsOf(css) {
  return splitSheet(css).flatMap((item) =>
    "statement" in item ? [] : GROUPING.test(item.prelude) ? selectorsOf(item.body)
      : item.prelude.startsWith("@") ? [] : [item.prelude]
  );
}

/**
 * The classes that only the sheets of the parts never on a first screen name (a class that another sheet
 * names too may be on one).
 */
export function offScreenClasses(sheets) {
  const classes = (texts) => new Set(texts.flatMap((css) => selectorsOf(css).flatMap(namedClasses)));
  const off = classes(sheets.filter(([file]) => OFF_SCREEN_SHEETS.includes(file)).map(([, css]) => css));
  const on = classes(sheets.filter(([file]) => !OFF_SCREEN_SHEETS.includes(file)).map(([, css]) => css));
  return [...off].filter((name) => !on.has(name)).sort((a, b) => a.localeCompare(b));
}

/** The page's sheets under `src` as [path under src with "/", text], every one named in OFF_SCREEN_SHEETS among them. */
export function pageSheets(src) {
  const files = fs.readdirSync(src, { recursive: true }).map((file) => file.split(path.sep).join("/"))
    .filter((file) => file.endsWith(".css")).sort((a, b) => a.localeCompare(b));
  for (const file of OFF_SCREEN_SHEETS) if (!files.includes(file)) throw new Error(`src/${file} is gone`);
  return files.map((file) => [file, fs.readFileSync(path.join(src, file), "utf8")]);
}

/** The block at-rules whose bodies hold rules (the others, a font face or key frames, hold declarations). */
const GROUPING = /^@(media|supports|layer|container|document)\b/i;

/**
 * The first screen's sheet of a whole sheet (minified or not): the rules the copy can match, in order, when
 * none of its elements has a class of `offScreen`.
 */
export function firstScreenSheet(css, offScreen = new Set()) {
  const kept = [];
  for (const item of splitSheet(css)) {
    if ("statement" in item) kept.push(item.statement);
    else if (GROUPING.test(item.prelude)) {
      const inner = firstScreenSheet(item.body, offScreen);
      if (inner !== "") kept.push(`${item.prelude}{${inner}}`);
    } else if (item.prelude.startsWith("@") || selectorCanMatch(item.prelude, offScreen)) {
      kept.push(`${item.prelude}{${item.body}}`);
    }
  }
  return kept.join("");
}
