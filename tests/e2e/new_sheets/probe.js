// Joined into the real editor's page by MIRELPAD_TEST_PROBE for tests/e2e/run-new-sheets: tells where the
// title bar's new-sheet button ("+") is, once it shows.
(() => {
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.__mirelpadProbe = async () => {
    for (let i = 0; i < 200; i++) {
      const box = document.querySelector(".mp-titlebar .mp-new")?.getBoundingClientRect();
      if (box && box.width > 0)
        return { plus: [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] };
      await settle(50);
    }
    return { plus: null };
  };
})();
