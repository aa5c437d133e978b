/**
 * The page's modules, started by the entry document's last classic script rather than by module script
 * elements of its own: the engine runs such modules the moment the document has been read, in the same task,
 * so the frame the first screen's copy was painted into would have waited for the whole start of the chrome
 * (some 100 ms). After a painted copy they start once that frame has been drawn; without one, at once.
 */

/** The attribute of the first screen's script element that names the modules, in the order they run. */
export const MODULES_ATTRIBUTE = "data-modules";
/**
 * The longest the modules wait for the copy's frame: the engine draws no frame for a window that is not
 * shown, and the editor must start there too.
 */
export const FRAME_WAIT_MS = 250;

/** The attribute that names the chunks the modules import, fetched beside them. */
export const PRELOADS_ATTRIBUTE = "data-preloads";

/** The addresses the entry document names in an attribute of the script element, in order. */
export function listedSources(script: Element | null, attribute: string): string[] {
  return (script?.getAttribute(attribute) ?? "").split(/\s+/).filter((source) => source !== "");
}

/**
 * Asks for the chunks the modules import, all at once (a module names its imports only once it has been
 * read), then adds the modules as module scripts that run in the order given, each once it has loaded.
 */
export function addModules(doc: Document, preloads: readonly string[], sources: readonly string[]): void {
  for (const source of preloads) {
    const link = doc.createElement("link");
    link.rel = "modulepreload";
    link.crossOrigin = "anonymous";
    link.href = source;
    doc.head.appendChild(link);
  }
  for (const source of sources) {
    const script = doc.createElement("script");
    script.type = "module";
    // As the entry document's preloads ask for them, so that the preloaded module is the one that runs.
    script.crossOrigin = "anonymous";
    script.async = false;
    script.src = source;
    doc.head.appendChild(script);
  }
}

/**
 * Calls `start` once the frame after this task has been drawn: the animation frame callback comes before
 * that frame is drawn, the next one after it. Calls it after FRAME_WAIT_MS at the latest, and at once when
 * the page is not shown.
 */
export function afterNextFrame(win: Window, start: () => void): void {
  let started = false;
  const once = (): void => {
    if (started) return;
    started = true;
    start();
  };
  if (win.document.visibilityState === "hidden") return once();
  win.setTimeout(once, FRAME_WAIT_MS);
  win.requestAnimationFrame(() => win.requestAnimationFrame(once));
}

/**
 * The entry document's link to the page's whole style sheet, which loads for a media no screen has, and its
 * sheet of the first screen's rules (web/build.mjs): the copy's frame is styled with those alone.
 */
export const PAGE_SHEET_ID = "mp-page-style";
export const FIRST_SHEET_ID = "mp-first-style";
/** The longest the modules wait for the whole sheet: one that never comes must not keep the editor from starting. */
export const SHEET_WAIT_MS = 3000;

/**
 * Makes the page's whole sheet apply, and calls `then` once it has loaded (or failed to, or after
 * SHEET_WAIT_MS), so that nothing of the page draws before its styles. Without a painted first screen the
 * first screen's sheet goes then: every rule of it is in the whole sheet.
 */
export function applyPageSheet(win: Window, painted: boolean, then: () => void): void {
  const doc = win.document;
  const link = doc.getElementById(PAGE_SHEET_ID);
  let done = false;
  const once = (): void => {
    if (done) return;
    done = true;
    if (!painted) doc.getElementById(FIRST_SHEET_ID)?.remove();
    then();
  };
  if (!(link instanceof HTMLLinkElement)) return once();
  link.removeAttribute("media");
  if (link.sheet) return once();
  link.addEventListener("load", once, { once: true });
  link.addEventListener("error", once, { once: true });
  win.setTimeout(once, SHEET_WAIT_MS);
}

/**
 * Starts the page's modules: after the frame of a painted first screen, else at once; the chunks are asked
 * for at that point, the modules added once the page's whole sheet applies.
 */
export function startPageModules(win: Window, script: Element | null, painted: boolean): void {
  const start = (): void => {
    addModules(win.document, listedSources(script, PRELOADS_ATTRIBUTE), []);
    applyPageSheet(win, painted, () => addModules(win.document, [], listedSources(script, MODULES_ATTRIBUTE)));
  };
  if (painted) afterNextFrame(win, start);
  else start();
}
