// Joined into the real editor's page by MIRELPAD_TEST_PROBE: waits until the element the suite names in
// __E2E_SELECTOR__ is on screen and answers its centre in page pixels, so that the suite can click it with
// the real mouse.
(() => {
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.__mirelpadProbe = async () => {
    for (let i = 0; i < 200; i++) {
      const element = document.querySelector(`__E2E_SELECTOR__`);
      const rect = element?.getBoundingClientRect();
      if (rect && rect.width > 0) {
        return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2),
          text: element.textContent };
      }
      await settle(100);
    }
    return { missing: `__E2E_SELECTOR__` };
  };
})();
