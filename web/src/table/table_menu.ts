/**
 * The table's context menu: a small popup of commands that closes on a choice, Escape or a press outside,
 * and is worked with the arrow keys and Enter as well as the mouse.
 */
export type TableMenuItem =
  | "separator"
  | { label: string; run: () => void; disabled?: boolean; checked?: boolean; radio?: boolean };

let open: { close: (chosen: boolean) => void } | null = null;

export function closeTableMenu(): void {
  open?.close(false);
}

export function showTableMenu(label: string, items: TableMenuItem[], x: number, y: number, after: () => void): void {
  closeTableMenu();
  const menu = document.createElement("div");
  menu.className = "mp-popup-menu mp-table-menu";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", label);
  menu.tabIndex = -1;
  const buttons: HTMLElement[] = [];
  for (const item of items) {
    if (item === "separator") {
      const line = document.createElement("div");
      line.className = "mp-popup-separator";
      line.setAttribute("role", "separator");
      menu.append(line);
      continue;
    }
    const entry = document.createElement("div");
    entry.className = "mp-popup-item";
    entry.setAttribute("role", item.radio ? "menuitemradio" : "menuitem");
    if (item.radio) entry.setAttribute("aria-checked", String(item.checked === true));
    entry.textContent = item.label;
    if (item.disabled) entry.setAttribute("aria-disabled", "true");
    else {
      entry.addEventListener("mousedown", (event) => event.preventDefault());
      entry.addEventListener("click", () => choose(item.run));
      buttons.push(entry);
    }
    menu.append(entry);
  }
  let focused = -1;
  const focusItem = (index: number) => {
    if (buttons.length === 0) return;
    focused = (index + buttons.length) % buttons.length;
    buttons.forEach((b, i) => b.classList.toggle("is-focused", i === focused));
  };
  const close = (chosen: boolean) => {
    if (open?.close !== close) return;
    open = null;
    menu.remove();
    document.removeEventListener("mousedown", outside, true);
    if (!chosen) after();
  };
  const choose = (run: () => void) => {
    close(true);
    run();
    after();
  };
  const outside = (event: MouseEvent) => {
    if (!menu.contains(event.target as Node)) close(false);
  };
  menu.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown") focusItem(focused + 1);
    else if (event.key === "ArrowUp") focusItem(focused < 0 ? buttons.length - 1 : focused - 1);
    else if (event.key === "Enter" && focused >= 0) buttons[focused]!.click();
    else if (event.key === "Escape") close(false);
    else return;
    event.preventDefault();
    event.stopPropagation();
  });
  buttons.forEach((b, i) => b.addEventListener("mousemove", () => focusItem(i)));
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(0, Math.min(x, window.innerWidth - box.width))}px`;
  menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - box.height))}px`;
  open = { close };
  document.addEventListener("mousedown", outside, true);
  menu.focus();
}
