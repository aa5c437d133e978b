/**
 * The settings dialog's building blocks: the drawing context the sections receive, rows with their label,
 * help and error, groups, and the controls (segments, switches, sliders, radio lists, buttons, links).
 */
import { makeElement, type Child } from "../kit/dom_kit";
import type { JsonObject } from "../bridge/shell_messages";
import type { HostInfo, Platform, UpdateInfo, WindowInfo } from "../state/ui_state";
import { hasText, rawText, currentLanguage } from "../state/language";
import type { MarkdownView } from "./markdown_view";

export interface Conflict {
  action: string;
  chord: string;
  other: string;
  otherLabel: string;
}

/** Information fetched from the shell once per opening: loading, its answer or its error. */
export type Fetched = { kind: "loading" } | { kind: "error"; message: string } | { kind: "ok"; value: JsonObject }
  | null;

/** What the dialog keeps while it is open; emptied on every open and close. */
export interface SettingsLocalState {
  errors: Map<string, string>;
  spell: Fetched;
  agents: Fetched;
  appMenu: JsonObject | "loading" | null;
  shortcutFilter: string;
  recording: string | null;
  conflict: Conflict | null;
  reading: { kind: "license" | "notices"; text: string } | null;
  notes: string | null;
}

export function emptyLocalState(): SettingsLocalState {
  return {
    errors: new Map(),
    spell: null,
    agents: null,
    appMenu: null,
    shortcutFilter: "",
    recording: null,
    conflict: null,
    reading: null,
    notes: null,
  };
}

export interface SectionContext {
  settings: JsonObject;
  host: HostInfo | null;
  window: WindowInfo;
  update: UpdateInfo | null;
  dark: boolean;
  platform: Platform | null;
  call: (method: string, params?: JsonObject) => Promise<unknown>;
  local: SettingsLocalState;
  redraw: () => void;
  close: () => void;
  setRowError: (row: string, message: string | null) => void;
  apply: (changes: JsonObject, row: string) => void;
  setPermissions: (changes: JsonObject, row: string) => void;
  openLink: (address: string, row: string) => void;
  markdown: MarkdownView;
  dragging: (on: boolean) => void;
  whatsNew: { available: () => boolean; open: () => boolean } | null;
}

/** Row ids, sections ("section:" id) and groups ("group:" id) with the key of their search words. */
export const SEARCH_KEYWORDS: Record<string, string> = Object.fromEntries(
  [
    "mode", "theme", "leaf", "colors", "flash", "zoom", "width", "full", "formatbar", "linenumbers", "wordcount",
    "renderhtml", "whatsnew", "whatsnew-open", "spell", "languages", "language", "words", "sheet", "update-mode",
    "updates", "version", "license", "website", "thank-you-note", "privacy", "notices", "perm:all", "perm:arrange",
    "perm:keymap", "perm:theme", "perm:set", "section:agents", "section:permissions", "section:keyboard",
    "section:updates", "section:files", "section:spell", "group:file-types", "group:other-agents",
  ].map((id) => [id, `settings.search.${id.replace(/[:-]/g, "_")}`]),
);

/** The search words of an id in the interface language and in English. */
export function keywordsOf(id: string): string {
  const key = SEARCH_KEYWORDS[id] ?? (id.startsWith("color-") ? SEARCH_KEYWORDS.colors : undefined);
  if (!key || !hasText(key, "en")) return "";
  const english = rawText("en", key);
  const own = currentLanguage() === "en" ? english : rawText(currentLanguage(), key);
  return own === english ? english : `${own}, ${english}`;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export interface RowOptions {
  help?: Child;
  wide?: boolean;
  disabled?: boolean;
  extra?: Child;
}

/** A row: its label labels the control; the help, the keywords and the label make its search text. */
export function row(ctx: SectionContext, id: string, label: string, control: Child,
  options: RowOptions = {}): HTMLElement {
  const labelId = `mp-settings-l-${id}`;
  const error = ctx.local.errors.get(id);
  const help = options.help ? makeElement("div", { class: "mp-settings-help" }, options.help) : null;
  const element = makeElement(
    "div",
    { class: `mp-settings-row${options.wide ? " is-wide" : ""}${options.disabled ? " is-disabled" : ""}`,
      "data-row": id },
    makeElement("div", { class: "mp-settings-row-text" },
      makeElement("span", { class: "mp-settings-label", id: labelId }, label), help),
    control ? makeElement("div", { class: "mp-settings-control" }, control) : null,
    options.extra ?? null,
    error ? makeElement("p", { class: "mp-settings-error", role: "alert" }, error) : null,
  );
  element.dataset.search = [label, help?.textContent ?? "", keywordsOf(id)].join(" ");
  return element;
}

export function group(id: string, title: string | null, helps: Child[], ...rows: Child[]): HTMLElement {
  const element = makeElement(
    "section",
    { class: "mp-settings-group", "data-group": id },
    title ? makeElement("h3", { class: "mp-settings-group-title" }, title) : null,
    helps.map((help) => makeElement("p", { class: "mp-settings-group-help" }, help)),
    ...rows,
  );
  element.dataset.search = [title ?? "", keywordsOf(`group:${id}`)].join(" ");
  return element;
}

/** A segmented radio group; each button's focus key is the row id, a colon and its value. */
export function segments<T extends string | number>(
  id: string,
  value: T | null,
  choices: readonly (readonly [T, string])[],
  pick: (value: T) => void,
  disabled = false,
): HTMLElement {
  return makeElement(
    "div",
    { class: "mp-settings-segments", role: "radiogroup", "aria-labelledby": `mp-settings-l-${id}` },
    choices.map(([choice, label]) =>
      makeElement("button", {
        type: "button",
        role: "radio",
        class: "mp-settings-segment",
        "aria-checked": String(choice === value),
        "data-fk": `${id}:${choice}`,
        disabled,
        on: { click: () => {
          if (choice !== value) pick(choice);
        } },
      }, label)
    ),
  );
}

export function switchControl(id: string, on: boolean, toggle: (next: boolean) => void,
  disabled = false): HTMLElement {
  return makeElement(
    "button",
    {
      type: "button",
      role: "switch",
      class: "mp-settings-switch",
      "aria-checked": String(on),
      "aria-labelledby": `mp-settings-l-${id}`,
      "data-fk": id,
      disabled,
      on: { click: () => toggle(!on) },
    },
    makeElement("span", { class: "mp-settings-switch-thumb" }),
  );
}

export function button(label: string, fk: string, run: () => void, disabled = false,
  className = "mp-settings-action"): HTMLButtonElement {
  return makeElement("button", { type: "button", class: className, "data-fk": fk, disabled, on: { click: run } },
    label);
}

export function link(ctx: SectionContext, label: string, address: string, row: string): HTMLElement {
  return makeElement("a", {
    class: "mp-settings-link",
    href: "#",
    "data-fk": `link:${row}:${label}`,
    on: { click: (event: MouseEvent) => {
      event.preventDefault();
      ctx.openLink(address, row);
    } },
  }, label);
}

/** A range slider that sends its value once, on release; redraws wait while it is dragged. */
export function slider(
  ctx: SectionContext,
  id: string,
  range: { min: number; max: number; step: number; value: number; unit: string },
  release: (value: number) => void,
  disabled = false,
): HTMLElement {
  const valueText = makeElement("span", { class: "mp-settings-slider-value" }, `${range.value}${range.unit}`);
  const input = makeElement("input", {
    type: "range",
    class: "mp-settings-slider",
    min: range.min,
    max: range.max,
    step: range.step,
    value: String(range.value),
    "aria-labelledby": `mp-settings-l-${id}`,
    "data-fk": id,
    disabled,
    on: {
      pointerdown: () => ctx.dragging(true),
      input: () => {
        valueText.textContent = `${input.value}${range.unit}`;
      },
      change: () => {
        ctx.dragging(false);
        const value = Number(input.value);
        if (value !== range.value) release(value);
      },
      pointerup: () => ctx.dragging(false),
    },
  });
  return makeElement("div", { class: "mp-settings-slider-box" }, input, valueText);
}

/** A vertical list of radios, each with its label and an optional line under it. */
export function radioList<T extends string>(
  id: string,
  value: string | null,
  choices: readonly { value: T; label: string; detail?: Child }[],
  pick: (value: T) => void,
): HTMLElement {
  return makeElement(
    "div",
    { class: "mp-settings-radios", role: "radiogroup", "aria-labelledby": `mp-settings-l-${id}` },
    choices.map((choice) =>
      makeElement("div", { class: "mp-settings-radio-line" },
        makeElement("button", {
          type: "button",
          role: "radio",
          class: "mp-settings-radio",
          "aria-checked": String(choice.value === value),
          "data-fk": `${id}:${choice.value}`,
          on: { click: () => {
            if (choice.value !== value) pick(choice.value);
          } },
        }, makeElement("span", { class: "mp-settings-radio-dot" }), choice.label),
        choice.detail ?? null)
    ),
  );
}
