// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-format. Whenever what the
// formatting tools show changes it tells the test through a page command of that name, which the probe hook
// writes on standard error:
// TEST-COMMAND "format-state {\"bar\":bool,\"popup\":\"card\"|\"form\"|null,\"count\":text|null,\"words\":text|null,\"boldAt\":[x,y]|null,\"boldPressed\":bool}"
(() => {
  let last = "";
  const state = () => {
    const bar = document.querySelector(".mp-formatbar");
    const popup = document.querySelector(".mp-linkpop");
    const count = document.querySelector(".mp-view.is-active .mp-countbar");
    const bold = bar && bar.querySelector(".mp-fb-button.is-bold");
    const box = bold ? bold.getBoundingClientRect() : null;
    return JSON.stringify({
      bar: !!bar && !bar.hidden,
      popup: popup ? (popup.querySelector(".mp-pop-form") ? "form" : "card") : null,
      count: count ? count.textContent : null,
      words: count ? count.dataset.words ?? null : null,
      boldAt: bold && !bar.hidden ? [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)] : null,
      boldPressed: bold ? bold.getAttribute("aria-pressed") === "true" : false,
    });
  };
  setInterval(() => {
    const now = state();
    if (now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`format-state ${now}`, {}).catch(() => {});
  }, 100);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
