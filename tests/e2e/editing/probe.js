// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-editing. Whenever what the active
// document shows changes it tells the test through the page command "editing-state <json>" (written on
// standard error as TEST-COMMAND by the probe hook): how far the text is scrolled, the colours of the line
// numbers' gutter and of the page, where the settings' dark mode button is, the active tab's title, the note
// on top of the text, the links drawn as missing, and where each rendered link is on the screen.
(() => {
  let last = "";
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;
  };
  const state = () => {
    const view = document.querySelector(".mp-view.is-active");
    const gutter = view && view.querySelector(".cm-gutters");
    const bar = view && view.querySelector(".mp-agentbar:not([hidden]) .mp-agentbar-text");
    const dark = document.querySelector('[data-fk="mode:dark"]');
    return JSON.stringify({
      scrollTop: view ? Math.round(view.querySelector(".cm-scroller").scrollTop) : null,
      gutter: gutter ? getComputedStyle(gutter).backgroundColor : null,
      gutterText: gutter ? getComputedStyle(gutter).color : null,
      page: getComputedStyle(document.body).backgroundColor,
      theme: document.documentElement.dataset.theme ?? null,
      darkAt: dark ? centre(dark) : null,
      settings: !!document.querySelector(".mp-settings-modal.is-open"),
      tab: document.querySelector(".mp-tab.is-active .mp-tab-title")?.textContent ?? null,
      note: bar ? bar.textContent : null,
      missing: view ? [...view.querySelectorAll(".cm-link-missing")].map((m) => [m.textContent, m.title]) : [],
      links: view ? [...view.querySelectorAll(".cm-rendered-link, .cm-link-missing")].map((l) => [l.textContent,
        ...(centre(l) ?? [0, 0])]
      ) : [],
    });
  };
  setInterval(() => {
    const now = state();
    if (now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`editing-state ${now}`, {}).catch(() => {});
  }, 100);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
