/**
 * The first-start panel: asks how Mirelpad may look for updates for as long as the user has not chosen.
 * Closing it only dismisses it for this page load, so the next start asks again.
 */
import { makeElement } from "../kit/dom_kit";
import { paintCardShadow } from "../kit/card_shadow";
import type { JsonObject } from "../bridge/shell_messages";
import type { UiState } from "../state/ui_state";
import { onLanguageChange, text } from "../state/language";
import { asksUpdateMode, effectiveUpdateMode, updateModeChoices } from "./settings_model";
import { errorMessage } from "./settings_rows";
import { productLinks } from "./product_links";

export interface FirstStartOptions {
  container: HTMLElement;
  ui: UiState;
  call: (method: string, params?: JsonObject) => Promise<unknown>;
  onClose: () => void;
  onHidden: () => void;
}

export class FirstStart {
  readonly element: HTMLElement;
  private picked: string | null = null;
  private dismissed = false;
  private busy = false;
  private error: string | null = null;
  private asked = false;
  private shown = false;

  constructor(private readonly options: FirstStartOptions) {
    this.element = makeElement("section", {
      class: "mp-firststart",
      role: "region",
      "aria-labelledby": "mp-fs-title",
      tabindex: -1,
      hidden: true,
      on: { keydown: (event: KeyboardEvent) => {
        if (event.key === "Escape") {
          event.preventDefault();
          this.dismiss();
        }
      } },
    });
    options.container.after(this.element);
    paintCardShadow(this.element);
    options.ui.subscribe((topic) => {
      if (topic === "host" && !options.ui.settings && !this.asked) {
        this.asked = true;
        options.call("getSettings").then((answer) => options.ui.storeSettings(answer), () => {});
      }
      if (topic === "settings" || topic === "host") this.check();
      else if (topic === "update" && this.shown) this.draw();
    });
    onLanguageChange(() => {
      if (this.shown) this.draw();
    });
  }

  isShown(): boolean {
    return this.shown;
  }

  /** Focuses the checked choice, else the first button; false while hidden. */
  focus(): boolean {
    if (!this.shown) return false;
    const target = this.element.querySelector<HTMLElement>('[role="radio"][aria-checked="true"]') ??
      this.element.querySelector<HTMLElement>("button");
    target?.focus();
    return true;
  }

  reset(): void {
    this.dismissed = false;
    this.picked = null;
    this.check();
  }

  private wanted(): boolean {
    return !this.dismissed && asksUpdateMode(this.options.ui.settings);
  }

  /** Shows or hides the panel as the settings now ask; the page calls it once the panel is created late. */
  check(): void {
    const next = this.wanted();
    const was = this.shown;
    this.shown = next;
    this.element.hidden = !next;
    if (next) this.draw();
    if (was && !next) this.options.onHidden();
  }

  private current(): string {
    return effectiveUpdateMode(this.picked ?? "automatic", this.options.ui.update) ?? "notify";
  }

  private draw(): void {
    const current = this.current();
    const choices = updateModeChoices(this.options.ui.update);
    this.element.replaceChildren(
      makeElement("h2", { class: "mp-fs-title", id: "mp-fs-title" }, text("ui.firststart.updates")),
      makeElement("div", { class: "mp-fs-choices", role: "radiogroup", "aria-labelledby": "mp-fs-title" },
        choices.map((choice) =>
          makeElement("button", {
            type: "button",
            role: "radio",
            class: "mp-fs-choice",
            "aria-checked": String(choice.mode === current),
            on: { click: () => {
              this.picked = choice.mode;
              this.draw();
              this.focus();
            } },
          }, makeElement("span", { class: "mp-settings-radio-dot" }), text(choice.labelKey))
        )),
      this.error ? makeElement("p", { class: "mp-fs-error", role: "alert" }, this.error) : "",
      makeElement("div", { class: "mp-fs-footer" },
        makeElement("a", { href: "#", class: "mp-fs-privacy", on: { click: (event: Event) => {
          event.preventDefault();
          this.openPrivacy();
        } } }, text("ui.firststart.privacy_notice")),
        makeElement("button", { type: "button", class: "mp-fs-confirm", disabled: this.busy,
          on: { click: () => this.confirm() } }, text("ui.firststart.confirm"))),
      makeElement("button", {
        type: "button",
        class: "mp-fs-close",
        "aria-label": text("ui.firststart.close_mirelpad_stays_offline_and"),
        title: text("ui.firststart.close_ask_again_at_the"),
        on: { click: () => this.dismiss() },
      }, "×"),
    );
  }

  private openPrivacy(): void {
    this.options.call("openExternal", { target: productLinks().privacyUpdates }).catch((error: unknown) => {
      this.error = errorMessage(error);
      this.draw();
    });
  }

  private focusInside(): boolean {
    return this.element.contains(this.element.ownerDocument.activeElement);
  }

  private confirm(): void {
    const inside = this.focusInside();
    this.busy = true;
    this.error = null;
    this.draw();
    this.options.call("updateSettings", { updateMode: this.current() }).then(
      (answer) => {
        this.busy = false;
        this.options.ui.storeSettings(answer);
        if (inside) this.options.onClose();
      },
      (error: unknown) => {
        this.busy = false;
        this.error = errorMessage(error);
        this.draw();
      },
    );
  }

  private dismiss(): void {
    const inside = this.focusInside();
    this.dismissed = true;
    this.check();
    if (inside) this.options.onClose();
  }
}
