/**
 * The floating format bar over a selection in a Markdown document: the inline styles, the link, clear
 * formatting, the text style menu and the block types. One bar serves the whole page and follows the
 * focused editor; it never takes the focus from the editor unless the keyboard moves into it (Alt+F10).
 */
import { EditorView, ViewPlugin, keymap, type ViewUpdate } from "@codemirror/view";
import type { Extension } from "@codemirror/state";
import { makeElement } from "../kit/dom_kit";
import { PopupMenu, type MenuItem } from "../kit/popup_menu";
import { text } from "../state/language";
import {
  blockTypeActive,
  headingLevel,
  inlineStyleActive,
  isBlockType,
  isInlineStyle,
} from "./formatting";
import { placeAtSelection } from "./popup_placement";

/** What the bar asks of the page. */
export interface FormatBarHost {
  run: (view: EditorView, action: string) => void;
  isMarkdown: (view: EditorView) => boolean;
  enabled: () => boolean;
  hint: (action: string) => string | null;
  /** The link popup or a popup menu is open. */
  busy: () => boolean;
}

interface ButtonSpec {
  id: string;
  label: string;
  icon: string;
  group: "inline" | "block";
  menu?: boolean;
}

const ICONS: Record<string, string> = {
  bold: "M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z",
  italic: "M10 5h8M6 19h8M14 5l-4 14",
  strikethrough:
    "M5 12h14M16 7.5C15.3 5.9 13.9 5 12 5c-2.5 0-4 1.3-4 3 0 1.4 1 2.3 3 2.8M8 16.5c.7 1.6 2.1 2.5 4 2.5 2.5 0 4-1.3 4-3",
  highlight: "M15 4l5 5-9 9H6v-5zM4 21h16",
  inlineCode: "M9 7l-5 5 5 5M15 7l5 5-5 5",
  link: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1",
  clear: "M7 5h11M13 5l-4 14M4 4l16 16",
  heading: "M6 5v14M16 5v14M6 12h10",
  bulletList: "M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01",
  numberedList: "M10 6h10M10 12h10M10 18h10M4 5h1v4M4 9h2M4 14.5a1 1 0 0 1 2 0c0 1-2 1.5-2 3.5h2",
  taskList: "M4 5h5v5H4zM5.5 7.5l1 1 2-2M12 7.5h8M4 14h5v5H4zM12 16.5h8",
  quote: "M6 7h4v4c0 2-1 4-4 5M14 7h4v4c0 2-1 4-4 5",
  chevron: "M8 10l4 4 4-4",
  more: "M6 12h.01M12 12h.01M18 12h.01",
};

const BUTTONS: readonly ButtonSpec[] = [
  { id: "bold", label: "ui.formatbar.bold", icon: "bold", group: "inline" },
  { id: "italic", label: "ui.formatbar.italic", icon: "italic", group: "inline" },
  { id: "strikethrough", label: "ui.formatbar.strikethrough", icon: "strikethrough", group: "inline" },
  { id: "highlight", label: "ui.formatbar.highlight", icon: "highlight", group: "inline" },
  { id: "inlineCode", label: "ui.formatbar.inline_code", icon: "inlineCode", group: "inline" },
  { id: "link", label: "ui.formatbar.link", icon: "link", group: "inline" },
  { id: "clear", label: "ui.formatbar.clear_formatting", icon: "clear", group: "inline" },
  { id: "heading", label: "ui.formatbar.text_style", icon: "heading", group: "block", menu: true },
  { id: "bulletList", label: "ui.editmenu.bullet_list", icon: "bulletList", group: "block" },
  { id: "numberedList", label: "ui.editmenu.numbered_list", icon: "numberedList", group: "block" },
  { id: "taskList", label: "ui.editmenu.task_list", icon: "taskList", group: "block" },
  { id: "quote", label: "ui.editmenu.quote", icon: "quote", group: "block" },
];

const GAP_PX = 8;
const WINDOW_MARGIN_PX = 8;
const SVG_NS = "http://www.w3.org/2000/svg";

function icon(name: string): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "mp-fb-icon");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", "18");
  svg.setAttribute("height", "18");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", ICONS[name]!);
  for (const [key, value] of Object.entries({ fill: "none", stroke: "currentColor", "stroke-width": "2",
    "stroke-linecap": "round", "stroke-linejoin": "round" })) {
    path.setAttribute(key, value);
  }
  svg.append(path);
  return svg;
}

export class FormatBar {
  readonly element: HTMLElement;
  readonly extension: Extension;
  private readonly buttons = new Map<string, HTMLButtonElement>();
  private readonly divider: HTMLElement;
  private readonly more: HTMLButtonElement;
  private readonly level: HTMLElement;
  private view: EditorView | null = null;
  private pointerHeld = false;
  private menuOpen = false;
  /** The selection that Escape dismissed the bar for; it stays hidden until the selection changes. */
  private dismissed: { view: EditorView; from: number; to: number } | null = null;
  private roving = "bold";

  constructor(private readonly host: FormatBarHost) {
    this.element = makeElement("div", {
      class: "mp-pop mp-formatbar",
      role: "toolbar",
      "aria-label": text("ui.formatbar.format"),
      "aria-orientation": "horizontal",
      hidden: true,
      on: {
        keydown: (event: KeyboardEvent) => this.onKey(event),
        focusout: () => setTimeout(() => this.checkFocus(), 0),
        // A press on the bar never moves the focus out of the editor.
        mousedown: (event: MouseEvent) => event.preventDefault(),
      },
    });
    this.level = makeElement("span", { class: "mp-fb-level" });
    this.divider = makeElement("span", { class: "mp-fb-divider", role: "separator" });
    for (const spec of BUTTONS) {
      if (spec.id === "heading") this.element.append(this.divider);
      const button = makeElement(
        "button",
        { class: `mp-fb-button is-${spec.id}`, type: "button", "data-fk": `format:${spec.id}`, tabindex: -1 },
        icon(spec.icon),
        spec.id === "heading" ? [this.level, icon("chevron")] : null,
      );
      if (spec.menu) button.setAttribute("aria-haspopup", "menu");
      button.addEventListener("click", () => this.press(spec.id, button));
      this.buttons.set(spec.id, button);
      this.element.append(button);
    }
    this.more = makeElement(
      "button",
      { class: "mp-fb-button is-more", type: "button", "data-fk": "format:more", "aria-haspopup": "menu", tabindex: -1,
        hidden: true },
      icon("more"),
    );
    this.more.addEventListener("click", () => this.openMore());
    this.element.append(this.more);
    this.renderLabels();
    this.extension = this.makeExtension();
  }

  /** The text of the buttons, again after the interface language changes. */
  renderLabels(): void {
    this.element.setAttribute("aria-label", text("ui.formatbar.format"));
    for (const spec of BUTTONS) {
      const button = this.buttons.get(spec.id)!;
      const name = text(spec.label);
      const keys = spec.id === "heading" ? null : this.host.hint(spec.id);
      const label = keys ? text("ui.formatbar.name_and_keys", { name, keys }) : name;
      button.setAttribute("aria-label", label);
      button.title = label;
    }
    this.more.setAttribute("aria-label", text("ui.formatbar.more"));
    this.more.title = text("ui.formatbar.more");
  }

  private makeExtension(): Extension {
    const bar = this;
    const plugin = ViewPlugin.fromClass(
      class {
        private readonly onScroll = (): void => bar.follow(this.view);
        constructor(private readonly view: EditorView) {
          view.scrollDOM.addEventListener("scroll", this.onScroll, { passive: true });
        }
        update(update: ViewUpdate): void {
          if (update.selectionSet || update.docChanged || update.focusChanged || update.geometryChanged ||
            update.viewportChanged) {
            bar.follow(update.view);
          }
        }
        destroy(): void {
          this.view.scrollDOM.removeEventListener("scroll", this.onScroll);
          if (bar.view === this.view) bar.hide();
        }
      },
    );
    const events = EditorView.domEventHandlers({
      mousedown: (event, view) => {
        if (event.button !== 0) return false;
        bar.pointerHeld = true;
        bar.hide();
        const release = (): void => {
          window.removeEventListener("mouseup", release, true);
          bar.pointerHeld = false;
          // The selection of the press is set by the time the release arrives.
          setTimeout(() => bar.follow(view), 0);
        };
        window.addEventListener("mouseup", release, true);
        return false;
      },
      blur: () => {
        setTimeout(() => bar.checkFocus(), 0);
        return false;
      },
    });
    const keys = keymap.of([{ key: "Alt-F10", run: (view) => bar.focusFrom(view) }]);
    return [plugin, events, keys];
  }

  private shouldShow(view: EditorView): boolean {
    const main = view.state.selection.main;
    if (main.empty || !this.host.enabled() || this.pointerHeld || !this.host.isMarkdown(view)) return false;
    if (this.host.busy() && !this.menuOpen) return false;
    const d = this.dismissed;
    if (d && d.view === view && d.from === main.from && d.to === main.to) return false;
    this.dismissed = null;
    const focused = view.hasFocus || this.element.contains(document.activeElement) || this.menuOpen;
    return focused && view.dom.isConnected;
  }

  /** Shows the bar for the view when it should show, else hides it when it was the view's. */
  follow(view: EditorView): void {
    if (this.shouldShow(view)) this.sync(view);
    else if (this.view === view || this.view === null) this.hide();
  }

  /** Brings the buttons up to date with the view's selection and places the bar above it. */
  sync(view: EditorView): void {
    this.view = view;
    const state = view.state;
    for (const [id, button] of this.buttons) {
      if (isInlineStyle(id)) button.setAttribute("aria-pressed", String(inlineStyleActive(state, id)));
      else if (isBlockType(id)) button.setAttribute("aria-pressed", String(blockTypeActive(state, id)));
    }
    const level = headingLevel(state);
    this.level.textContent = level ? String(level) : "";
    this.buttons.get("heading")!.setAttribute("aria-pressed", String(!!level));
    if (!this.element.isConnected) (document.querySelector(".mp-app") ?? document.body).append(this.element);
    this.element.hidden = false;
    view.requestMeasure({
      key: this,
      read: (v) => {
        const main = v.state.selection.main;
        const start = v.coordsAtPos(main.from, 1) ?? v.coordsAtPos(main.from, -1);
        const end = v.coordsAtPos(main.to, -1) ?? v.coordsAtPos(main.to, 1);
        return { start, end, scrollerTop: v.scrollDOM.getBoundingClientRect().top };
      },
      write: (measured) => {
        if (this.view !== view || this.element.hidden) return;
        this.fitWidth();
        if (!measured.start || !measured.end) {
          this.hide();
          return;
        }
        placeAtSelection(this.element, measured.start, measured.end, { gap: GAP_PX, prefer: "above",
          scrollerTop: measured.scrollerTop });
      },
    });
    this.updateRoving();
  }

  /** Hides buttons from the last one back until the bar fits the window, and offers them under "More". */
  private fitWidth(): void {
    for (const button of this.buttons.values()) button.hidden = false;
    this.more.hidden = true;
    const limit = window.innerWidth - WINDOW_MARGIN_PX;
    const order = [...BUTTONS].reverse();
    for (const spec of order) {
      if (this.element.offsetWidth <= limit) break;
      this.buttons.get(spec.id)!.hidden = true;
      this.more.hidden = false;
    }
    const visible = (group: "inline" | "block"): boolean =>
      BUTTONS.some((spec) => spec.group === group && !this.buttons.get(spec.id)!.hidden);
    this.divider.hidden = !(visible("inline") && visible("block"));
  }

  hide(): void {
    // A key typed with nothing selected hides the bar that is not there: that writes nothing to the page.
    if (!this.element.hidden) this.element.hidden = true;
    this.view = null;
  }

  get isShown(): boolean {
    return !this.element.hidden;
  }

  /** Moves the focus into the bar (Alt+F10); gives whether there was a bar to move into. */
  focus(): boolean {
    if (!this.isShown) return false;
    this.updateRoving();
    this.buttons.get(this.roving)?.focus();
    return true;
  }

  private focusFrom(view: EditorView): boolean {
    if (!this.isShown || this.view !== view) return false;
    return this.focus();
  }

  private visibleButtons(): HTMLButtonElement[] {
    return [...this.element.querySelectorAll<HTMLButtonElement>("button.mp-fb-button")].filter((button) =>
      !button.hidden
    );
  }

  private updateRoving(): void {
    const visible = this.visibleButtons();
    const wanted = visible.find((button) => button.dataset.fk === `format:${this.roving}`) ?? visible[0];
    for (const button of visible) button.tabIndex = button === wanted ? 0 : -1;
    if (wanted) this.roving = wanted.dataset.fk!.slice("format:".length);
  }

  private checkFocus(): void {
    if (!this.view || this.menuOpen) return;
    const active = document.activeElement;
    if (this.view.hasFocus || this.element.contains(active)) return;
    this.hide();
  }

  private press(id: string, button: HTMLButtonElement): void {
    const view = this.view;
    if (!view) return;
    if (id === "heading") {
      this.openMenu(button, this.headingItems(view));
      return;
    }
    this.host.run(view, id);
    if (this.view === view) this.follow(view);
  }

  private headingItems(view: EditorView): MenuItem[] {
    const level = headingLevel(view.state);
    const item = (action: string, label: string, n: number): MenuItem => ({
      label,
      radio: true,
      checked: level === n,
      hint: this.host.hint(action),
      action: () => this.host.run(view, action),
    });
    return [
      item("normalText", text("ui.editmenu.normal_text"), 0),
      ...[1, 2, 3, 4, 5, 6].map((n) => item(`heading${n}`, text(`ui.editmenu.heading_${n}`), n)),
    ];
  }

  private openMore(): void {
    const view = this.view;
    if (!view) return;
    const items: MenuItem[] = [];
    for (const spec of BUTTONS) {
      const button = this.buttons.get(spec.id)!;
      if (!button.hidden) continue;
      if (spec.id === "heading") {
        items.push({ label: text(spec.label), submenu: this.headingItems(view) });
        continue;
      }
      const pressed = button.getAttribute("aria-pressed");
      items.push({
        label: text(spec.label),
        hint: this.host.hint(spec.id),
        ...(pressed === null ? {} : { checked: pressed === "true" }),
        action: () => this.host.run(view, spec.id),
      });
    }
    this.openMenu(this.more, items);
  }

  private openMenu(button: HTMLButtonElement, items: MenuItem[]): void {
    const view = this.view;
    if (!view) return;
    const box = button.getBoundingClientRect();
    const fromKeyboard = this.element.contains(document.activeElement);
    this.menuOpen = true;
    new PopupMenu(items, box.left, box.bottom + 2, {
      label: button.getAttribute("aria-label") ?? "",
      returnFocus: fromKeyboard ? button : view.contentDOM,
      onClose: () => {
        this.menuOpen = false;
        setTimeout(() => this.follow(view), 0);
      },
    });
  }

  private onKey(event: KeyboardEvent): void {
    const visible = this.visibleButtons();
    const at = visible.indexOf(document.activeElement as HTMLButtonElement);
    const go = (index: number): void => {
      const button = visible[(index + visible.length) % visible.length];
      if (!button) return;
      this.roving = button.dataset.fk!.slice("format:".length);
      this.updateRoving();
      button.focus();
    };
    switch (event.key) {
      case "ArrowRight":
        go(at + 1);
        break;
      case "ArrowLeft":
        go(at - 1);
        break;
      case "Home":
        go(0);
        break;
      case "End":
        go(visible.length - 1);
        break;
      case "ArrowDown": {
        const button = visible[at];
        if (!button?.hasAttribute("aria-haspopup")) return;
        button.click();
        break;
      }
      case "Escape": {
        const view = this.view;
        if (view) {
          const main = view.state.selection.main;
          this.dismissed = { view, from: main.from, to: main.to };
        }
        this.hide();
        view?.focus();
        break;
      }
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  }
}
