// Joined into the real editor's page by MIRELPAD_TEST_PROBE: answers the title and text of the first
// "Cannot save" dialog the page shows.
(() => {
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.__mirelpadProbe = async () => {
    for (let i = 0; i < 2400; i++) {
      const title = document.querySelector(".mp-dialog-title");
      if (title?.textContent === "Cannot save") {
        return { title: title.textContent, text: document.querySelector(".mp-dialog-text")?.textContent };
      }
      await settle(50);
    }
    return { missing: "Cannot save" };
  };
})();
