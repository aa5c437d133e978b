/**
 * Starts the frame after a key or a press of the pointer at once.
 *
 * The web engine begins a frame as soon as a page's content changes, but a frame that only
 * requestAnimationFrame asks for waits for the display's next tick: up to a whole refresh interval, and
 * longer after a pause. The editor makes the visible effect of many keys in that frame (Page Down scrolls
 * in the editor's measuring step, the arrows and a click move the drawn cursor there), so they waited for
 * the tick before any of that work began. Marking one invisible pixel changed at every key and press makes
 * the engine start the frame at once. A key that types into an editor's text starts it anyway, by the change
 * of the text: marking the pixel as well only gave that frame more to draw.
 */
export function startFramesAtKeys(doc: Document): void {
  const win = doc.defaultView;
  if (!win) return;
  const pixel = doc.createElement("div");
  pixel.className = "mp-key-frame";
  pixel.setAttribute("aria-hidden", "true");
  pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0";
  doc.body.append(pixel);
  let odd = false;
  const mark = (event: Event): void => {
    if (event instanceof KeyboardEvent && typesIntoEditor(event, doc)) return;
    odd = !odd;
    // Both values draw nothing: the pixel has no content; only the change counts.
    pixel.style.opacity = odd ? "0.01" : "0";
  };
  win.addEventListener("keydown", mark, true);
  win.addEventListener("pointerdown", mark, true);
}

/** Whether the key types a character into, or deletes one from, the text of the editor that has the focus. */
function typesIntoEditor(event: KeyboardEvent, doc: Document): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return false;
  if (event.key.length !== 1 && event.key !== "Backspace" && event.key !== "Delete") return false;
  return doc.activeElement?.classList.contains("cm-content") === true;
}
