// Runs inside the real editor's page for tests/e2e/run-updates, without touching the page's channel: waits
// until the title bar's settings button carries its update mark and reports what the button says.
(() => {
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.__mirelpadProbe = async () => {
    const button = () => document.querySelector(".mp-titlebar .mp-settings-button");
    for (let i = 0; i < 400 && !button()?.querySelector(".mp-cog-dot"); i++) await settle(50);
    const found = button();
    const dot = found?.querySelector(".mp-cog-dot");
    const box = dot?.getBoundingClientRect();
    return { label: found?.getAttribute("aria-label") ?? null, dot: Boolean(box && box.width > 0) };
  };
})();
