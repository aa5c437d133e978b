// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-hostile-notes: tells, whenever it
// changes, how each document in view shows, as the page command "views-state <json>" (written on standard
// error as TEST-COMMAND by the probe hook): per view its mode as drawn, its notice, the start of its text.
(() => {
  let last = "";
  const report = () => {
    const views = [...document.querySelectorAll(".mp-view")].filter((view) => view.offsetParent !== null);
    const json = JSON.stringify(views.map((view) => ({
      shown: view.dataset.mode,
      notice: view.querySelector(".mp-notice")?.textContent ?? null,
      start: (view.querySelector(".cm-line")?.textContent ?? "").slice(0, 20),
    })));
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`views-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 200);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
