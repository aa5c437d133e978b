/**
 * The settings dialog: nine sections beside a navigation with a search over every row. It never edits
 * settings itself: each control sends a shell call and the dialog redraws from the snapshot the shell
 * answers, so the shell's checks and messages are the only rules.
 */
import { focusableElements, makeElement, type Child } from "../kit/dom_kit";
import { isRecord, type JsonObject } from "../bridge/shell_messages";
import { chordLabel, chordOfEvent, normalizePageChord } from "../editing/keymap";
import type { UiState } from "../state/ui_state";
import { onLanguageChange, text } from "../state/language";
import { MarkdownView } from "./markdown_view";
import { SETTINGS_SECTIONS, chordCheck, shortcutMatches, textMatches } from "./settings_model";
import { emptyLocalState, errorMessage, keywordsOf, type SectionContext,
  type SettingsLocalState } from "./settings_rows";
import * as sections from "./settings_sections";

const FLASH_ROW_MS = 1600;

export interface SettingsDialogOptions {
  parent: HTMLElement;
  ui: UiState;
  call: (method: string, params?: JsonObject) => Promise<unknown>;
  onClose: () => void;
  sections?: string[];
  whatsNew?: { available: () => boolean; open: () => boolean };
}

type SectionId = (typeof SETTINGS_SECTIONS)[number]["id"];

export class SettingsDialog {
  private readonly backdrop: HTMLElement;
  private readonly modal: HTMLElement;
  private readonly nav: HTMLElement;
  private readonly content: HTMLElement;
  private readonly search: HTMLInputElement;
  private readonly clearSearch: HTMLButtonElement;
  private open_ = false;
  private shown: string[];
  private selected = "appearance";
  private query = "";
  private local: SettingsLocalState = emptyLocalState();
  private loadError: string | null = null;
  private dragging = false;
  private redrawWaiting = false;
  private readonly markdown = new MarkdownView();
  private inerted: Element[] = [];
  private pressedOnBackdrop = false;

  constructor(private readonly options: SettingsDialogOptions) {
    this.shown = options.sections ?? SETTINGS_SECTIONS.map((s) => s.id);
    this.search = makeElement("input", {
      type: "search",
      class: "mp-settings-search",
      "data-fk": "search",
      on: { input: () => this.setQuery(this.search.value), keydown: (event: KeyboardEvent) => this.searchKey(event) },
    });
    this.clearSearch = makeElement("button", { type: "button", class: "mp-settings-clear", "data-fk": "search-clear",
      hidden: true, on: { click: () => {
        this.setQuery("");
        this.search.focus();
      } } }, "×");
    this.nav = makeElement("nav", { class: "mp-settings-nav-list", role: "tablist", "aria-orientation": "vertical" });
    this.content = makeElement("div", { class: "mp-settings-content", role: "tabpanel" });
    this.modal = makeElement("div", { class: "mp-settings-modal", role: "dialog", "aria-modal": "true",
      "aria-labelledby": "mp-settings-title" },
      makeElement("div", { class: "mp-settings-side" },
        makeElement("h2", { class: "mp-settings-title", id: "mp-settings-title" }, ""),
        makeElement("div", { class: "mp-settings-search-box" }, this.search, this.clearSearch),
        this.nav),
      makeElement("div", { class: "mp-settings-main" },
        makeElement("button", { type: "button", class: "mp-settings-close", "data-fk": "close",
          on: { click: () => this.close() } }, "×"),
        this.content));
    this.backdrop = makeElement("div", {
      class: "mp-settings-backdrop",
      hidden: true,
      on: {
        mousedown: (event: MouseEvent) => {
          this.pressedOnBackdrop = event.target === this.backdrop;
        },
        mouseup: (event: MouseEvent) => {
          if (this.pressedOnBackdrop && event.target === this.backdrop) this.close();
          this.pressedOnBackdrop = false;
        },
      },
    }, this.modal);
    options.parent.append(this.backdrop);
    options.ui.subscribe((topic) => {
      if (topic === "host" && options.ui.host?.settingsSections) this.setSections(options.ui.host.settingsSections);
      if (topic === "settings" || topic === "update" || topic === "host" || topic === "window") this.render();
    });
    onLanguageChange(() => this.render());
    const win = options.parent.ownerDocument.defaultView ?? window;
    win.addEventListener("keydown", (event) => this.onKey(event), true);
    options.parent.ownerDocument.addEventListener("focusin", (event) => this.keepFocus(event));
    window.addEventListener("pointerup", () => this.setDragging(false));
  }

  isOpen(): boolean {
    return this.open_;
  }

  open(section?: string): void {
    if (section && this.shown.includes(section)) this.selected = section;
    if (this.open_) return this.render();
    this.open_ = true;
    this.local = emptyLocalState();
    this.markdown.clear();
    this.loadError = null;
    this.backdrop.hidden = false;
    this.modal.classList.add("is-open");
    const doc = this.options.parent.ownerDocument;
    doc.documentElement.classList.add("mp-settings-open");
    this.inerted = [];
    for (const child of [...doc.body.children]) {
      if (child.contains(this.backdrop) || child.classList.contains("mp-dialog-backdrop") ||
        child.hasAttribute("inert")) continue;
      child.setAttribute("inert", "");
      this.inerted.push(child);
    }
    // The dialog lives inside the page root; everything else in the root is kept out of reach too.
    for (const child of [...this.options.parent.children]) {
      if (child === this.backdrop || child.hasAttribute("inert") || child.classList.contains("mp-dialog-backdrop"))
        continue;
      child.setAttribute("inert", "");
      this.inerted.push(child);
    }
    if (!this.options.ui.settings) {
      this.options.call("getSettings").then(
        (answer) => this.options.ui.storeSettings(answer),
        (error: unknown) => {
          this.loadError = errorMessage(error);
          this.render();
        },
      );
    }
    this.render();
    this.nav.querySelector<HTMLElement>(`[data-section="${this.selected}"]`)?.focus();
  }

  close(): void {
    if (!this.open_) return;
    this.open_ = false;
    this.local = emptyLocalState();
    this.query = "";
    this.search.value = "";
    this.backdrop.hidden = true;
    this.modal.classList.remove("is-open");
    this.options.parent.ownerDocument.documentElement.classList.remove("mp-settings-open");
    for (const element of this.inerted) element.removeAttribute("inert");
    this.inerted = [];
    this.options.onClose();
  }

  toggle(): void {
    if (this.open_) this.close();
    else this.open();
  }

  /** Opens at a section, or at Appearance with its Advanced part unfolded. */
  show(target: string): void {
    if (target === "advanced") {
      sections.setAdvancedOpen(true);
      this.selectSection("appearance");
    } else if (this.shown.includes(target)) this.selectSection(target);
    this.open();
  }

  setSections(ids: string[]): void {
    const known = SETTINGS_SECTIONS.map((s) => s.id).filter((id) => ids.includes(id));
    this.shown = known.length > 0 ? known : SETTINGS_SECTIONS.map((s) => s.id);
    if (!this.shown.includes(this.selected)) this.selected = this.shown[0]!;
    this.render();
  }

  private selectSection(id: string): void {
    this.selected = id;
    this.query = "";
    this.search.value = "";
    this.local.recording = null;
    this.local.conflict = null;
    this.local.reading = null;
    this.content.scrollTop = 0;
  }

  private setQuery(value: string): void {
    this.query = value.trim() === "" ? "" : value;
    this.search.value = value;
    this.render();
  }

  private setDragging(on: boolean): void {
    if (this.dragging === on) return;
    this.dragging = on;
    if (!on && this.redrawWaiting) {
      this.redrawWaiting = false;
      this.render();
    }
  }

  private context(): SectionContext {
    const ui = this.options.ui;
    const root = this.options.parent.ownerDocument.documentElement;
    return {
      settings: ui.settings ?? {},
      host: ui.host,
      window: ui.window,
      update: ui.update,
      dark: root.dataset.theme === "dark",
      platform: ui.host?.platform ?? null,
      call: (method, params) => this.options.call(method, params),
      local: this.local,
      redraw: () => this.render(),
      close: () => this.close(),
      setRowError: (id, message) => {
        if (message === null) this.local.errors.delete(id);
        else this.local.errors.set(id, message);
        this.render();
      },
      apply: (changes, id) => this.send("updateSettings", changes, id),
      setPermissions: (changes, id) => this.send("setAgentPermissions", changes, id),
      openLink: (address, id) => {
        this.options.call("openExternal", { target: address }).catch((error: unknown) => {
          this.local.errors.set(id, errorMessage(error));
          this.render();
        });
      },
      markdown: this.markdown,
      dragging: (on) => this.setDragging(on),
      whatsNew: this.options.whatsNew ?? null,
    };
  }

  private send(method: string, changes: JsonObject, id: string): void {
    const local = this.local;
    this.options.call(method, changes).then(
      (answer) => {
        local.errors.delete(id);
        if (isRecord(answer)) this.options.ui.storeSettings(answer);
        this.render();
      },
      (error: unknown) => {
        local.errors.set(id, errorMessage(error));
        this.render();
      },
    );
  }

  private sectionBody(id: string, ctx: SectionContext): Child[] {
    switch (id as SectionId) {
      case "appearance":
        return sections.appearance(ctx);
      case "editor":
        return sections.editor(ctx);
      case "spell":
        return sections.spell(ctx);
      case "files":
        return sections.files(ctx);
      case "agents":
        return sections.agents(ctx);
      case "permissions":
        return sections.permissions(ctx);
      case "keyboard":
        return sections.keyboard(ctx, (value) => {
          this.local.shortcutFilter = value;
          this.render();
        });
      case "updates":
        return sections.updates(ctx);
      case "about":
        return this.local.reading ? sections.reading(ctx) : sections.about(ctx);
      default:
        return [];
    }
  }

  private sectionTitle(id: string): string {
    return text(SETTINGS_SECTIONS.find((s) => s.id === id)!.titleKey);
  }

  private drawSection(id: string, ctx: SectionContext): HTMLElement {
    const body = makeElement("div", { class: "mp-settings-section", "data-section": id }, this.sectionBody(id, ctx));
    const groups = body.querySelectorAll(".mp-settings-group");
    if (groups.length === 1) groups[0]!.classList.add("is-only");
    return body;
  }

  render(): void {
    this.drawNav();
    if (!this.open_) return;
    if (this.dragging) {
      this.redrawWaiting = true;
      return;
    }
    const doc = this.options.parent.ownerDocument;
    const focusKey = (doc.activeElement as HTMLElement | null)?.closest?.("[data-fk]")?.getAttribute("data-fk") ?? null;
    const focusInContent = this.content.contains(doc.activeElement);
    const scrollTop = this.content.scrollTop;
    const scrolls = new Map<string, number>();
    for (const element of this.content.querySelectorAll<HTMLElement>("[data-scroll]"))
      scrolls.set(element.dataset.scroll!, element.scrollTop);

    (this.modal.querySelector(".mp-settings-title") as HTMLElement).textContent = text("settings.modal.settings");
    this.search.placeholder = text("settings.modal.search_settings");
    this.search.setAttribute("aria-label", text("settings.modal.search_settings"));
    this.search.title = text("settings.modal.search_settings_x", {
      keys: chordLabel(this.options.ui.host?.platform === "macos" ? "cmd+f" : "ctrl+f",
        this.options.ui.host?.platform ?? null) ?? "",
    });
    this.nav.setAttribute("aria-label", text("settings.modal.sections"));
    this.clearSearch.hidden = this.query === "";
    this.clearSearch.setAttribute("aria-label", text("settings.modal.clear_the_search"));
    const closeButton = this.modal.querySelector(".mp-settings-close") as HTMLElement;
    closeButton.setAttribute("aria-label", text("settings.modal.close"));
    closeButton.title = text("settings.modal.close_esc");
    const ctx = this.context();
    let body: Child;
    if (!this.options.ui.settings) {
      body = this.loadError
        ? makeElement("p", { class: "mp-settings-error", role: "alert", "data-row": "load" },
          text("settings.modal.the_settings_could_not_be", { error: this.loadError }))
        : makeElement("p", { class: "mp-settings-note" }, text("settings.modal.loading_the_settings"));
    } else if (this.query) body = this.results(ctx);
    else
      body = [makeElement("h2", { class: "mp-settings-section-title" }, this.sectionTitle(this.selected)),
        this.drawSection(this.selected, ctx)];
    this.content.replaceChildren(...([body].flat(3).filter((c) => c) as Node[]));

    this.content.scrollTop = scrollTop;
    for (const element of this.content.querySelectorAll<HTMLElement>("[data-scroll]")) {
      const kept = scrolls.get(element.dataset.scroll!);
      if (kept !== undefined) element.scrollTop = kept;
    }
    if (focusKey && (focusInContent || this.modal.contains(doc.activeElement) === false)) {
      const again = this.content.querySelector<HTMLElement>(`[data-fk="${CSS.escape(focusKey)}"]`);
      if (again && doc.activeElement !== again) again.focus();
    }
  }

  private drawNav(): void {
    const updateDot = ["available", "downloading", "ready"].includes(this.options.ui.update?.state ?? "");
    const focused = this.nav.contains(this.options.parent.ownerDocument.activeElement);
    this.nav.replaceChildren(...this.shown.map((id) => {
      const selected = id === this.selected && !this.query;
      return makeElement("button", {
        type: "button",
        role: "tab",
        class: `mp-settings-nav${selected ? " is-selected" : ""}`,
        "aria-selected": String(selected),
        "data-section": id,
        tabindex: id === this.selected ? 0 : -1,
        on: {
          click: () => {
            this.selectSection(id);
            this.render();
          },
          keydown: (event: KeyboardEvent) => this.navKey(event, id),
        },
      }, this.sectionTitle(id),
        id === "updates" && updateDot &&
          makeElement("span", { class: "mp-settings-dot", title: text("settings.modal.an_update_is_available"),
            "aria-label": text("settings.modal.an_update_is_available") }));
    }));
    if (focused) this.nav.querySelector<HTMLElement>(`[data-section="${this.selected}"]`)?.focus();
  }

  private navKey(event: KeyboardEvent, id: string): void {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const at = this.shown.indexOf(id);
    const next = this.shown[(at + (event.key === "ArrowDown" ? 1 : -1) + this.shown.length) % this.shown.length]!;
    this.selectSection(next);
    this.render();
    this.nav.querySelector<HTMLElement>(`[data-section="${next}"]`)?.focus();
  }

  /** Every shown section filtered by the query: a whole section or group when its title matches, else its matching rows. */
  private results(ctx: SectionContext): Child[] {
    const out: Child[] = [
      makeElement("h2", { class: "mp-settings-section-title" }, text("settings.modal.search_results")),
    ];
    let total = 0;
    for (const id of this.shown) {
      const title = this.sectionTitle(id);
      const section = this.drawSection(id, ctx);
      const whole = textMatches(`${title} ${keywordsOf(`section:${id}`)}`, this.query);
      const kept = whole ? [...section.querySelectorAll<HTMLElement>(".mp-settings-row[data-row]")]
        : this.filterSection(section, ctx);
      const hits = kept.filter((row) => row.querySelector(".mp-settings-label")?.textContent);
      if (hits.length === 0) continue;
      total += hits.length;
      out.push(makeElement("div", { class: "mp-settings-result" },
        makeElement("button", { type: "button", class: "mp-settings-result-title", "data-fk": `open:${id}`,
          on: { click: () => this.openResult(id, hits[0]!.dataset.row!) } },
          text("settings.modal.open_title", { title })),
        section));
    }
    const count = total === 0 ? text("settings.modal.no_setting_matches", { q: this.query.trim() })
      : total === 1 ? text("settings.modal.one_setting_matches")
      : text("settings.modal.total_settings_match", { total });
    out.splice(1, 0, makeElement("p", { class: "mp-settings-count", role: "status", "aria-live": "polite" }, count));
    return out;
  }

  /** Leaves the matching rows (and whole matching groups) in a drawn section; gives the rows kept. */
  private filterSection(section: HTMLElement, ctx: SectionContext): HTMLElement[] {
    const kept: HTMLElement[] = [];
    for (const groupElement of [...section.querySelectorAll<HTMLElement>(".mp-settings-group")]) {
      const rows = [...groupElement.querySelectorAll<HTMLElement>(".mp-settings-row[data-row]")];
      if (textMatches(groupElement.dataset.search ?? "", this.query)) {
        kept.push(...rows);
        continue;
      }
      for (const help of groupElement.querySelectorAll(".mp-settings-group-help")) help.remove();
      let any = false;
      for (const rowElement of rows) {
        const chordRow = rowElement.classList.contains("mp-settings-key-row");
        const labelled = rowElement.querySelector(".mp-settings-label")?.textContent !== "";
        const match = labelled && textMatches(rowElement.dataset.search ?? "", this.query)
          || (chordRow &&
            shortcutMatches(rowElement.dataset.label ?? "", rowElement.dataset.chord || null, this.query,
              ctx.platform));
        if (!match) {
          rowElement.remove();
          continue;
        }
        any = true;
        kept.push(rowElement);
        markFirst(rowElement.querySelector(".mp-settings-label"), this.query);
      }
      if (!any) groupElement.remove();
      for (const other of groupElement.querySelectorAll(".mp-settings-filter, .mp-settings-count")) other.remove();
    }
    for (const details of section.querySelectorAll("details")) {
      const summary = details.querySelector("summary")?.textContent ?? "";
      if (details.querySelector(".mp-settings-group") || textMatches(summary, this.query)) details.open = true;
      else details.remove();
    }
    return kept;
  }

  private openResult(id: string, firstRow: string): void {
    const query = this.query;
    this.selectSection(id);
    if (id === "keyboard") this.local.shortcutFilter = query.trim();
    const inAdvanced = firstRow.startsWith("color") || firstRow.startsWith("flash");
    if (id === "appearance" && inAdvanced) sections.setAdvancedOpen(true);
    this.render();
    const target = this.content.querySelector<HTMLElement>(`[data-row="${CSS.escape(firstRow)}"]`);
    if (!target) return;
    target.scrollIntoView?.({ block: "center" });
    target.classList.add("mp-settings-flash-row");
    setTimeout(() => target.classList.remove("mp-settings-flash-row"), FLASH_ROW_MS);
    focusableElements(target)[0]?.focus();
  }

  private searchKey(event: KeyboardEvent): void {
    if (event.key === "ArrowDown" && this.query) {
      event.preventDefault();
      focusableElements(this.content)[0]?.focus();
    }
  }

  private keepFocus(event: FocusEvent): void {
    if (!this.open_) return;
    const target = event.target as Node | null;
    if (!target || this.modal.contains(target) || (target as Element).closest?.(".mp-dialog-backdrop")) return;
    setTimeout(() => {
      if (this.open_) this.nav.querySelector<HTMLElement>(`[data-section="${this.selected}"]`)?.focus();
    }, 0);
  }

  private record(event: KeyboardEvent): void {
    const action = this.local.recording!;
    event.preventDefault();
    event.stopPropagation();
    const id = `key:${action}`;
    if (event.key === "Escape") {
      this.local.recording = null;
      return this.render();
    }
    if (event.key === "Backspace" || event.key === "Delete") {
      this.local.recording = null;
      this.send("updateSettings", { keymap: { [action]: null } }, id);
      return;
    }
    const platform = this.options.ui.host?.platform ?? null;
    const chord = chordOfEvent(event, platform === "macos" ? "macos" : "other");
    if (!chord) return;
    this.local.recording = null;
    const keymap = isRecord(this.options.ui.settings?.keymap) ? this.options.ui.settings!.keymap as JsonObject : {};
    const check = chordCheck(keymap, action, chord, platform);
    if (check.kind === "fixed") {
      this.local.errors.set(id, sections.fixedDigitsText(this.context()));
      return this.render();
    }
    if (check.kind === "same") return this.render();
    if (check.kind === "conflict") {
      this.local.conflict = { action, chord, other: check.other, otherLabel: check.otherLabel };
      return this.render();
    }
    this.send("updateSettings", { keymap: { [action]: chord } }, id);
  }

  private onKey(event: KeyboardEvent): void {
    // The page's own key handler runs first: the settings chord it took may just have opened this dialog.
    if (!this.open_ || event.isComposing || event.defaultPrevented) return;
    if (this.local.recording) return this.record(event);
    const target = event.target instanceof HTMLElement ? event.target : null;
    const platform = this.options.ui.host?.platform ?? null;
    const chord = chordOfEvent(event, platform === "macos" ? "macos" : "other");
    if (event.key === "Escape") {
      // A page dialog over the settings takes its own Escape.
      if (this.options.parent.ownerDocument.querySelector(".mp-dialog-backdrop:not([hidden])")) return;
      event.preventDefault();
      event.stopPropagation();
      if (target?.classList.contains("mp-settings-filter-input") && this.local.shortcutFilter) {
        this.local.shortcutFilter = "";
        return this.render();
      }
      if (this.local.conflict) {
        this.local.conflict = null;
        return this.render();
      }
      if (this.local.reading) {
        this.local.reading = null;
        return this.render();
      }
      if (this.query) return this.setQuery("");
      return this.close();
    }
    if (chord === (platform === "macos" ? "cmd+f" : "ctrl+f")) {
      event.preventDefault();
      event.stopPropagation();
      this.search.focus();
      this.search.select();
      return;
    }
    const bound = isRecord(this.options.ui.settings?.keymap) ? (this.options.ui.settings!.keymap as JsonObject).settings
      : null;
    if (chord && typeof bound === "string" && chord === normalizePageChord(bound)) {
      event.preventDefault();
      event.stopPropagation();
      return this.close();
    }
    if (event.key === "Tab") {
      const all = focusableElements(this.modal);
      if (all.length === 0) return;
      const at = all.indexOf(this.options.parent.ownerDocument.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : (at + 1) % all.length;
      event.preventDefault();
      event.stopPropagation();
      all[next]!.focus();
    }
  }
}

function markFirst(label: Element | null, query: string): void {
  if (!label || !label.textContent) return;
  const value = label.textContent;
  const lower = value.toLowerCase();
  for (const word of query.trim().split(/\s+/)) {
    const at = lower.indexOf(word.toLowerCase());
    if (at < 0) continue;
    label.replaceChildren(value.slice(0, at),
      makeElement("mark", { class: "mp-settings-mark" }, value.slice(at, at + word.length)),
      value.slice(at + word.length));
    return;
  }
}
