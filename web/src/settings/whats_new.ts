/**
 * What's new: once after an update, the highlights of the new version in a modal dialog; and any change of
 * the privacy notice the user has not confirmed yet, as a card when nothing else is shown. Closing either
 * confirms the privacy change through the shell.
 */
import { focusableElements, makeElement, type Child } from "../kit/dom_kit";
import { paintCardShadow } from "../kit/card_shadow";
import type { JsonObject } from "../bridge/shell_messages";
import type { UiState } from "../state/ui_state";
import { currentLanguage, onLanguageChange, text } from "../state/language";
import { ReleaseNotes, inlineMarkdown, splitLastLink, whatsNewMode, type ReleaseNote } from "./release_notes";
import { errorMessage } from "./settings_rows";
import { productLinks } from "./product_links";

export interface WhatsNewOptions {
  container: HTMLElement;
  ui: UiState;
  notes: ReleaseNotes;
  call: (method: string, params?: JsonObject) => Promise<unknown>;
  onClose: () => void;
  /** Whether the first-start panel stands in the way. */
  blocked: () => boolean;
  /** Where the title-bar row ends: the modal starts below it. */
  frame: () => number;
}

type Mode = "full" | "privacy" | "none";

export class WhatsNew {
  private readonly card: HTMLElement;
  private readonly backdrop: HTMLElement;
  private readonly dialog: HTMLElement;
  private decided = false;
  private mode: Mode = "none";
  private pending: ReleaseNote | null = null;
  private earlier = false;
  private readonly acknowledged = new Set<string>();
  private error: string | null = null;
  private inerted: Element[] = [];

  constructor(private readonly options: WhatsNewOptions) {
    const onKey = (event: KeyboardEvent): void => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        this.closePanel();
      } else if (event.key === "Tab" && this.mode === "full") this.cycle(event);
    };
    this.card = makeElement("section", { class: "mp-whatsnew", role: "region", "aria-labelledby": "mp-wn-card-title",
      tabindex: -1, hidden: true, on: { keydown: onKey } });
    this.dialog = makeElement("div", { class: "mp-wn-dialog mp-whatsnew is-modal", role: "dialog", "aria-modal": "true",
      "aria-labelledby": "mp-wn-title", on: { keydown: onKey } });
    this.backdrop = makeElement("div", { class: "mp-wn-backdrop", hidden: true }, this.dialog);
    options.container.after(this.card);
    paintCardShadow(this.card);
    options.container.parentElement!.append(this.backdrop);
    this.dialog.classList.remove("is-modal");
    options.ui.subscribe((topic) => {
      if (topic === "host" || topic === "settings") this.check();
    });
    onLanguageChange(() => {
      if (this.isShown()) this.draw();
    });
    options.container.ownerDocument.addEventListener("focusin", (event) => {
      if (this.mode === "full" && !this.dialog.contains(event.target as Node)) this.focusFirst();
    });
  }

  isShown(): boolean {
    return this.mode !== "none";
  }

  isModal(): boolean {
    return this.mode === "full";
  }

  /** The notes of the running version in the interface language (else English). */
  notes(): ReleaseNote | null {
    const version = this.options.ui.host?.version;
    return version ? this.options.notes.notes(version, currentLanguage()) : null;
  }

  focus(): boolean {
    if (!this.isShown()) return false;
    this.focusFirst();
    return true;
  }

  reset(): void {
    this.decided = false;
    this.acknowledged.clear();
    this.hide();
  }

  /** Decides once per page load, when the host and the settings are known and the first start is not shown. */
  check(): void {
    const ui = this.options.ui;
    if (this.decided || !ui.host || !ui.settings || this.options.blocked()) return;
    this.decided = true;
    const notes = this.notes();
    this.findPending(notes);
    this.mode = whatsNewMode(notes, ui.host.updatedFrom, ui.settings.whatsNew !== false, this.pending !== null);
    this.draw();
  }

  /** From the settings dialog: the full dialog, while notes of this version exist. */
  open(): boolean {
    const notes = this.notes();
    if (!notes) return false;
    if (!this.pending && notes.privacyChanged && !this.acknowledged.has(notes.version)) this.pending = notes;
    this.decided = true;
    this.mode = "full";
    this.draw();
    return true;
  }

  private findPending(notes: ReleaseNote | null): void {
    const host = this.options.ui.host!;
    const running = host.version;
    let seen: string | null = host.privacyNoticeSeen ?? null;
    if (!seen && notes && host.updatedFrom && host.updatedFrom !== notes.version) seen = host.updatedFrom;
    this.pending = null;
    this.earlier = false;
    if (!seen || !running) return;
    const changes = this.options.notes.privacy_changes(running, seen, currentLanguage());
    const first = changes[0];
    if (first && !this.acknowledged.has(first.version)) this.pending = first;
    this.earlier = changes.length > 1;
  }

  private open_link(address: string): void {
    this.options.call("openExternal", { target: address }).catch((error: unknown) => {
      this.error = errorMessage(error);
      this.draw();
    });
  }

  private acknowledge(): void {
    const note = this.pending;
    if (!note) return;
    this.pending = null;
    this.acknowledged.add(note.version);
    const host = this.options.ui.host;
    if (host?.privacyNoticeSeen !== undefined) {
      host.privacyNoticeSeen = note.version;
      this.options.call("privacyNoticeSeen", { version: note.version }).catch((error: unknown) =>
        console.warn("[mirelpad] privacyNoticeSeen failed", error)
      );
    }
  }

  private privacyTitle(): string {
    return text("ui.whatsnew.the_privacy_policy_changed").replace(/\.$/, "");
  }

  private privacyPart(): HTMLElement | null {
    const note = this.pending;
    if (!note) return null;
    const links = productLinks();
    const { rest, link } = splitLastLink(note.privacyLine ?? "");
    const read = (address: string): void => {
      this.open_link(address);
      this.acknowledge();
      if (this.mode === "privacy") this.hide();
      else this.draw();
    };
    const linkElement = (label: string, address: string): HTMLElement =>
      makeElement("a", { href: "#", class: "mp-wn-link", on: { click: (event: Event) => {
        event.preventDefault();
        read(address);
      } } }, label);
    return makeElement("div", { class: "mp-wn-privacy" },
      rest && makeElement("p", null, inlineMarkdown(rest, (address) => read(address))),
      this.earlier &&
        makeElement("p", null, linkElement(text("ui.whatsnew.earlier_changes_are_in_the"), links.privacyChanges)),
      makeElement("p", null,
        link && link.url.startsWith("https://") ? linkElement(link.text, link.url)
          : linkElement(text("ui.firststart.privacy_notice"), links.privacy)));
  }

  private closeButton(): HTMLElement {
    return makeElement("button", {
      type: "button",
      class: "mp-wn-close",
      "aria-label": text("ui.whatsnew.close"),
      title: text("ui.whatsnew.close_esc"),
      on: { click: () => this.closePanel() },
    }, "×");
  }

  private draw(): void {
    if (this.mode === "none") return this.hide();
    if (this.mode === "privacy") {
      this.unblock();
      this.backdrop.hidden = true;
      this.card.hidden = false;
      this.card.replaceChildren(
        makeElement("h2", { class: "mp-wn-title", id: "mp-wn-card-title" }, this.privacyTitle()),
        this.privacyPart() ?? "",
        this.error ? makeElement("p", { class: "mp-wn-error", role: "alert" }, this.error) : "", this.closeButton(),
      );
      return;
    }
    this.card.hidden = true;
    const notes = this.notes();
    const promo = this.options.notes.promotion(currentLanguage());
    const links = productLinks();
    const privacy = this.privacyPart();
    const column: Child[] = [
      makeElement("h2", { class: "mp-wn-title", id: "mp-wn-title" },
        text("ui.whatsnew.whats_new_in", { version: notes?.version ?? "" })),
      privacy && [makeElement("h3", { class: "mp-wn-privacy-title" }, this.privacyTitle()), privacy],
      makeElement("ul", { class: "mp-wn-list" },
        (notes?.highlights ?? []).map((item) =>
          makeElement("li", null, inlineMarkdown(item, (a) => this.open_link(a)))
        )),
      makeElement("a", { href: "#", class: "mp-wn-link", on: { click: (event: Event) => {
        event.preventDefault();
        this.open_link(links.changelog);
      } } }, text("ui.whatsnew.all_changes")),
      this.error && makeElement("p", { class: "mp-wn-error", role: "alert" }, this.error),
    ];
    const aside = promo && makeElement("aside", { class: "mp-wn-promo" },
      promo.ad &&
        makeElement("p", { class: "mp-wn-ad" }, text("ui.whatsnew.ad"), " · ",
          text("ui.whatsnew.from_the_maker_of_mirelpad")),
      promo.imageLight === promo.imageDark
        ? makeElement("img", { class: "mp-wn-picture", src: promo.imageLight, alt: "" })
        : [makeElement("img", { class: "mp-wn-picture is-light", src: promo.imageLight, alt: "" }),
          makeElement("img", { class: "mp-wn-picture is-dark", src: promo.imageDark, alt: "" })],
      makeElement("p", null, inlineMarkdown(promo.body, (a) => this.open_link(a))),
      makeElement("button", { type: "button", class: "mp-wn-promo-button",
        on: { click: () => this.open_link(promo.url) } }, promo.label));
    this.dialog.classList.toggle("has-promo", Boolean(aside));
    this.dialog.replaceChildren(makeElement("div", { class: "mp-wn-notes" }, column), aside || "", this.closeButton());
    this.backdrop.style.top = `${this.options.frame()}px`;
    const wasHidden = this.backdrop.hidden;
    this.backdrop.hidden = false;
    this.dialog.classList.add("is-modal");
    if (wasHidden) {
      this.block();
      this.focusFirst();
    }
  }

  private block(): void {
    const doc = this.options.container.ownerDocument;
    this.inerted = [];
    const keep = (element: Element): boolean =>
      element === this.backdrop || element.classList.contains("mp-titlebar") || element.contains(this.backdrop) ||
      element.hasAttribute("inert");
    for (const scope of [doc.body, this.backdrop.parentElement]) {
      for (const child of scope ? [...scope.children] : []) {
        if (keep(child)) continue;
        if (child.querySelector(".mp-titlebar")) continue;
        child.setAttribute("inert", "");
        this.inerted.push(child);
      }
    }
    // The title bar stays usable for its window buttons and for moving the window by its drag areas; its
    // tabs, new-sheet buttons and settings button wait for the dialog.
    for (const bar of doc.querySelectorAll(".mp-titlebar .mp-bar > :not(.mp-drag), .mp-titlebar .mp-settings-button")) {
      if (bar.hasAttribute("inert")) continue;
      bar.setAttribute("inert", "");
      this.inerted.push(bar);
    }
  }

  private unblock(): void {
    for (const element of this.inerted) element.removeAttribute("inert");
    this.inerted = [];
  }

  private hide(): void {
    this.mode = "none";
    this.card.hidden = true;
    this.backdrop.hidden = true;
    this.dialog.classList.remove("is-modal");
    this.unblock();
  }

  private closePanel(): void {
    this.acknowledge();
    this.hide();
    this.options.onClose();
  }

  private focusFirst(): void {
    const scope = this.mode === "full" ? this.dialog : this.card;
    (focusableElements(scope)[0] ?? scope).focus();
  }

  private cycle(event: KeyboardEvent): void {
    const all = focusableElements(this.dialog);
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement as HTMLElement);
    event.preventDefault();
    all[event.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : (at + 1) % all.length]!.focus();
  }
}
