/**
 * The page's small DOM kit: one element builder and the list of what the keyboard can reach. Every page
 * part builds its elements with these, so attributes, listeners and focus rules behave alike everywhere.
 */

export type Child = Node | string | number | null | false | undefined | Child[];
export type Listeners = { [name: string]: (event: never) => void };
export type AttributeValue = string | number | boolean | null | undefined | Listeners;
export type Attributes = { on?: Listeners; [name: string]: AttributeValue };

const PROPERTY_ATTRIBUTES = new Set(["value", "checked"]);

function appendChildren(element: Element, children: Child[]): void {
  for (const child of children) {
    if (child === null || child === false || child === undefined) continue;
    if (Array.isArray(child)) appendChildren(element, child);
    else element.append(child instanceof Node ? child : String(child));
  }
}

/**
 * Creates an element. "on" maps event names to listeners, "class" sets the class name when not empty,
 * "value" and "checked" set the properties of elements that have them, true sets an empty attribute;
 * false, null and missing values are left out, anything else is set as text.
 */
export function makeElement<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Attributes | null = null,
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (name === "on") {
      for (const [event, listener] of Object.entries(value as Listeners)) {
        element.addEventListener(event, listener as unknown as EventListener);
      }
      continue;
    }
    if (value === false || value === null || value === undefined) continue;
    if (name === "class") {
      if (value !== "") element.className = String(value);
    } else if (PROPERTY_ATTRIBUTES.has(name) && name in element) {
      (element as unknown as Record<string, unknown>)[name] = value;
    } else {
      element.setAttribute(name, value === true ? "" : String(value));
    }
  }
  appendChildren(element, children);
  return element;
}

/** An SVG icon from one path, drawn in the current colour. */
export function makeIcon(path: string, size = 16, viewBox = "0 0 16 16"): SVGSVGElement {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("viewBox", viewBox);
  svg.setAttribute("aria-hidden", "true");
  const shape = document.createElementNS(ns, "path");
  shape.setAttribute("d", path);
  shape.setAttribute("fill", "none");
  shape.setAttribute("stroke", "currentColor");
  shape.setAttribute("stroke-width", "1.3");
  shape.setAttribute("stroke-linecap", "round");
  shape.setAttribute("stroke-linejoin", "round");
  svg.append(shape);
  return svg;
}

const FOCUSABLE = "button, summary, [href], input, select, textarea, [tabindex]";

function insideClosedDetails(element: HTMLElement): boolean {
  for (let details = element.closest("details"); details; details = details.parentElement?.closest("details") ?? null) {
    if (details.open) continue;
    const ownSummary = element.tagName === "SUMMARY" && element.parentElement === details;
    if (!ownSummary) return true;
  }
  return false;
}

/** The elements inside root that the keyboard can reach, in document order. */
export function focusableElements(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) =>
      element.getAttribute("tabindex") !== "-1" &&
      !(element as HTMLButtonElement).disabled &&
      element.getAttribute("aria-hidden") !== "true" &&
      element.offsetParent !== null &&
      !insideClosedDetails(element),
  );
}
