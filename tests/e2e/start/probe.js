// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-start and tells the suite,
// through page commands of these names that the probe hook writes on standard error, what the page shows:
// TEST-COMMAND "start-link" once the page's first script has run (the window is still blank then),
// TEST-COMMAND "start-tab {x, y}" once the title bar shows its first tab (its centre in page pixels),
// TEST-COMMAND "start-documents" once a document's editor is on the page (the page's own, not the copy of
// the first screen), TEST-COMMAND "start-first-screen-written" when the entry document holds that copy,
// TEST-COMMAND "start-first-screen" when it shows it, and
// TEST-COMMAND "start-menu [{label, checked, disabled, x, y}...]" for each menu that opens.
(() => {
  const tell = (text) => window.__MIRELPAD_LAYER__.invoke(text, {}).catch(() => {});
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  };
  let tab = false;
  let documents = false;
  let firstScreen = false;
  let written = false;
  let menu = null;
  const watch = () => {
    // The shell writes the copy in whenever the file's text fits; the entry document shows it only in a
    // window it was drawn for.
    const copy = document.querySelector(".mp-first-screen");
    if (!written && copy) {
      written = true;
      tell("start-first-screen-written");
    }
    if (!firstScreen && copy && copy.getClientRects().length > 0) {
      firstScreen = true;
      tell("start-first-screen");
    }
    const first = document.querySelector("#app .mp-titlebar .mp-tab");
    if (!tab && first && first.getBoundingClientRect().width > 0) {
      tab = true;
      tell(`start-tab ${JSON.stringify(centre(first))}`);
    }
    if (!documents && document.querySelector("#app .mp-view .cm-editor")) {
      documents = true;
      tell("start-documents");
    }
    const shown = document.querySelector(".mp-menu");
    if (shown !== menu) {
      menu = shown;
      if (!shown) return;
      const items = [...shown.querySelectorAll(".mp-menu-item")].map((item) => ({
        label: item.querySelector(".mp-menu-label")?.textContent ?? "",
        checked: item.getAttribute("aria-checked"),
        disabled: item.disabled === true,
        ...centre(item),
      }));
      tell(`start-menu ${JSON.stringify(items)}`);
    }
  };
  new MutationObserver(watch).observe(document, { childList: true, subtree: true });
  const linked = setInterval(() => {
    if (!window.__mirelpadFirstLink) return;
    clearInterval(linked);
    tell("start-link");
  }, 5);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
