// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-format. Whenever what the
// formatting tools show changes it tells the test through a page command of that name, which the probe hook
// writes on standard error:
// TEST-COMMAND "format-state {\"bar\":bool,\"popup\":\"card\"|\"form\"|null,\"count\":text|null,\"words\":text|null,\"boldAt\":[x,y]|null,\"boldPressed\":bool,\"hidden\":[data-fk],\"focus\":data-fk|class,\"selAt\":[x,y]|null,\"menu\":[[label,x,y]]}"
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
      boldAt: bold && !bar.hidden ? [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)]
        : null,
      boldPressed: bold ? bold.getAttribute("aria-pressed") === "true" : false,
      hidden: bar ? [...bar.querySelectorAll(".mp-fb-button")].filter((b) => b.hidden).map((b) => b.dataset.fk) : [],
      focus: document.activeElement ? document.activeElement.dataset.fk ?? document.activeElement.className : null,
      selAt: (() => {
        const sel = document.getSelection();
        if (!sel || sel.rangeCount === 0) return null;
        const r = sel.getRangeAt(0).getBoundingClientRect();
        return r.width > 0 ? [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)] : null;
      })(),
      menu: [...document.querySelectorAll(".mp-popup-menu .mp-menu-item")].map((item) => {
        const r = item.getBoundingClientRect();
        return [item.querySelector(".mp-menu-label").textContent, Math.round(r.left + 20),
          Math.round((r.top + r.bottom) / 2)];
      }),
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
