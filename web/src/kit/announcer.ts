/** The page's one live region: screen readers speak what it is given. */

const SPEAK_DELAY_MS = 50;

let element: HTMLElement | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

function region(): HTMLElement {
  if (element && element.isConnected) return element;
  element = document.createElement("div");
  element.className = "mp-announce";
  element.setAttribute("role", "status");
  element.setAttribute("aria-live", "polite");
  element.setAttribute("aria-atomic", "true");
  document.body.appendChild(element);
  return element;
}

/** Empties the region at once and fills it a moment later, so the same text twice is still spoken. */
export function announce(text: string): void {
  const target = region();
  target.textContent = "";
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    target.textContent = text;
  }, SPEAK_DELAY_MS);
}
