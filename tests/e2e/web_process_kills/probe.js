// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-web-process-kills: in every
// frame it looks at the tab strip, and whenever the count of tabs or of tabs showing the unsaved dot changes
// it tells "kill-dots <page> <ms since this page started> <tabs> <tabs with the dot>" as a page command,
// where <page> names this load of the page (each return of the web process loads it anew).
(() => {
  const page = Math.random().toString(36).slice(2, 10);
  const start = performance.now();
  let last = "";
  const look = () => {
    const layer = window.__MIRELPAD_LAYER__;
    const now = `${document.querySelectorAll(".mp-tab").length} ${
      document.querySelectorAll(".mp-tab.is-dirty").length
    }`;
    if (layer && now !== last) {
      last = now;
      layer.invoke(`kill-dots ${page} ${Math.round(performance.now() - start)} ${now}`, {}).catch(() => {});
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
