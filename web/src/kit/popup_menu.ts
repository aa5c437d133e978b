/**
 * The page's one popup menu, used for every context menu: placed inside the window, driven by the keyboard
 * while open, closed by a press outside, a scroll of its scroller, or the window losing focus. Presses on
 * items are prevented so that the editor keeps its selection.
 */
import { makeElement, makeIcon } from "./dom_kit";
import { text } from "../state/language";

export type MenuItem =
  | "separator"
  | { header: string }
  | { label: string; submenu: MenuItem[]; disabled?: boolean }
  | {
    label: string;
    action: () => void;
    checked?: boolean;
    radio?: boolean;
    strong?: boolean;
    hint?: string | null;
    disabled?: boolean;
  };

export interface MenuOptions {
  label?: string;
  returnFocus?: HTMLElement | null;
  scroller?: HTMLElement | null;
  onClose?: (focusReturned: boolean) => void;
}

const EDGE = 4;
/** The menu's padding and border, where a click counts for the item beside it. */
const MENU_EDGE_PX = 5;
/** Keys that only change what the next key means. */
const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock"]);
const SUBMENU_GAP = 2;
const SCROLL_CLOSE_PX = 40;
const CHECK_PATH = "m3 8.5 3 3 7-7";
const TAKEN = new WeakSet<Event>();

/** Marks a pointer or context-menu event as taken by a menu, so that no other menu opens for it. */
export function takeMenuEvent(event: Event): void {
  TAKEN.add(event);
  event.preventDefault();
}

export function menuEventTaken(event: Event): boolean {
  return TAKEN.has(event);
}

export interface Placement {
  left: number;
  top: number;
}

/**
 * Where a menu of that size goes for a point: inside the window by 4 px, below the point, flipped above it
 * near the bottom. A menu too tall for either side keeps to the side with more room, as close to the point
 * as the window lets it, rather than jumping to the window's top over the point.
 */
export function placeMenu(x: number, y: number, width: number, height: number, winWidth: number,
  winHeight: number): Placement {
  const left = Math.max(EDGE, Math.min(x, winWidth - width - EDGE));
  const fitsBelow = y + height <= winHeight - EDGE;
  const fitsAbove = y - height >= EDGE;
  let top = y;
  if (!fitsBelow) top = fitsAbove || y > winHeight - y ? y - height : winHeight - height - EDGE;
  top = Math.max(EDGE, Math.min(top, winHeight - height - EDGE));
  return { left, top };
}

/** A submenu beside its opener: right of it when it fits, else left of the main menu, never left of 4 px. */
export function placeSubmenu(
  opener: { right: number; top: number },
  menuLeft: number,
  width: number,
  height: number,
  winWidth: number,
  winHeight: number,
): Placement {
  const right = opener.right + SUBMENU_GAP;
  const left = right + width <= winWidth - EDGE ? right : Math.max(EDGE, menuLeft - width - SUBMENU_GAP);
  const top = Math.max(EDGE, Math.min(opener.top - EDGE, winHeight - height - EDGE));
  return { left, top };
}

let open: PopupMenu | null = null;

/** Menus live in the page's root, which carries the theme. */
function menuParent(): HTMLElement {
  return document.querySelector<HTMLElement>(".mp-app") ?? document.body;
}

export function closePopup(returnFocus = false): void {
  open?.close(returnFocus);
}

export function popupContains(element: Node | null): boolean {
  return open !== null && element !== null && open.contains(element);
}

export function popupOpen(): boolean {
  return open !== null;
}

function itemButtons(menu: HTMLElement): HTMLButtonElement[] {
  return [...menu.querySelectorAll<HTMLButtonElement>(":scope > button.mp-menu-item")].filter((b) => !b.disabled);
}

/** The enabled item beside a point on the menu's edge (its padding or border): at the same height, else the nearest. */
function itemAtEdge(menu: HTMLElement, y: number): HTMLButtonElement | null {
  let best: HTMLButtonElement | null = null;
  let distance = Infinity;
  for (const button of itemButtons(menu)) {
    const box = button.getBoundingClientRect();
    const away = y < box.top ? box.top - y : y > box.bottom ? y - box.bottom : 0;
    if (away < distance) [best, distance] = [button, away];
  }
  // Only the edge: a click between two items (a separator, a heading) runs neither.
  const edge = menu.getBoundingClientRect();
  const onEdge = y - edge.top <= MENU_EDGE_PX || edge.bottom - y <= MENU_EDGE_PX || distance === 0;
  return onEdge ? best : null;
}

function buildList(items: MenuItem[], label: string,
  onItem: (item: MenuItem, button: HTMLButtonElement) => void): HTMLElement {
  const menu = makeElement("div", { class: "mp-menu", role: "menu", "aria-label": label });
  for (const item of items) {
    if (item === "separator") {
      menu.append(makeElement("div", { class: "mp-menu-sep", role: "separator" }));
    } else if ("header" in item) {
      menu.append(makeElement("div", { class: "mp-menu-header", role: "presentation" }, item.header));
    } else if ("submenu" in item) {
      const button = makeElement(
        "button",
        {
          class: "mp-menu-item has-submenu",
          type: "button",
          role: "menuitem",
          "aria-haspopup": "menu",
          "data-submenu": item.label,
          disabled: item.disabled === true,
          tabindex: -1,
        },
        makeElement("span", { class: "mp-menu-check" }),
        makeElement("span", { class: "mp-menu-label" }, item.label),
        makeElement("span", { class: "mp-menu-arrow", "aria-hidden": "true" }, "›"),
      );
      button.addEventListener("click", () => onItem(item, button));
      menu.append(button);
    } else {
      const role = item.checked === undefined ? "menuitem" : item.radio ? "menuitemradio" : "menuitemcheckbox";
      const button = makeElement(
        "button",
        {
          class: item.strong ? "mp-menu-item is-strong" : "mp-menu-item",
          type: "button",
          role,
          "aria-checked": item.checked === undefined ? null : String(item.checked === true),
          disabled: item.disabled === true,
          tabindex: -1,
        },
        makeElement("span", { class: "mp-menu-check" }, item.checked ? makeIcon(CHECK_PATH) : null),
        makeElement("span", { class: "mp-menu-label" }, item.label),
        item.hint ? makeElement("span", { class: "mp-menu-hint" }, item.hint) : null,
      );
      button.addEventListener("click", () => onItem(item, button));
      menu.append(button);
    }
  }
  // Presses on the menu never move the focus out of the editor.
  menu.addEventListener("mousedown", (event) => event.preventDefault());
  // The menu opens with its corner under the pointer and its first item focused, so that item looks as if it
  // were under the pointer: a click on the menu's own edge runs the item next to it, as a click on the item.
  menu.addEventListener("click", (event) => {
    if (event.target !== menu) return;
    itemAtEdge(menu, event.clientY)?.click();
  });
  return menu;
}

export class PopupMenu {
  private readonly element: HTMLElement;
  private submenu: { element: HTMLElement; opener: HTMLButtonElement } | null = null;
  private readonly options: MenuOptions;
  private readonly scrollStart: number;
  private closed = false;
  private readonly cleanups: (() => void)[] = [];

  constructor(items: MenuItem[], x: number, y: number, options: MenuOptions | HTMLElement | null = {}) {
    closePopup();
    this.options = options === null || options instanceof HTMLElement ? { returnFocus: options } : options;
    this.element = buildList(items, this.options.label ?? text("ui.menu.label"),
      (item, button) => this.choose(item, button));
    this.element.classList.add("mp-popup-menu");
    this.element.addEventListener("mouseover", (event) => {
      const button = (event.target as HTMLElement).closest?.("button.mp-menu-item") as HTMLButtonElement | null;
      if (!button || button.parentElement !== this.element) return;
      const item = items[[...this.element.children].indexOf(button)];
      if (button.classList.contains("has-submenu") && item && typeof item === "object" && "submenu" in item) {
        if (this.submenu?.opener !== button && !button.disabled) this.openSubmenu(item, button, false);
      } else {
        this.closeSubmenu(false);
      }
    });
    menuParent().append(this.element);
    const placed = placeMenu(x, y, this.element.offsetWidth, this.element.offsetHeight, innerWidth, innerHeight);
    this.element.style.left = `${placed.left}px`;
    this.element.style.top = `${placed.top}px`;
    this.scrollStart = this.options.scroller?.scrollTop ?? 0;
    open = this;
    this.listen();
    itemButtons(this.element)[0]?.focus();
  }

  contains(node: Node): boolean {
    return this.element.contains(node) || (this.submenu?.element.contains(node) ?? false);
  }

  private listen(): void {
    const on = <K extends keyof WindowEventMap>(target: EventTarget, name: K,
      handler: (event: WindowEventMap[K]) => void, capture = true): void => {
      target.addEventListener(name, handler as EventListener, capture);
      this.cleanups.push(() => target.removeEventListener(name, handler as EventListener, capture));
    };
    on(window, "keydown", (event) => this.onKey(event));
    on(window, "pointerdown", (event) => {
      if (!this.contains(event.target as Node)) this.close(false, true);
    });
    on(window, "blur", () => this.close(false, true), false);
    const scroller = this.options.scroller;
    if (scroller) {
      on(scroller, "scroll", () => {
        if (Math.abs(scroller.scrollTop - this.scrollStart) >= SCROLL_CLOSE_PX) this.close(false, true);
      });
    }
  }

  private choose(item: MenuItem, button: HTMLButtonElement): void {
    if (typeof item !== "object" || "header" in item) return;
    if ("submenu" in item) {
      this.openSubmenu(item, button, true);
      return;
    }
    this.close(true);
    item.action();
  }

  private openSubmenu(item: { label: string; submenu: MenuItem[] }, opener: HTMLButtonElement, focus: boolean): void {
    this.closeSubmenu(false);
    const element = buildList(item.submenu, item.label, (sub, button) => this.choose(sub, button));
    element.classList.add("mp-popup-menu", "mp-submenu");
    menuParent().append(element);
    const box = opener.getBoundingClientRect();
    const menuLeft = this.element.getBoundingClientRect().left;
    const placed = placeSubmenu(box, menuLeft, element.offsetWidth, element.offsetHeight, innerWidth, innerHeight);
    element.style.left = `${placed.left}px`;
    element.style.top = `${placed.top}px`;
    opener.setAttribute("aria-expanded", "true");
    this.submenu = { element, opener };
    if (focus) itemButtons(element)[0]?.focus();
  }

  private closeSubmenu(focusOpener: boolean): void {
    if (!this.submenu) return;
    const { element, opener } = this.submenu;
    element.remove();
    opener.removeAttribute("aria-expanded");
    this.submenu = null;
    if (focusOpener) opener.focus();
  }

  private onKey(event: KeyboardEvent): void {
    const inSub = this.submenu !== null && this.submenu.element.contains(document.activeElement);
    const list = inSub ? this.submenu!.element : this.element;
    const buttons = itemButtons(list);
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const move = (index: number): void => buttons[(index + buttons.length) % buttons.length]?.focus();
    let handled = true;
    switch (event.key) {
      case "Escape":
        if (inSub) this.closeSubmenu(true);
        else this.close(true);
        break;
      case "ArrowLeft":
        if (inSub) this.closeSubmenu(true);
        break;
      case "ArrowRight": {
        const button = buttons[at];
        if (button?.classList.contains("has-submenu")) button.click();
        break;
      }
      case "ArrowDown":
        move(at < 0 ? 0 : at + 1);
        break;
      case "ArrowUp":
        move(at < 0 ? -1 : at - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(-1);
        break;
      case "Tab":
        this.close(true);
        break;
      case "Enter":
      case " ":
        if (at >= 0) buttons[at]!.click();
        break;
      default:
        // Every other key is the menu's too while it is open: Ctrl+A would select the whole window's text, a
        // chord would act on what lies under the menu.
        handled = !MODIFIER_KEYS.has(event.key);
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  }

  /**
   * Removes the menu. The focus goes back when asked to (a key or a click closed it) or when it was inside
   * the menu, except after a press outside or the window losing focus: the user's focus goes elsewhere.
   */
  close(returnFocus = false, outside = false): void {
    if (this.closed) return;
    this.closed = true;
    const focusInside = this.contains(document.activeElement as Node);
    for (const cleanup of this.cleanups) cleanup();
    this.closeSubmenu(false);
    this.element.remove();
    if (open === this) open = null;
    const focusReturned = !outside && (returnFocus || focusInside) && !!this.options.returnFocus;
    // Giving the focus back must not move the page: the engine would scroll a whole document's text to its top.
    if (focusReturned) this.options.returnFocus!.focus({ preventScroll: true });
    this.options.onClose?.(focusReturned);
  }
}
