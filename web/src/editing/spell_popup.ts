/**
 * A small popup menu for the spell menu until the page has its shared popup menu: placed inside the
 * window, driven by the arrow keys, Enter and Escape, closed by a press outside, the window losing focus or
 * its scroller moving 40 pixels. Presses on it never take the focus from the editor.
 */
import { close_popup, menu_event_taken, take_menu_event } from "../chrome/popup_menu";
import type { SpellMenuItem, SpellMenuOptions, SpellMenus } from "./spell_marks";
import "./spell_popup.css";

const EDGE = 4;
const SCROLL_CLOSE_PX = 40;

let current: SpellPopup | null = null;

function buildList(items: SpellMenuItem[], label: string, choose: (item: SpellMenuItem, button: HTMLButtonElement) => void): HTMLElement {
  const list = document.createElement("div");
  // "mp-popup-menu" as the page's other menus, so that editors losing the focus to it know it is a menu.
  list.className = "mp-spell-menu mp-popup-menu";
  list.setAttribute("role", "menu");
  list.setAttribute("aria-label", label);
  for (const item of items) {
    if (item === "separator") {
      const line = document.createElement("div");
      line.className = "mp-spell-menu-sep";
      line.setAttribute("role", "separator");
      list.append(line);
      continue;
    }
    const button = document.createElement("button");
    button.type = "button";
    button.tabIndex = -1;
    button.className = "mp-spell-menu-item";
    button.setAttribute("role", "menuitem");
    button.textContent = item.label;
    button.disabled = item.disabled === true;
    if ("submenu" in item) {
      button.classList.add("has-submenu");
      button.setAttribute("aria-haspopup", "menu");
    } else if (item.strong) {
      button.classList.add("is-strong");
    }
    button.addEventListener("click", () => choose(item, button));
    list.append(button);
  }
  list.addEventListener("mousedown", (event) => event.preventDefault());
  return list;
}

function place(element: HTMLElement, x: number, y: number): void {
  const width = element.offsetWidth;
  const height = element.offsetHeight;
  const left = Math.max(EDGE, Math.min(x, innerWidth - width - EDGE));
  const top = Math.max(EDGE, Math.min(y + height > innerHeight - EDGE ? y - height : y, innerHeight - height - EDGE));
  element.style.left = `${left}px`;
  element.style.top = `${top}px`;
}

function buttons(list: HTMLElement): HTMLButtonElement[] {
  return [...list.querySelectorAll<HTMLButtonElement>("button")].filter((b) => !b.disabled);
}

class SpellPopup {
  private readonly lists: HTMLElement[] = [];
  private readonly cleanups: (() => void)[] = [];
  private readonly scrollStart: number;

  constructor(items: SpellMenuItem[], x: number, y: number, private readonly options: SpellMenuOptions) {
    current?.close(false);
    current = this;
    this.open(items, x, y);
    this.scrollStart = options.scroller.scrollTop;
    const on = (target: EventTarget, name: string, handler: (event: Event) => void, capture = true): void => {
      target.addEventListener(name, handler, capture);
      this.cleanups.push(() => target.removeEventListener(name, handler, capture));
    };
    on(window, "keydown", (event) => this.onKey(event as KeyboardEvent));
    on(window, "pointerdown", (event) => {
      if (!this.lists.some((list) => list.contains(event.target as Node))) this.close(false);
    });
    on(window, "blur", () => this.close(false), false);
    on(options.scroller, "scroll", () => {
      if (Math.abs(options.scroller.scrollTop - this.scrollStart) >= SCROLL_CLOSE_PX) this.close(false);
    });
  }

  private open(items: SpellMenuItem[], x: number, y: number): void {
    const list = buildList(items, this.options.label, (item, button) => this.choose(item, button, list));
    // Menus live in the page's root, which carries the theme.
    (document.querySelector<HTMLElement>(".mp-app") ?? document.body).append(list);
    place(list, x, y);
    this.lists.push(list);
    buttons(list)[0]?.focus();
  }

  private choose(item: SpellMenuItem, button: HTMLButtonElement, list: HTMLElement): void {
    if (item === "separator") return;
    if ("submenu" in item) {
      // One submenu at a time, beside its opener.
      while (this.lists.length > 1 && this.lists[this.lists.length - 1] !== list) this.lists.pop()!.remove();
      const box = button.getBoundingClientRect();
      this.open(item.submenu, box.right + 2, box.top - EDGE);
      return;
    }
    this.close(true);
    item.action();
  }

  private onKey(event: KeyboardEvent): void {
    const list = this.lists[this.lists.length - 1];
    if (!list) return;
    const all = buttons(list);
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    let handled = true;
    if (event.key === "Escape") {
      if (this.lists.length > 1) this.lists.pop()!.remove();
      else this.close(true);
    } else if (event.key === "ArrowDown") {
      all[(at + 1) % all.length]?.focus();
    } else if (event.key === "ArrowUp") {
      all[(at - 1 + all.length) % all.length]?.focus();
    } else if (event.key === "ArrowRight" && all[at]?.classList.contains("has-submenu")) {
      all[at]!.click();
    } else if (event.key === "ArrowLeft" && this.lists.length > 1) {
      this.lists.pop()!.remove();
    } else if (event.key === "Enter" || event.key === " ") {
      all[at]?.click();
    } else {
      handled = false;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  }

  close(focusReturned: boolean): void {
    if (current !== this) return;
    current = null;
    for (const cleanup of this.cleanups) cleanup();
    for (const list of this.lists) list.remove();
    this.options.onClose(focusReturned);
  }
}

// The events it takes are marked as the page's other menus mark theirs, so the edit menu stays closed for
// a right-click on a marked word.
export const spellPopupMenus: SpellMenus = {
  open: (items, x, y, options) => {
    close_popup();
    void new SpellPopup(items, x, y, options);
  },
  closeAll: () => current?.close(false),
  taken: menu_event_taken,
  take: take_menu_event,
};
