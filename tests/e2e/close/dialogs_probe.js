// Joined into the real editor's page by MIRELPAD_TEST_PROBE: notes the title and text of every page
// dialog as it appears, until __E2E_COUNT__ have come and gone, and answers them in order.
(() => {
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.__mirelpadProbe = async () => {
    const seen = [];
    for (let i = 0; i < 600 && seen.length < __E2E_COUNT__; i++) {
      const dialog = document.querySelector(".mp-dialog");
      if (dialog && !dialog.dataset.probeSeen) {
        dialog.dataset.probeSeen = "1";
        seen.push({
          title: dialog.querySelector(".mp-dialog-title")?.textContent,
          text: dialog.querySelector(".mp-dialog-text")?.textContent,
          focused: document.activeElement?.dataset?.choice ?? null,
          inert: document.getElementById("app")?.inert === true,
        });
      }
      await settle(50);
    }
    while (document.querySelector(".mp-dialog")) await settle(50);
    return { seen };
  };
})();
