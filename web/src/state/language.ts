/**
 * The page's language runtime: chooses English or German, looks texts up by key with a fallback to English,
 * fills "{name}" placeholders, picks plural forms and formats dates in the chosen language.
 */
import de from "../i18n/de.json";
import en from "../i18n/en.json";

export type LanguageCode = "en" | "de";
export type Params = Record<string, string | number>;

export const SUPPORTED_LANGUAGES: readonly LanguageCode[] = ["en", "de"];
export const LANGUAGE_SETTINGS = ["system", "en", "de"] as const;
export const LANGUAGE_NAMES: Record<LanguageCode, string> = { en: "English", de: "Deutsch" };

type Catalog = ReadonlyMap<string, string>;

/** Keeps the text members; keys that begin with "@" carry notes for translators. */
export function buildCatalog(table: unknown): Catalog {
  const catalog = new Map<string, string>();
  if (table === null || typeof table !== "object" || Array.isArray(table)) return catalog;
  for (const [key, value] of Object.entries(table)) {
    if (typeof value === "string" && !key.startsWith("@")) catalog.set(key, value);
  }
  return catalog;
}

const tables: Record<LanguageCode, unknown> = { en, de };
const catalogs: Partial<Record<LanguageCode, Catalog>> = {};

/**
 * A language's catalog, made at its first use: the bundle carries each table as one JSON text (build.mjs),
 * read only once a text of that language is wanted, so a page in English never reads the German table.
 */
function catalog(code: LanguageCode): Catalog {
  let found = catalogs[code];
  if (!found) {
    const table = tables[code];
    found = catalogs[code] = buildCatalog(typeof table === "string" ? JSON.parse(table) : table);
  }
  return found;
}

let current: LanguageCode = "en";
let hostLocale: string | null = null;
const listeners = new Set<(code: LanguageCode) => void>();
const reportedMissing = new Set<string>();

function isLanguage(code: unknown): code is LanguageCode {
  return code === "en" || code === "de";
}

/** The primary subtag of a locale text such as "de-AT", "de_DE.UTF-8" or "en@euro". */
function primarySubtag(locale: string): string {
  return locale.toLowerCase().split(/[-_.@]/, 1)[0] ?? "";
}

function browserLanguage(): string | null {
  return typeof navigator !== "undefined" && typeof navigator.language === "string" ? navigator.language : null;
}

export function chooseLanguage(setting: unknown, locale: string | null | undefined): LanguageCode {
  if (isLanguage(setting)) return setting;
  const from = locale ?? browserLanguage();
  const tag = from ? primarySubtag(from) : "";
  return isLanguage(tag) ? tag : "en";
}

export function currentLanguage(): LanguageCode {
  return current;
}

export function setLanguage(code: LanguageCode): void {
  if (code === current) return;
  current = code;
  if (typeof document !== "undefined") document.documentElement.lang = code;
  for (const listener of [...listeners]) listener(code);
}

export function onLanguageChange(listener: (code: LanguageCode) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setHostLocale(locale: string | null | undefined): void {
  hostLocale = typeof locale === "string" && locale !== "" ? locale : null;
}

export function hasText(key: string, language: LanguageCode = current): boolean {
  return catalog(language).has(key);
}

export function rawText(language: LanguageCode, key: string): string {
  return catalog(language).get(key) ?? catalog("en").get(key) ?? "";
}

export function fillPlaceholders(template: string, params?: Params): string {
  if (!params) return template;
  return template.replace(/\{(\w+)\}/g,
    (whole, name: string) => Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole);
}

function lookUp(key: string): string | undefined {
  return catalog(current).get(key) ?? catalog("en").get(key);
}

export function text(key: string, params?: Params): string {
  const found = lookUp(key);
  if (found === undefined) {
    if (!reportedMissing.has(key)) {
      reportedMissing.add(key);
      console.warn(`[mirelpad] no text for "${key}"`);
    }
    return fillPlaceholders(key, params);
  }
  return fillPlaceholders(found, params);
}

export function textOr(key: string, fallback: string, params?: Params): string {
  const found = lookUp(key);
  return fillPlaceholders(found ?? fallback, params);
}

export function pluralText(key: string, count: number, params?: Params): string {
  const category = new Intl.PluralRules(current).select(count);
  const one = `${key}.one`;
  const useOne = category === "one" && (catalog(current).has(one) || catalog("en").has(one));
  return text(useOne ? one : `${key}.other`, { ...params, count });
}

/** The host locale as a BCP 47 tag, or null when it is missing or not a valid tag. */
function canonicalHostLocale(): string | null {
  if (!hostLocale) return null;
  const cut = hostLocale.split(/[.@]/, 1)[0]?.replace(/_/g, "-") ?? "";
  try {
    return Intl.getCanonicalLocales(cut)[0] ?? null;
  } catch {
    return null;
  }
}

/** The locale and hour cycle that dates and times use in the current language. */
export function timeFormatting(): { locale: string; hourCycle: "h12" | "h23" } {
  const host = canonicalHostLocale();
  const locale = host && primarySubtag(host) === current ? host : current;
  const hostEnglish = host === null || primarySubtag(host) === "en";
  return { locale, hourCycle: current === "en" && hostEnglish ? "h12" : "h23" };
}

export function formatDateTime(time: Date | number): string {
  const { locale, hourCycle } = timeFormatting();
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short", hourCycle }).format(time);
}

/** Hours and minutes, two digits each, in the page's locale and hour cycle. */
export function formatClockTime(time: Date | number): string {
  const { locale, hourCycle } = timeFormatting();
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle }).format(time);
}
