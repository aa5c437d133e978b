/**
 * The nine sections of the settings dialog. Each draws its groups from the context; every control sends
 * its change through the context and the dialog redraws from the shell's answer.
 */
import { makeElement, type Child } from "../kit/dom_kit";
import { ACCENT_COLOURS, THEME_NAMES } from "../kit/palette";
import { isRecord, type JsonObject } from "../bridge/shell_messages";
import { LANGUAGE_NAMES, currentLanguage, formatDateTime, pluralText, text } from "../state/language";
import {
  AGENT_PERMISSIONS,
  FILE_TYPE_GROUPS,
  KEYMAP_ACTIONS,
  PERMISSION_GROUPS,
  changedActions,
  defaultChord,
  effectiveUpdateMode,
  logoDefault,
  logoRowShown,
  permissionLabelKey,
  shortcutMatches,
  updateModeChoices,
  zoomPercent,
} from "./settings_model";
import {
  button,
  errorMessage,
  group,
  link,
  radioList,
  row,
  segments,
  slider,
  switchControl,
  type SectionContext,
} from "./settings_rows";
import { chordParts } from "../editing/keymap";
import { productLinks } from "./product_links";

const COLOR_ROWS = ["links", "headings", "bold", "italic", "highlight", "code"] as const;
const FLASH_CHOICES = [0, 1, 2, 3, 5] as const;
const DEFAULT_WIDTH = 750;

/** Advanced stays open or closed for the page's life. */
let advancedOpen = false;
export function setAdvancedOpen(open: boolean): void {
  advancedOpen = open;
}

const bool = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);

export function keysElement(chord: string | null, ctx: SectionContext): HTMLElement {
  if (!chord) return makeElement("span", { class: "mp-settings-keys is-none" }, text("settings.sections.none"));
  return makeElement("span", { class: "mp-settings-keys" },
    chordParts(chord, ctx.platform).map((part) => makeElement("kbd", null, part)));
}

function digitsText(ctx: SectionContext): string {
  return ctx.platform === "macos" ? "Cmd+1 to Cmd+9" : text("settings.sections.ctrl_1_to_ctrl_9");
}

function colourChips(ctx: SectionContext, element: string, rowId: string, errorRow: string): HTMLElement {
  const colors = isRecord(ctx.settings.colors) ? ctx.settings.colors : {};
  const current = typeof colors[element] === "string" ? (colors[element] as string) : null;
  const choices: [string | null, string][] = [[null, text("settings.sections.theme_chip")],
    ...ACCENT_COLOURS.map((c) => [c, text(`editor.palette.${c}`)] as [string, string])];
  return makeElement(
    "div",
    { class: "mp-settings-chips", role: "radiogroup", "aria-labelledby": `mp-settings-l-${rowId}` },
    choices.map(([colour, label]) =>
      makeElement("button", {
        type: "button",
        role: "radio",
        class: colour ? "mp-settings-swatch" : "mp-settings-chip",
        "aria-checked": String(colour === current),
        "aria-label": label,
        title: label,
        "data-fk": `${rowId}:${colour ?? "theme"}`,
        style: colour ? `--mp-swatch: var(--c-${colour})` : null,
        on: { click: () => ctx.apply({ colors: { [element]: colour } }, errorRow) },
      }, colour ? null : label)
    ),
  );
}

export function appearance(ctx: SectionContext): Child[] {
  const s = ctx.settings;
  const linux = ctx.platform === "linux";
  const style = ctx.window.buttonLayout?.style ?? null;
  const look = group("look", text("settings.sections.look"), [],
    row(ctx, "mode", text("settings.sections.mode"), segments("mode", s.mode as string, [
      ["system", text("settings.sections.system")], ["light", text("settings.sections.light")],
      ["dark", text("settings.sections.dark")],
    ], (mode) => ctx.apply({ mode }, "mode")), { help: text("settings.sections.system_follows_the_light_or") }),
    "language" in s &&
      row(ctx, "language", text("settings.sections.language"), segments("language", s.language as string, [
        ["system", text("settings.sections.system")], ["en", LANGUAGE_NAMES.en], ["de", LANGUAGE_NAMES.de],
      ], (language) => ctx.apply({ language }, "language")), {
        help: text("settings.sections.system_follows_the_language_of"),
      }),
    row(ctx, "theme", text("settings.sections.theme"),
      makeElement("div", { class: "mp-settings-themes", role: "radiogroup", "aria-labelledby": "mp-settings-l-theme" },
        THEME_NAMES.map((name) =>
          makeElement("button", {
            type: "button",
            role: "radio",
            class: "mp-settings-theme-tile",
            "aria-checked": String(s.name === name),
            "data-fk": `theme:${name}`,
            on: { click: () => ctx.apply({ name }, "theme") },
          },
            makeElement("span", { class: "mp-settings-theme-card", "data-theme": ctx.dark ? "dark" : "light",
              "data-theme-name": name },
              makeElement("span", { class: "mp-settings-theme-line is-text" }),
              makeElement("span", { class: "mp-settings-theme-line is-muted" }),
              makeElement("span", { class: "mp-settings-theme-accent" })),
            makeElement("span", { class: "mp-settings-theme-label" }, text(`editor.palette.${name}`)))
        )), { wide: true }),
    logoRowShown(ctx.platform, ctx.window.titleBar) && row(ctx, "leaf", text("settings.sections.show_the_logo"),
      switchControl("leaf", bool(s.showLogo) ?? logoDefault(ctx.platform, style),
        (showLogo) => ctx.apply({ showLogo }, "leaf")),
      { help: text("settings.sections.the_mirelpad_logo_at_the") }),
    linux && "systemTitleBar" in s && row(ctx, "titlebar", text("settings.sections.use_system_title_bar"),
      switchControl("titlebar", s.systemTitleBar === true,
        (systemTitleBar) => ctx.apply({ systemTitleBar }, "titlebar"))));
  const colors = group("element-colors", text("settings.sections.element_colors"), [
    text("settings.sections.pick_a_color_for_each"),
  ],
    COLOR_ROWS.map((element) =>
      row(ctx, `color-${element}`, text(`settings.sections.color_${element}`),
        colourChips(ctx, element, `color-${element}`, "colors"), { wide: true })
    ),
    row(ctx, "colors", "", null));
  const flashKnown = "flashSeconds" in s;
  const flash = group("agent-changes", text("settings.sections.agent_changes"), [],
    row(ctx, "flash", text("settings.sections.highlight_duration"), flashKnown
      ? segments("flash", s.flashSeconds as number,
        FLASH_CHOICES.map((n) => [n, n === 0 ? text("settings.sections.off") : `${n} s`] as const),
        (flashSeconds) => ctx.apply({ flashSeconds }, "flash"))
      : makeElement("span", { class: "mp-settings-note" }, text("settings.sections.this_version_cannot_change_it")),
      { help: text("settings.sections.how_long_mirelpad_highlights") }),
    row(ctx, "flash-color", text("settings.sections.highlight_color"),
      colourChips(ctx, "flash", "flash-color", "flash-color"),
      { help: text("settings.sections.theme_keeps_the_color"), wide: true }));
  const advanced = makeElement("details", {
    class: "mp-settings-advanced",
    open: advancedOpen,
    on: { toggle: (event: Event) => setAdvancedOpen((event.currentTarget as HTMLDetailsElement).open) },
  }, makeElement("summary", { "data-fk": "advanced" }, text("settings.sections.advanced")), colors, flash);
  return [look, advanced];
}

export function editor(ctx: SectionContext): Child[] {
  const s = ctx.settings;
  const zoom = typeof s.zoom === "number" ? s.zoom : 1;
  const percent = zoomPercent(zoom);
  const width = typeof s.contentWidth === "number" ? s.contentWidth : null;
  const keymap = isRecord(s.keymap) ? s.keymap : {};
  const narrower = typeof keymap.widthNarrower === "string" ? keymap.widthNarrower : null;
  const wider = typeof keymap.widthWider === "string" ? keymap.widthWider : null;
  const widthHelp = narrower || wider
    ? text("settings.sections.keys_and_keys2_change_it", {
      keys: narrower ? chordParts(narrower, ctx.platform).join("+") : "–",
      keys2: wider ? chordParts(wider, ctx.platform).join("+") : "–",
    })
    : undefined;
  const toggle = (id: string, key: string, labelKey: string, helpKey: string): Child =>
    key in s &&
    row(ctx, id, text(labelKey), switchControl(id, s[key] === true, (value) => ctx.apply({ [key]: value }, id)), {
      help: text(helpKey),
    });
  return [group("text", text("settings.sections.text"), [],
    row(ctx, "zoom", text("settings.sections.zoom"), [
      slider(ctx, "zoom", { min: 50, max: 200, step: 10, value: percent, unit: " %" },
        (value) => ctx.apply({ zoom: value / 100 }, "zoom")),
      button(text("settings.sections.reset"), "zoom-reset", () => ctx.apply({ zoom: 1 }, "zoom"), percent === 100),
    ], { help: text("settings.sections.the_size_of_the_text") }),
    row(ctx, "width", text("settings.sections.text_column_width"),
      slider(ctx, "width", { min: 400, max: 1400, step: 10, value: Math.round(width ?? DEFAULT_WIDTH), unit: " px" },
        (value) => ctx.apply({ contentWidth: value }, "width"), width === null),
      widthHelp ? { help: widthHelp } : {}),
    row(ctx, "full", text("settings.sections.full_width"),
      switchControl("full", width === null,
        (full) => ctx.apply({ contentWidth: full ? null : DEFAULT_WIDTH }, "full")),
      { help: text("settings.sections.the_text_uses_the_whole") }),
    toggle("formatbar", "formatToolbar", "settings.sections.format_toolbar", "settings.sections.format_toolbar_help"),
    toggle("linenumbers", "lineNumbers", "settings.sections.line_numbers", "settings.sections.line_numbers_help"),
    toggle("wordcount", "wordCount", "settings.sections.word_count", "settings.sections.word_count_help"),
    toggle("renderhtml", "renderHtml", "settings.sections.render_html", "settings.sections.render_html_help"))];
}

/** Fetches a section's information once per opening, keeping the answer or its error in the local state. */
function fetchOnce(ctx: SectionContext, slot: "spell" | "agents", method: string): void {
  if (ctx.local[slot] !== null) return;
  const local = ctx.local;
  local[slot] = { kind: "loading" };
  ctx.call(method).then(
    (answer) => {
      local[slot] = { kind: "ok", value: isRecord(answer) ? answer : {} };
      ctx.redraw();
    },
    (error: unknown) => {
      local[slot] = { kind: "error", message: errorMessage(error) };
      ctx.redraw();
    },
  );
}

export function spell(ctx: SectionContext): Child[] {
  fetchOnce(ctx, "spell", "spellInfo");
  const spellcheck = isRecord(ctx.settings.spellcheck) ? ctx.settings.spellcheck : {};
  const chosen = Array.isArray(spellcheck.languages) ? (spellcheck.languages as string[]) : [];
  const words = Array.isArray(spellcheck.words) ? (spellcheck.words as string[]) : [];
  const fetched = ctx.local.spell;
  let languages: Child;
  if (fetched === null || fetched.kind === "loading") languages = text("settings.sections.loading_the_languages");
  else if (fetched.kind === "error")
    languages = makeElement("span", { class: "mp-settings-error", role: "alert" }, fetched.message);
  else {
    const info = fetched.value;
    const supported = Array.isArray(info.supported) ? info.supported.filter(isRecord) : [];
    const has = (tag: string): boolean => chosen.some((c) => c.toLowerCase() === tag.toLowerCase());
    const hint = isRecord(info.addHint) ? info.addHint : null;
    languages = [
      supported.length === 0
        ? makeElement("p", null, text("settings.sections.no_spell_checker_is_installed"))
        : makeElement("div", { class: "mp-settings-checklist" }, supported.map((entry) => {
          const tag = String(entry.tag);
          const on = has(tag);
          return makeElement("label", { class: "mp-settings-check" },
            makeElement("input", {
              type: "checkbox",
              checked: on,
              "data-fk": `languages:${tag}`,
              on: {
                change: () =>
                  ctx.apply({
                    spellcheck: {
                      languages: on ? chosen.filter((c) => c.toLowerCase() !== tag.toLowerCase()) : [...chosen, tag],
                    },
                  }, "languages"),
              },
            }),
            makeElement("span", null, String(entry.name ?? tag)),
            makeElement("span", { class: "mp-settings-tag" }, tag));
        })),
      hint?.kind === "settings" && typeof hint.target === "string" &&
      link(ctx, text("settings.sections.add_languages_in_the_system"), hint.target, "languages"),
      hint?.kind === "packages" &&
      makeElement("p", { class: "mp-settings-help" }, text("settings.sections.for_more_languages_install_a"),
        makeElement("code", null, String(hint.target ?? ""))),
    ];
  }
  return [
    group("spelling", text("settings.sections.spelling"), [],
      row(ctx, "spell", text("settings.sections.check_spelling"),
        switchControl("spell", spellcheck.enabled !== false,
          (enabled) => ctx.apply({ spellcheck: { enabled } }, "spell")),
        { help: text("settings.sections.marks_unknown_words_in_prose") })),
    group("languages", text("settings.sections.languages"), [],
      row(ctx, "languages", text("settings.sections.languages"), languages, { wide: true,
        help: text("settings.sections.mirelpad_checks_each_word_against") })),
    group("words", text("settings.sections.personal_word_list"), [],
      row(ctx, "words", text("settings.sections.your_words"), words.length === 0
        ? makeElement("p", { class: "mp-settings-note" }, text("settings.sections.no_words_yet"))
        : makeElement("ul", { class: "mp-settings-words" }, words.map((word) =>
          makeElement("li", null, word,
            button("×", `words:${word}`,
              () => ctx.apply({ spellcheck: { words: words.filter((w) => w !== word) } }, "words"), false,
              "mp-settings-remove"))
        )),
        { wide: true, help: text("settings.sections.mirelpad_accepts_these_words_in") })),
  ].map((element) => {
    for (const remove of (element as HTMLElement).querySelectorAll<HTMLButtonElement>(".mp-settings-remove")) {
      remove.setAttribute("aria-label", text("settings.sections.remove_w", { w: remove.dataset.fk!.slice(6) }));
    }
    return element;
  });
}

export function files(ctx: SectionContext): Child[] {
  const sheet = isRecord(ctx.settings.newSheet) ? ctx.settings.newSheet : {};
  const folder = typeof sheet.folder === "string" ? sheet.folder : null;
  const change = (): void => {
    ctx.call("folderDialog", folder ? { defaultPath: folder } : {}).then(
      (answer) => {
        const path = isRecord(answer) && typeof answer.path === "string" ? answer.path : null;
        if (path) ctx.apply({ newSheet: { location: "fixedFolder", folder: path } }, "sheet");
      },
      (error: unknown) => ctx.setRowError("sheet", errorMessage(error)),
    );
  };
  const groups: Child[] = [
    group("new-sheets", text("settings.sections.new_sheets"), [],
      row(ctx, "sheet", text("settings.sections.where_new_sheets_go"), radioList("sheet", sheet.location as string, [
        { value: "ask", label: text("settings.sections.ask_each_time") },
        { value: "currentFolder", label: text("settings.sections.next_to_the_current_file") },
        {
          value: "fixedFolder",
          label: text("settings.sections.in_one_folder"),
          detail: makeElement("span", { class: "mp-settings-folder" },
            makeElement("code", null, folder ?? text("settings.sections.documents")),
            button(text("settings.sections.change"), "sheet-change", change)),
        },
      ], (location) => ctx.apply({ newSheet: { location } }, "sheet")), { wide: true,
        help: text("settings.sections.with_ask_each_time_a") })),
    group("file-types", text("settings.sections.file_types"), [text("settings.sections.change_the_view_of_one")],
      makeElement("table", { class: "mp-settings-table" },
        makeElement("thead", null,
          makeElement("tr", null, makeElement("th", null, text("settings.sections.files_column")),
            makeElement("th", null, text("settings.sections.extensions")),
            makeElement("th", null, text("settings.sections.opens_as")))),
        makeElement("tbody", null, FILE_TYPE_GROUPS.map((entry) =>
          makeElement("tr", null,
            makeElement("td", null, text(entry.labelKey)),
            makeElement("td", null, entry.extensions.map((e) => `.${e}`).join(" ")),
            makeElement("td", null, text(`settings.sections.opens_${entry.opensAs}`)))
        )))),
  ];
  if (ctx.platform === "linux") groups.push(appMenuGroup(ctx));
  return groups;
}

/** Gives a control the name a screen reader says, where its visible text alone does not tell. */
function named<T extends HTMLElement>(element: T, name: string): T {
  element.setAttribute("aria-label", name);
  return element;
}

function appMenuGroup(ctx: SectionContext): HTMLElement {
  const state = ctx.local.appMenu;
  const run = (action: string): void => {
    if (action === "status") ctx.local.appMenu = "loading";
    ctx.call("appMenu", { action }).then(
      (answer) => {
        ctx.local.appMenu = isRecord(answer) ? answer : {};
        ctx.setRowError("app-menu", null);
        ctx.redraw();
      },
      (error: unknown) => {
        if (ctx.local.appMenu === "loading") ctx.local.appMenu = {};
        ctx.setRowError("app-menu", errorMessage(error));
      },
    );
  };
  if (state === null) run("status");
  const present = isRecord(state) && state.added === true;
  const control = state === "loading" || state === null
    ? text("settings.sections.loading")
    : present
    ? button(text("settings.sections.remove"), "app-menu-remove", () => run("remove"))
    : button(text("settings.sections.add"), "app-menu-add", () => run("add"));
  return group("app-menu", text("settings.sections.applications_menu"), [],
    row(ctx, "app-menu", text("settings.sections.show_in_the_applications_menu"), control, {
      help: text("settings.sections.app_menu_help"),
    }));
}

function copyBlock(ctx: SectionContext, id: string, label: string, value: string): HTMLElement {
  const copy = (): void => {
    const done = (ok: boolean): void => {
      ctx.local.errors.set(id, text(ok ? "settings.sections.copied" : "settings.sections.copy_is_not_available_here"));
      ctx.redraw();
    };
    if (navigator.clipboard?.writeText) navigator.clipboard.writeText(value).then(() => done(true), () => done(false));
    else done(false);
  };
  return row(ctx, id, label, button(label, `copy:${id}`, copy), { wide: true,
    extra: makeElement("pre", { class: "mp-settings-code", "data-scroll": id }, value) });
}

export function agents(ctx: SectionContext): Child[] {
  fetchOnce(ctx, "agents", "agentsInfo");
  const fetched = ctx.local.agents;
  const info = fetched?.kind === "ok" ? fetched.value : null;
  let rows: Child;
  if (fetched === null || fetched.kind === "loading")
    rows = makeElement("p", { class: "mp-settings-note" }, text("settings.sections.looking_for_agents"));
  else if (fetched.kind === "error")
    rows = makeElement("p", { class: "mp-settings-error", role: "alert" }, fetched.message);
  else if (info) {
    const list = Array.isArray(info.agents) ? info.agents.filter(isRecord) : [];
    rows = list.map((agent) => {
      const id = `agent:${String(agent.id)}`;
      const path = String(agent.path ?? "");
      const installed = agent.installed === true;
      const current = agent.current === true;
      const help = installed && current ? "settings.sections.connected_the_skill_is_at"
        : installed ? "settings.sections.connected_but_the_skill_is"
        : agent.detected === true ? "settings.sections.not_connected_connect_writes_the"
        : "settings.sections.not_found_on_this_computer";
      const connect = (remove: boolean): void => {
        ctx.call("agentConnect", { agent: String(agent.id), remove }).then(
          () => {
            ctx.local.agents = null;
            ctx.setRowError(id, null);
          },
          (error: unknown) => {
            ctx.local.agents = null;
            ctx.setRowError(id, errorMessage(error));
          },
        );
      };
      return row(ctx, id, String(agent.name ?? agent.id), [
        !(installed && current) &&
        button(text(installed ? "settings.sections.update" : "settings.sections.connect"), `${id}:connect`,
          () => connect(false)),
        installed && button(text("settings.sections.remove"), `${id}:remove`, () => connect(true)),
      ], { help: text(help, { path }) });
    });
  }
  const other: Child[] = [];
  if (info) {
    if (typeof info.agentsMd === "string")
      other.push(copyBlock(ctx, "agents-md", text("settings.sections.copy_the_block"), info.agentsMd));
    if (typeof info.skill === "string")
      other.push(copyBlock(ctx, "skill", text("settings.sections.copy_the_skill"), info.skill));
    if (typeof info.mcpJson === "string") {
      other.push(
        makeElement("details", { class: "mp-settings-fold" },
          makeElement("summary", { "data-fk": "mcp" }, text("settings.sections.other_apps_mcp")),
          makeElement("p", { class: "mp-settings-help" }, text("settings.sections.other_apps_mcp_help")),
          copyBlock(ctx, "mcp", text("settings.sections.copy"), info.mcpJson)),
      );
    }
  }
  return [
    group("coding-agents", text("settings.sections.coding_agents"), [text("settings.sections.coding_agents_help")],
      rows),
    other.length > 0 &&
    group("other-agents", text("settings.sections.other_agents"), [text("settings.sections.other_agents_help")], other),
  ];
}

export function permissions(ctx: SectionContext): Child[] {
  const helps = [text("settings.sections.choose_what_coding_agents_may"),
    text("settings.sections.the_switches_do_not_stop")];
  const perms = isRecord(ctx.settings.agentPermissions) ? ctx.settings.agentPermissions : null;
  if (!perms)
    return [
      group("permissions", text("settings.model.agent_permissions"), helps,
        makeElement("p", { class: "mp-settings-note" }, text("settings.sections.this_version_has_no_agent"))),
    ];
  const off = AGENT_PERMISSIONS.filter(({ id }) => perms[id] === false);
  const total = AGENT_PERMISSIONS.length;
  const all = (value: boolean): JsonObject => Object.fromEntries(AGENT_PERMISSIONS.map(({ id }) => [id, value]));
  const summary = off.length === 0 ? text("settings.sections.all_actions_are_on")
    : pluralText("settings.sections.x_of_y_actions_are_off", off.length, { total });
  const head = group("permissions", text("settings.model.agent_permissions"), helps,
    row(ctx, "perm:all", summary, [
      button(text("settings.sections.turn_all_on"), "perm:all:on", () => ctx.setPermissions(all(true), "perm:all"),
        off.length === 0),
      button(text("settings.sections.turn_all_off"), "perm:all:off", () => ctx.setPermissions(all(false), "perm:all"),
        off.length === total),
    ],
      off.length > 0
        ? { help: text("settings.sections.off_actions", { actions: off.map((p) => p.command).join(", ") }) } : {}));
  const groups = PERMISSION_GROUPS.map((name) =>
    group(`perm-${name.toLowerCase()}`, text(`settings.model.${name.toLowerCase()}`), [],
      AGENT_PERMISSIONS.filter((p) => p.group === name).map((p) => {
        const id = `perm:${p.id}`;
        return row(ctx, id, text(permissionLabelKey(p.id)),
          switchControl(id, perms[p.id] !== false, (value) => ctx.setPermissions({ [p.id]: value }, id)),
          {
            help: text(
              p.id === "keymap" ? "settings.sections.mrpad_command_off_by_default" : "settings.sections.mrpad_command",
              { command: p.command },
            ),
          });
      }))
  );
  return [head, ...groups];
}

export function keyboard(ctx: SectionContext, onFilter: (value: string) => void): Child[] {
  const keymap = isRecord(ctx.settings.keymap) ? ctx.settings.keymap : {};
  const filter = ctx.local.shortcutFilter;
  const changed = changedActions(keymap, ctx.platform);
  const shown = KEYMAP_ACTIONS.filter(({ action, labelKey }) =>
    shortcutMatches(text(labelKey), typeof keymap[action] === "string" ? (keymap[action] as string) : null, filter,
      ctx.platform)
  );
  const filterField = makeElement("div", { class: "mp-settings-filter" },
    makeElement("input", {
      type: "search",
      class: "mp-settings-filter-input",
      placeholder: text("settings.sections.search_shortcuts"),
      "aria-label": text("settings.sections.search_shortcuts"),
      value: filter,
      "data-fk": "shortcut-filter",
      on: { input: (event: Event) => onFilter((event.target as HTMLInputElement).value) },
    }),
    filter &&
      named(button("×", "shortcut-filter-clear", () => onFilter(""), false, "mp-settings-clear"),
        text("settings.sections.clear_the_filter")),
    button(text("settings.sections.reset_all"), "keys-reset-all",
      () => ctx.apply({ keymap: Object.fromEntries(KEYMAP_ACTIONS.map(({ action }) => [action, "default"])) }, "keys"),
      changed.length === 0));
  const count = shown.length === 0
    ? text("settings.sections.no_shortcut_matches", { text: filter })
    : shown.length === 1 ? text("settings.sections.one_shortcut_matches")
    : text("settings.sections.shown_shortcuts_match", { shown: shown.length });
  const rows = shown.map(({ action, labelKey }) => {
    const id = `key:${action}`;
    const chord = typeof keymap[action] === "string" ? (keymap[action] as string) : null;
    const recording = ctx.local.recording === action;
    const conflict = ctx.local.conflict?.action === action ? ctx.local.conflict : null;
    const label = text(labelKey);
    const change = button(text(recording ? "settings.sections.recording" : "settings.sections.change"), `${id}:change`,
      () => {
        ctx.local.conflict = null;
        ctx.local.errors.delete(id);
        ctx.local.recording = action;
        ctx.redraw();
      });
    const reset = button(text("settings.sections.reset"), `${id}:reset`,
      () => ctx.apply({ keymap: { [action]: "default" } }, id), chord === defaultChord(action, ctx.platform));
    // Forty rows hold a "Change" and a "Reset" each: their names say which action they change.
    if (!recording) named(change, text("settings.sections.change_the_shortcut_for_x", { label }));
    named(reset, text("settings.sections.reset_the_shortcut_for_x", { label }));
    const element = row(ctx, id, label, [keysElement(chord, ctx), change, reset], {
      extra: [
        recording &&
        makeElement("p", { class: "mp-settings-recording", role: "status" },
          text("settings.sections.press_the_new_keys")),
        conflict && makeElement("div", { class: "mp-settings-conflict", role: "alert" },
          keysElement(conflict.chord, ctx),
          text("settings.sections.is_in_use_by", { otherLabel: conflict.otherLabel }),
          button(text("settings.sections.replace"), `${id}:replace`, () => {
            ctx.local.conflict = null;
            ctx.apply({ keymap: { [action]: conflict.chord, [conflict.other]: null } }, id);
          }),
          button(text("settings.sections.cancel"), `${id}:cancel`, () => {
            ctx.local.conflict = null;
            ctx.redraw();
          })),
      ],
    });
    element.classList.add("mp-settings-key-row");
    element.dataset.label = label;
    element.dataset.chord = chord ?? "";
    return element;
  });
  return [
    group("shortcuts", text("settings.model.shortcuts"), [
      text("settings.sections.digits_go_to_the_tabs", { digits: digitsText(ctx) }),
    ],
      filterField, row(ctx, "keys", "", null),
      makeElement("p", { class: "mp-settings-count", role: "status", "aria-live": "polite" }, count), rows),
  ];
}

export function fixedDigitsText(ctx: SectionContext): string {
  return text("settings.sections.digits_stay_fixed", { digits: digitsText(ctx) });
}

function updateStateBlock(ctx: SectionContext): Child {
  const update = ctx.update;
  if (!update) return null;
  const links = productLinks();
  const command = (action: string): void => {
    ctx.call("updateCommand", { action }).then(() => ctx.setRowError("updates", null),
      (error: unknown) => ctx.setRowError("updates", errorMessage(error)));
  };
  switch (update.state) {
    case "checking":
      return makeElement("p", { class: "mp-settings-note" }, text("settings.sections.checking_for_updates"));
    case "upToDate":
      return makeElement("p", { class: "mp-settings-note" }, text("settings.sections.mirelpad_is_up_to_date"));
    case "available":
    case "downloading":
    case "ready": {
      const notes = currentLanguage() === "de" ? (update.notesDe ?? update.notes) : update.notes;
      return makeElement("div", { class: "mp-settings-update" },
        makeElement("p", { class: "mp-settings-update-title" },
          text(
            update.state === "ready" ? "settings.sections.mirelpad_version_is_ready"
              : "settings.sections.mirelpad_version_is_available",
            { version: update.version ?? "" },
          )),
        notes && makeElement("div", { class: "mp-settings-notes", "data-scroll": "notes", tabindex: 0 },
          ctx.markdown.view("update-notes", notes, { topLevel: 5,
            openExternal: (address) => ctx.openLink(address, "updates") })),
        update.state === "downloading"
          ? makeElement("progress", { class: "mp-settings-progress", max: 100,
            value: Math.round((update.progress ?? 0) * 100) })
          : update.canInstall
          ? button(
            text(
              update.state === "ready" ? "settings.sections.restart_to_update"
                : "settings.sections.download_and_restart",
            ),
            "update-install", () => command(update.state === "ready" ? "restart" : "download"),
          )
          : link(ctx, text("settings.sections.get_it_on_mirelpad_app"), update.downloadUrl ?? links.download,
            "updates"));
    }
    case "error": {
      const codes = { unreachable: "update_error_unreachable", noUpdate: "update_error_no_update",
        badSignature: "update_error_bad_signature", failed: "update_error_failed" } as const;
      const message = update.errorCode ? text(`settings.sections.${codes[update.errorCode]}`)
        : (update.error ?? text("settings.sections.the_check_failed"));
      return makeElement("p", { class: "mp-settings-error", role: "alert" }, message, " ",
        makeElement("a", { href: "#", class: "mp-settings-link", "data-fk": "update-retry",
          on: { click: (event: Event) => {
            event.preventDefault();
            command("check");
          } } }, text("settings.sections.try_again")));
    }
    default:
      return null;
  }
}

export function updates(ctx: SectionContext): Child[] {
  const s = ctx.settings;
  const links = productLinks();
  const whatsNewRows: Child[] = [
    "whatsNew" in s && row(ctx, "whatsnew", text("settings.sections.show_whats_new_after_an"),
      switchControl("whatsnew", s.whatsNew !== false, (whatsNew) => ctx.apply({ whatsNew }, "whatsnew")), {
      help: text("settings.sections.a_small_card_shows_the"),
    }),
    ctx.whatsNew?.available() && row(ctx, "whatsnew-open", text("settings.sections.whats_new_in_this_version"),
      button(text("settings.sections.show"), "whatsnew-open", () => {
        if (ctx.whatsNew?.open()) ctx.close();
      })),
  ];
  if (!("updateMode" in s) && !ctx.update) {
    return [group("updates", text("settings.model.updates"), [],
      makeElement("p", { class: "mp-settings-note" }, text("settings.sections.this_build_has_no_updater"),
        link(ctx, links.website, links.website, "updates")),
      whatsNewRows)];
  }
  const mode = effectiveUpdateMode(s.updateMode, ctx.update);
  const choices = updateModeChoices(ctx.update);
  const chosen = choices.find((c) => c.mode === mode);
  const version = ctx.update?.current ?? ctx.host?.version ?? "";
  const busy = ctx.update?.state === "checking" || ctx.update?.state === "downloading";
  const last = ctx.update?.lastCheck ? formatDateTime(new Date(ctx.update.lastCheck)) : text("settings.sections.never");
  return [group("updates", text("settings.model.updates"), [],
    row(ctx, "update-mode", text("settings.sections.check_for_updates"), [
      radioList("update-mode", mode, choices.map((c) => ({ value: c.mode, label: text(c.labelKey) })),
        (updateMode) => ctx.apply({ updateMode }, "update-mode")),
      link(ctx, text("ui.firststart.privacy_notice"), links.privacyUpdates, "update-mode"),
    ], { wide: true, help: text(chosen?.helpKey ?? "settings.sections.not_chosen_yet_mirelpad_stays") }),
    row(ctx, "updates", text("settings.sections.version_x", { version }),
      button(text("settings.sections.check_for_updates"), "update-check", () => {
        ctx.call("updateCommand", { action: "check" }).then(() => ctx.setRowError("updates", null),
          (error: unknown) => ctx.setRowError("updates", errorMessage(error)));
      }, busy),
      { help: text("settings.sections.last_check", { last }), extra: updateStateBlock(ctx) }),
    whatsNewRows)];
}

export function about(ctx: SectionContext): Child[] {
  const links = productLinks();
  const read = (kind: "notices"): void => {
    ctx.call("readNotices").then(
      (answer) => {
        const value = isRecord(answer) && typeof answer.text === "string" ? answer.text : "";
        ctx.local.reading = { kind, text: value };
        ctx.setRowError(kind, null);
      },
      (error: unknown) => ctx.setRowError(kind, errorMessage(error)),
    );
  };
  return [group("about", text("settings.model.about"), [],
    row(ctx, "version", text("settings.sections.version_x", { version: ctx.host?.version ?? "" }), null, {
      help: text("settings.sections.version_help"),
    }),
    row(ctx, "website", text("settings.sections.website"),
      link(ctx, links.website.replace(/^https:\/\//, "").replace(/\/$/, ""), links.website, "website")),
    row(ctx, "privacy", text("ui.firststart.privacy_notice"),
      link(ctx, text("settings.sections.read_the_privacy_notice"), links.privacy, "privacy"),
      { help: text("settings.sections.privacy_help") }),
    row(ctx, "notices", text("settings.sections.third_party_notices"),
      button(text("settings.sections.read"), "notices-read", () => read("notices")),
      { help: text("settings.sections.notices_help") }),
    row(ctx, "thank-you-note", text("settings.sections.thank_you"), null, {
      help: text("settings.sections.thank_you_help"),
    }))];
}

/** A text read in place of the section, as a focusable document; Escape goes back. */
export function reading(ctx: SectionContext): Child[] {
  const current = ctx.local.reading!;
  return [makeElement("div", { class: "mp-settings-reading" },
    button(text("settings.sections.back"), "reading-back", () => {
      ctx.local.reading = null;
      ctx.redraw();
    }),
    makeElement("div", { class: "mp-settings-document", tabindex: 0, role: "document", "data-scroll": "notices",
      "data-fk": "reading" },
      ctx.markdown.view(current.kind, current.text, { topLevel: 4,
        openExternal: (address) => ctx.openLink(address, current.kind) })))];
}
