// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-settings: tells what the
// settings dialog, the first-start panel and what's new show, whenever that changes, as the page command
// "settings-state <json>" (written on standard error as TEST-COMMAND by the probe hook).
(() => {
  const rect = (element) => {
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return box.width > 0 ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;
  };
  const shown = (element) => Boolean(element) && !element.hidden && element.getBoundingClientRect().width > 0;
  let last = "";
  const report = () => {
    const modal = document.querySelector(".mp-settings-modal");
    const open = Boolean(modal?.classList.contains("is-open"));
    const content = modal?.querySelector(".mp-settings-content");
    const search = modal?.querySelector(".mp-settings-search");
    const state = {
      open,
      section: modal?.querySelector(".mp-settings-nav.is-selected")?.dataset.section ?? null,
      query: search?.value ?? "",
      rows: open ? [...content.querySelectorAll(".mp-settings-row[data-row]")].map((row) => row.dataset.row) : [],
      texts: open ? [...content.querySelectorAll(".mp-settings-row[data-row]")].map((row) => row.textContent) : [],
      document: modal?.querySelector(".mp-settings-document")?.textContent.slice(0, 200) ?? null,
      languages: open ? [...content.querySelectorAll(".mp-settings-check")].map((c) => c.textContent) : [],
      spellMark: rect(document.querySelector(".mp-view.is-active .cm-spell")),
      menu: document.querySelector(".mp-popup-menu") !== null,
      tab: rect(document.querySelector(".mp-titlebar .mp-tab")),
      menuItems: [...document.querySelectorAll(".mp-menu .mp-menu-item")].map((
        item,
      ) => [item.textContent, rect(item), item.disabled]),
      labels: open
        ? [...content.querySelectorAll(".mp-settings-row[data-row] .mp-settings-label")].map((l) => l.textContent)
          .filter((t) => t) : [],
      closeButton: open ? rect(modal.querySelector(".mp-settings-close")) : null,
      conflict: modal?.querySelector(".mp-settings-conflict")?.textContent ?? null,
      errors: open ? [...content.querySelectorAll(".mp-settings-error")].map((e) => e.textContent) : [],
      focus: document.activeElement?.closest?.("[data-fk]")?.dataset.fk ?? null,
      cog: document.querySelector(".mp-titlebar .mp-settings-button:not(:disabled)")
        ? rect(document.querySelector(".mp-titlebar .mp-settings-button")) : null,
      logo: shown(document.querySelector(".mp-titlebar .mp-logo")),
      gutter: document.querySelector(".mp-view.is-active .cm-lineNumbers") !== null,
      firstStart: shown(document.querySelector(".mp-firststart")),
      confirm: rect(document.querySelector(".mp-fs-confirm")),
      privacyLink: rect(document.querySelector(".mp-fs-privacy")),
      whatsNew: shown(document.querySelector(".mp-wn-backdrop")) ? "full"
        : shown(document.querySelector("section.mp-whatsnew")) ? "privacy" : "none",
      whatsNewTitle: document.querySelector(".mp-wn-dialog .mp-wn-title")?.textContent ?? null,
      dragArea: rect(document.querySelector(".mp-titlebar .mp-drag")),
      privacyPart: shown(document.querySelector(".mp-wn-backdrop .mp-wn-privacy")),
      // The promotion's pictures that show: their drawn size and whether their look is the page's.
      pictures: [...document.querySelectorAll(".mp-wn-dialog .mp-wn-picture")].filter(shown)
        .map((
          img,
        ) => [img.naturalWidth, img.naturalHeight, img.complete, img.classList.contains("is-dark") ? "dark" : "light"]),
      theme: document.documentElement.dataset.theme ?? document.getElementById("app")?.dataset.theme ?? null,
      findPanel: document.querySelector(".mp-view.is-active .cm-search, .mp-find, .mp-find-panel") !== null,
    };
    const json = JSON.stringify(state);
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`settings-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 150);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
