/**
 * The link popup beside the selection: over a link it shows the address with Open, Edit and Remove; else,
 * or when asked to edit, a small form for the link's text and address. It writes through the formatting
 * commands, so every change is one undoable edit.
 */
import type { EditorView } from "@codemirror/view";
import { makeElement } from "../kit/dom_kit";
import { closePopup } from "../kit/popup_menu";
import { followLink } from "../markdown/link_follow";
import { linkTarget } from "../markdown/link_target";
import { text } from "../state/language";
import { findLink, linkMarkdown, removeLink, type LinkAtSelection } from "./formatting";
import { placeAtSelection, type Box } from "./popup_placement";

const GAP_PX = 6;
const REPLACE_AFTER_FOCUS_MS = 60;

function popupParent(): HTMLElement {
  return document.querySelector<HTMLElement>(".mp-app") ?? document.body;
}

/**
 * The boxes the popup goes beside: a link's text, which shows whether the preview renders the link or its
 * source (the brackets and the address may be hidden), else the selection.
 */
function anchorBoxes(view: EditorView, link: LinkAtSelection | null): { start: Box; end: Box } | null {
  const main = view.state.selection.main;
  const from = link ? link.from + 1 : main.from;
  const to = link ? link.from + 1 + link.text.length : main.to;
  const start = view.coordsAtPos(from, 1) ?? view.coordsAtPos(from, -1);
  const end = view.coordsAtPos(to, -1) ?? view.coordsAtPos(to, 1);
  return start && end ? { start, end } : null;
}

export class LinkPopup {
  private element: HTMLElement | null = null;
  private view: EditorView | null = null;
  private readonly onPointerDown = (event: PointerEvent): void => {
    if (this.element && event.target instanceof Node && !this.element.contains(event.target)) this.close(false);
  };

  get isOpen(): boolean {
    return this.element !== null;
  }

  /** Opens for the view's selection: the link's card when one holds it, else (or with forceEdit) the form. */
  open(view: EditorView, forceEdit = false): void {
    closePopup();
    this.close(false);
    const link = findLink(view.state);
    this.view = view;
    const element = makeElement("div", {
      class: "mp-pop mp-linkpop",
      role: "dialog",
      "aria-label": text("ui.linkpopup.link"),
      on: { keydown: (event: KeyboardEvent) => this.onKey(event) },
    });
    this.element = element;
    const focus = link && !forceEdit ? this.buildCard(element, view, link) : this.buildForm(element, view, link);
    popupParent().append(element);
    this.place(view, anchorBoxes(view, link));
    document.addEventListener("pointerdown", this.onPointerDown, true);
    focus.focus();
    if (focus instanceof HTMLInputElement) focus.select();
    // With the focus in the popup the preview renders the link again once the view has seen the focus go,
    // which moves its text.
    setTimeout(() => {
      if (this.element !== element) return;
      view.requestMeasure({
        read: () => anchorBoxes(view, link),
        write: (boxes) => {
          if (this.element === element) this.place(view, boxes);
        },
      });
    }, REPLACE_AFTER_FOCUS_MS);
  }

  private place(view: EditorView, boxes: { start: Box; end: Box } | null): void {
    if (!boxes || !this.element) return;
    placeAtSelection(this.element, boxes.start, boxes.end, {
      gap: GAP_PX,
      prefer: "below",
      scrollerTop: view.scrollDOM.getBoundingClientRect().top,
    });
  }

  close(refocus: boolean): void {
    const view = this.view;
    this.element?.remove();
    this.element = null;
    this.view = null;
    document.removeEventListener("pointerdown", this.onPointerDown, true);
    if (refocus) view?.focus();
  }

  private button(fk: string, key: string, action: () => void, primary = false): HTMLButtonElement {
    return makeElement(
      "button",
      {
        class: primary ? "mp-pop-button is-primary" : "mp-pop-button",
        type: "button",
        "data-fk": fk,
        on: { click: action },
      },
      text(key),
    );
  }

  private buildCard(element: HTMLElement, view: EditorView, link: LinkAtSelection): HTMLElement {
    const openButton = this.button("link:open", "ui.linkpopup.open", () => {
      const target = linkTarget(link.url);
      this.close(false);
      followLink(view, target.kind, target.target);
    });
    element.append(
      makeElement("div", { class: "mp-pop-row" },
        makeElement("span", { class: "mp-pop-url", title: link.url }, link.url)),
      makeElement("div", { class: "mp-pop-actions" },
        openButton,
        this.button("link:edit", "ui.linkpopup.edit", () => this.open(view, true)),
        this.button("link:remove", "ui.linkpopup.remove", () => {
          this.close(true);
          view.dispatch(removeLink(view.state, link));
        })),
    );
    return openButton;
  }

  private buildForm(element: HTMLElement, view: EditorView, link: LinkAtSelection | null): HTMLElement {
    const main = view.state.selection.main;
    const input = (fk: string, label: string, value: string, placeholder: string | null): HTMLInputElement =>
      makeElement("input", {
        class: "mp-pop-input",
        type: "text",
        "data-fk": fk,
        "aria-label": text(label),
        spellcheck: "false",
        placeholder,
        value,
        on: { keydown: (event: KeyboardEvent) => event.key === "Enter" && (event.preventDefault(), apply()) },
      });
    const textField = input("link:text", "ui.linkpopup.link_text",
      link ? link.text : view.state.sliceDoc(main.from, main.to), null);
    const urlField = input("link:url", "ui.linkpopup.link_address", link ? link.url : "",
      text("ui.linkpopup.url_placeholder"));
    const apply = (): void => {
      if (urlField.value.trim() === "") {
        urlField.focus();
        return;
      }
      const spec = linkMarkdown(view.state, textField.value, urlField.value, link);
      this.close(true);
      view.dispatch(spec);
    };
    element.append(
      makeElement("div", { class: "mp-pop-form" },
        makeElement("label", { class: "mp-pop-label" }, text("ui.linkpopup.text"), textField),
        makeElement("label", { class: "mp-pop-label" }, text("ui.linkpopup.address"), urlField)),
      makeElement("div", { class: "mp-pop-actions" },
        this.button("link:cancel", "ui.linkpopup.cancel", () => this.close(true)),
        this.button("link:apply", "ui.linkpopup.apply", apply, true)),
    );
    return urlField;
  }

  private onKey(event: KeyboardEvent): void {
    if (!this.element) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      this.close(true);
    } else if (event.key === "Tab") {
      const controls = [...this.element.querySelectorAll<HTMLElement>("button, input")];
      const at = controls.indexOf(document.activeElement as HTMLElement);
      const next = controls[(at + (event.shiftKey ? -1 : 1) + controls.length) % controls.length];
      event.preventDefault();
      next?.focus();
    }
  }
}
