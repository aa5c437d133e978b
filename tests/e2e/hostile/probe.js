// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-hostile-notes: tells, whenever it
// changes, how each document in view shows, as the page command "views-state <json>" (written on standard
// error as TEST-COMMAND by the probe hook): per view its mode as drawn, its notice, the start of its first line
// in view (so that a view scrolled away from the top when it turns to source shows too).
(() => {
  let last = "";
  const firstInView = (view) => {
    const top = view.querySelector(".cm-scroller")?.getBoundingClientRect().top ?? 0;
    return [...view.querySelectorAll(".cm-line")].find((line) => line.getBoundingClientRect().bottom > top + 1);
  };
  const report = () => {
    const views = [...document.querySelectorAll(".mp-view")].filter((view) => view.offsetParent !== null);
    const json = JSON.stringify(views.map((view) => ({
      shown: view.dataset.mode,
      notice: view.querySelector(".mp-notice")?.textContent ?? null,
      start: (firstInView(view)?.textContent ?? "").slice(0, 20),
    })));
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`views-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 200);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
