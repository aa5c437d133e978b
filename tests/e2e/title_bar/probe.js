// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-title-bar: tells what the
// title bar shows, whenever that changes, as the page command "title-state <json>" (written on standard
// error as TEST-COMMAND by the probe hook).
(() => {
  const rect = (element) => {
    const box = element?.getBoundingClientRect();
    return box && box.width > 0 ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;
  };
  const shown = (element) => Boolean(element) && !element.hidden && element.getBoundingClientRect().width > 0;
  let last = "";
  const report = () => {
    const root = document.querySelector(".mp-app") ?? document.body;
    const modal = document.querySelector(".mp-settings-modal");
    const state = {
      titleBar: root.dataset.titleBar ?? null,
      buttons: shown(document.querySelector(".mp-titlebar .mp-window-buttons")),
      logo: shown(document.querySelector(".mp-titlebar .mp-logo")),
      // The edges are fixed children of a box without a size of its own.
      edges: document.querySelector(".mp-resize-edges")?.hidden === false,
      accent: root.style.getPropertyValue("--mp-accent") || null,
      settings: Boolean(modal?.classList.contains("is-open")),
      cog: rect(document.querySelector(".mp-titlebar .mp-settings-button")),
      query: modal?.querySelector(".mp-settings-search")?.value ?? "",
      focus: document.activeElement?.closest?.("[data-fk]")?.dataset.fk ?? null,
    };
    const json = JSON.stringify(state);
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`title-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 150);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
