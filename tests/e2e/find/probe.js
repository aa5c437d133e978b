// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-find. Whenever what the test
// looks at changes it tells the test through a page command of that name, which the probe hook writes on
// standard error (the command itself is refused):
// TEST-COMMAND find-state {"panel":bool,"replace":bool,"count":text,"focus":where,"keynav":bool,"menuAt":[x,y]|null,"caret":[x,y]|null,"flash":n,"flashShownMs":n|null,"history":title|null,
//                          "cell":[row,col]|null,"cellSelected":n|null,"cellText":text|null,"menu":[labels]|null,
//                          "findItem":[x,y]|null,"findItemDisabled":bool|null,"selection":[x,y]|null}
// (points are the middles of the edit menu's "Find selection" and of the text selection, in page pixels).
(() => {
  let last = "";
  const middleOf = (element) => {
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
  };
  // The left end of an element's bottom edge for the caret, its top-left corner for a menu.
  const cornerOf = (element) => {
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return element.classList.contains("cm-cursor") ? [Math.round(box.left), Math.round(box.bottom)]
      : [Math.round(box.left), Math.round(box.top)];
  };
  // How long the last change flash showed, in the page's own time: a mutation observer sees it come and go
  // at once, where the sampled state below can come late on a busy machine. None while one shows.
  let flashSince = null;
  let flashShownMs = null;
  new MutationObserver(() => {
    const on = document.querySelector(".mp-view.is-active :is(.cm-flash, .cm-flash-line)") !== null;
    if (on && flashSince === null) [flashSince, flashShownMs] = [performance.now(), null];
    else if (!on && flashSince !== null)
      [flashSince, flashShownMs] = [null, Math.round(performance.now() - flashSince)];
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true,
    attributeFilter: ["class"] });
  const state = () => {
    const view = document.querySelector(".mp-view.is-active");
    if (!view) return null;
    const panel = view.querySelector(".mp-find");
    const active = document.activeElement;
    let focus = "other";
    if (active && active.classList.contains("mp-find-field")) focus = active.getAttribute("aria-label");
    else if (active && active.closest(".mp-find"))
      focus = `button:${active.getAttribute("aria-label") ?? active.textContent}`;
    else if (active && active.closest(".cm-table")) focus = "cell";
    else if (active && active.classList.contains("cm-content")) focus = "editor";
    const editing = view.querySelector(".cm-table .is-editing");
    const selection = window.getSelection();
    const history = document.querySelector(".mp-history-dialog .mp-history-title");
    const menu = document.querySelector(".mp-popup-menu");
    return JSON.stringify({
      panel: !!panel,
      replace: !!panel && panel.classList.contains("is-replace"),
      count: panel ? panel.querySelector(".mp-find-count").textContent : "",
      focus,
      keynav: document.documentElement.classList.contains("mp-keynav"),
      menuAt: menu ? cornerOf(menu) : null,
      caret: cornerOf(view.querySelector(".cm-cursor-primary")),
      flash: view.querySelectorAll(".cm-flash, .cm-flash-line").length,
      flashShownMs,
      history: history ? history.textContent : null,
      cell: editing ? [Number(editing.dataset.row), Number(editing.dataset.col)] : null,
      cellSelected: editing ? editing.querySelectorAll(".mp-selectionLayer .cm-selectionBackground").length : null,
      cellText: editing ? editing.textContent : null,
      menu: menu ? [...menu.querySelectorAll("[role=menuitem]")].map((item) => item.textContent) : null,
      findItem: menu
        ? middleOf(
          [...menu.querySelectorAll("[role=menuitem]")].find((item) => item.textContent.startsWith("Find selection")),
        ) : null,
      findItemDisabled: menu
        ? !![...menu.querySelectorAll("[role=menuitem]")].find((item) =>
          item.textContent.startsWith("Find selection") &&
          (item.disabled || item.getAttribute("aria-disabled") === "true")
        ) : null,
      selection: middleOf(view.querySelector(".cm-editor > .cm-scroller .mp-selectionLayer .cm-selectionBackground")),
    });
  };
  setInterval(() => {
    const now = state();
    if (!now || now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`find-state ${now}`, {}).catch(() => {});
  }, 50);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
