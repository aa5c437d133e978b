// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-refusals: whenever the active
// document's write-error bar changes it tells the test its text and where its button lies, through a page
// command of that name: TEST-COMMAND "write-bar {\"text\":<the bar's text>|null,\"button\":[x, y]|null,
// \"tab\":<the active tab's tooltip when the tab is marked with the write error>|null}"; and
// the page dialog shown, as "page-dialog {\"title\":<its title>|null,\"text\":<its text>|null}".
(() => {
  let last = "";
  let lastDialog = "";
  setInterval(() => {
    const title = document.querySelector(".mp-dialog-title");
    const body = document.querySelector(".mp-dialog-text");
    const dialog = JSON.stringify({ title: title ? title.textContent : null, text: body ? body.textContent : null });
    if (dialog !== lastDialog) {
      lastDialog = dialog;
      window.__MIRELPAD_LAYER__.invoke(`page-dialog ${dialog}`, {}).catch(() => {});
    }
    const bar = document.querySelector(".mp-view.is-active .mp-write-error");
    const button = bar && bar.querySelector("button");
    const box = button && button.getBoundingClientRect();
    const now = JSON.stringify({
      text: bar ? bar.querySelector(".mp-agentbar-text").textContent : null,
      button: box ? [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)] : null,
      tab: (document.querySelector(".mp-tab.is-active.has-write-error") || {}).title || null,
    });
    if (now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`write-bar ${now}`, {}).catch(() => {});
  }, 50);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
