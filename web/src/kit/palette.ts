/**
 * The page's themes and accent colours as its style sheet computes them, reported to the shell so that the
 * native side (window chrome, settings) uses the same colours.
 */
import { text } from "../state/language";

export const THEME_NAMES = ["blatt", "papier", "moos", "tinte"] as const;
export const ACCENT_COLOURS = ["violet", "blue", "teal", "green", "amber", "orange", "red", "pink", "gray"] as const;

const CHROME_VARIABLES = {
  surface: "--bg",
  strip: "--strip",
  stripHover: "--strip-hover",
  text: "--text",
  textMuted: "--text-muted",
  border: "--border",
  accent: "--accent",
} as const;

type Rgba = [number, number, number, number];
const UNREADABLE = "#000000";

function channel(part: string, scale: number): number {
  const value = part.endsWith("%") ? (parseFloat(part) / 100) * scale : parseFloat(part);
  return Number.isFinite(value) ? value : NaN;
}

/** Reads "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", rgb()/rgba() and color(srgb ...); null when unreadable. */
export function parseColour(raw: string): Rgba | null {
  const value = raw.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(value)?.[1];
  if (hex) {
    const full = hex.length <= 4 ? [...hex].map((c) => c + c).join("") : hex;
    const n = (i: number): number => parseInt(full.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), full.length === 8 ? n(6) / 255 : 1];
  }
  const fn = /^(rgba?|color)\((.*)\)$/.exec(value);
  if (!fn) return null;
  let body = fn[2]!.trim();
  const srgb = fn[1] === "color";
  if (srgb) {
    if (!body.startsWith("srgb")) return null;
    body = body.slice(4);
  }
  const parts = body.split(/[\s,/]+/).filter((p) => p !== "");
  if (parts.length < 3 || parts.length > 4) return null;
  const scale = srgb ? 1 : 255;
  const rgb = parts.slice(0, 3).map((p) => channel(p, scale) * (srgb ? 255 : 1));
  const alpha = parts[3] === undefined ? 1 : channel(parts[3], 1);
  if ([...rgb, alpha].some((v) => Number.isNaN(v))) return null;
  return [rgb[0]!, rgb[1]!, rgb[2]!, Math.min(1, Math.max(0, alpha))];
}

function blend(colour: Rgba, over: Rgba): Rgba {
  const a = colour[3];
  return [0, 1, 2].map((i) => colour[i]! * a + over[i]! * (1 - a)).concat(1) as Rgba;
}

function toHex(colour: Rgba): string {
  return "#" +
    colour.slice(0, 3).map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0")).join("");
}

const WHITE: Rgba = [255, 255, 255, 1];
const OPAQUE_HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

type Mode = "light" | "dark";
type ColourRead = { mode: Mode; theme: string; variable: string };

/**
 * Reads colour variables of the themes, each through a probe of its own (references such as
 * var(--c-blue) resolve through the probe's colour). Every probe is in place before the first read, so
 * the page's style is worked out once for all of them, not once a read.
 */
function readColours(reads: readonly ColourRead[]): (Rgba | null)[] {
  const holder = document.createElement("div");
  holder.hidden = true;
  const themes = new Map<string, HTMLElement>();
  const themeProbe = ({ mode, theme }: ColourRead): HTMLElement => {
    const key = `${mode} ${theme}`;
    let probe = themes.get(key);
    if (!probe) {
      probe = document.createElement("div");
      probe.className = "mp-probe";
      probe.dataset.theme = mode;
      probe.dataset.themeName = theme;
      holder.appendChild(probe);
      themes.set(key, probe);
    }
    return probe;
  };
  const probes = reads.map((read) => themeProbe(read).appendChild(document.createElement("div")));
  document.body.appendChild(holder);
  try {
    const raws = reads.map((read) => getComputedStyle(themeProbe(read)).getPropertyValue(read.variable).trim());
    // An opaque hex colour reads as itself; only the others go through the engine (working out a probe's
    // style costs some 50 microseconds, and every theme colour is one of these).
    const direct = raws.map((raw) => (OPAQUE_HEX.test(raw) ? parseColour(raw) : null));
    raws.forEach((raw, i) => {
      if (raw !== "" && !direct[i]) probes[i]!.style.color = raw;
    });
    return raws.map((raw, i) =>
      raw === "" ? null : (direct[i] ?? parseColour(getComputedStyle(probes[i]!).color) ?? parseColour(raw))
    );
  } finally {
    holder.remove();
  }
}

/** The chrome colours of every theme and the accent colours, for the shell. */
export function paletteMessage(): Record<string, unknown> {
  const reads: ColourRead[] = [];
  const read = (mode: Mode, theme: string, variable: string): number => reads.push({ mode, theme, variable }) - 1;
  const modes: Mode[] = ["light", "dark"];
  const variables = Object.entries(CHROME_VARIABLES) as [keyof typeof CHROME_VARIABLES, string][];
  const themePlan = THEME_NAMES.map((name) =>
    modes.map((mode) => variables.map(([, variable]) => read(mode, name, variable)))
  );
  const accentPlan = ACCENT_COLOURS.map((name) => modes.map((mode) => read(mode, "blatt", `--c-${name}`)));
  const colours = readColours(reads);

  const chromeColours = (at: number[]): Record<keyof typeof CHROME_VARIABLES, string> => {
    const surface = colours[at[0]!] ?? null;
    const base = surface ? blend(surface, WHITE) : null;
    const entries = variables.map(([key], i) => {
      if (key === "surface") return [key, base ? toHex(base) : UNREADABLE];
      const colour = colours[at[i]!] ?? null;
      return [key, colour ? toHex(blend(colour, base ?? WHITE)) : UNREADABLE];
    });
    return Object.fromEntries(entries) as Record<keyof typeof CHROME_VARIABLES, string>;
  };
  const accentColour = (at: number): string => {
    const colour = colours[at] ?? null;
    return colour ? toHex(blend(colour, WHITE)) : UNREADABLE;
  };
  return {
    type: "palette",
    themes: THEME_NAMES.map((name, t) => ({
      name,
      label: text(`editor.palette.${name}`),
      light: chromeColours(themePlan[t]![0]!),
      dark: chromeColours(themePlan[t]![1]!),
    })),
    colors: ACCENT_COLOURS.map((name, c) => ({
      name,
      label: text(`editor.palette.${name}`),
      light: accentColour(accentPlan[c]![0]!),
      dark: accentColour(accentPlan[c]![1]!),
    })),
  };
}

/** Sets the root's theme attributes; gives whether either changed. */
export function applyTheme(root: HTMLElement, mode: "light" | "dark", name: unknown): boolean {
  const themeName = THEME_NAMES.includes(name as (typeof THEME_NAMES)[number]) ? (name as string) : "blatt";
  const changed = root.dataset.theme !== mode || root.dataset.themeName !== themeName;
  // The document's own root carries the theme too: the page background, its colour scheme and whatever is
  // placed outside the page root (menus, dialogs) follow it, not the theme the window started in.
  for (const element of new Set([root, root.ownerDocument.documentElement])) {
    element.dataset.theme = mode;
    element.dataset.themeName = themeName;
  }
  return changed;
}

/** The elements whose colour the user may choose, with the variables each sets. */
const ELEMENTS: Record<string, { variables: string[]; variant: boolean }> = {
  links: { variables: ["--link"], variant: false },
  headings: { variables: ["--heading", "--heading-minor"], variant: false },
  bold: { variables: ["--bold"], variant: false },
  italic: { variables: ["--italic"], variant: false },
  highlight: { variables: ["--highlight-bg"], variant: true },
  code: { variables: ["--inline-code"], variant: false },
  flash: { variables: ["--flash"], variant: true },
};

/** Applies the "colors" of the settings message: a known colour name sets the variables, anything else gives the theme's own. */
export function applyColorChoices(root: HTMLElement, colors: unknown): void {
  const choices = colors !== null && typeof colors === "object" ? (colors as Record<string, unknown>) : {};
  for (const [element, { variables, variant }] of Object.entries(ELEMENTS)) {
    const colour = choices[element];
    const known = typeof colour === "string" && (ACCENT_COLOURS as readonly string[]).includes(colour);
    for (const variable of variables) {
      if (known) root.style.setProperty(variable, `var(--c-${colour}${variant ? "-hl" : ""})`);
      else root.style.removeProperty(variable);
    }
  }
}
