// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-find. Whenever what the test
// looks at changes it tells the test through a page command of that name, which the probe hook writes on
// standard error (the command itself is refused):
// TEST-COMMAND find-state {"panel":bool,"replace":bool,"count":text,"focus":where,"flash":n,"history":title|null,
//                          "cell":[row,col]|null,"cellSelected":text|null,"menu":[labels]|null}
(() => {
  let last = "";
  const state = () => {
    const view = document.querySelector(".mp-view.is-active");
    if (!view) return null;
    const panel = view.querySelector(".mp-find");
    const active = document.activeElement;
    let focus = "other";
    if (active && active.classList.contains("mp-find-field")) focus = active.getAttribute("aria-label");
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
      flash: view.querySelectorAll(".cm-flash, .cm-flash-line").length,
      history: history ? history.textContent : null,
      cell: editing ? [Number(editing.dataset.row), Number(editing.dataset.col)] : null,
      cellSelected: editing ? editing.querySelectorAll(".mp-selectionLayer .cm-selectionBackground").length : null,
      cellText: editing ? editing.textContent : null,
      menu: menu ? [...menu.querySelectorAll("[role=menuitem]")].map((item) => item.textContent) : null,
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
