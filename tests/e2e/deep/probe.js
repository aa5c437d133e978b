// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-deep-notes: tells, whenever it
// changes, how the active document shows, as the page command "deep-state <json>" (written on standard
// error as TEST-COMMAND by the probe hook): the view's mode as drawn, its notice, the start of its text.
(() => {
  let last = "";
  const report = () => {
    const view = document.querySelector(".mp-view.is-active");
    if (!view) return;
    const state = {
      shown: view.dataset.mode,
      notice: view.querySelector(".mp-notice")?.textContent ?? null,
      start: (view.querySelector(".cm-line")?.textContent ?? "").slice(0, 20),
    };
    const json = JSON.stringify(state);
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`deep-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 200);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
