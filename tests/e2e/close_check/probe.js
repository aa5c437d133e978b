// Joined into the real editor's page by MIRELPAD_TEST_PROBE for tests/e2e/run-close-check. Right after each
// Ctrl+W the page is kept busy for a while, as a page busy with a long note is, so that the shell's close
// waits for the page's text while another program writes the file. Tells the page dialog that shows,
// whenever that changes, as the page command "close-state <json>" (TEST-COMMAND on standard error).
(() => {
  const BUSY_MS = 2000;
  // After the page's own key handler, so that the page has asked the shell to close the tab (and taken the
  // key) when the busy time begins. The page registers its window handlers whenever its scripts get to it,
  // later on a loaded machine, so this listener moves behind every keydown listener the window gains.
  const busyAfterClose = (event) => {
    if (!event.ctrlKey || event.key.toLowerCase() !== "w" || !event.defaultPrevented) return;
    // Said before the busy time, so the test writes the file while the close waits, however late the
    // key arrived on a loaded machine.
    window.__MIRELPAD_LAYER__.invoke("close-busy", {}).catch(() => {});
    const until = performance.now() + BUSY_MS;
    while (performance.now() < until) { /* busy */ }
  };
  const add = window.addEventListener.bind(window);
  window.addEventListener = (type, listener, options) => {
    add(type, listener, options);
    if (type !== "keydown" || listener === busyAfterClose) return;
    window.removeEventListener("keydown", busyAfterClose, true);
    add("keydown", busyAfterClose, true);
  };
  add("keydown", busyAfterClose, true);
  const middle = (element) => {
    const box = element.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  };
  let last = "";
  const report = () => {
    const dialog = document.querySelector(".mp-dialog");
    const state = dialog ? {
      title: dialog.querySelector(".mp-dialog-title")?.textContent ?? null,
      text: dialog.querySelector(".mp-dialog-text")?.textContent ?? null,
      diff: dialog.querySelector(".mp-closecheck") !== null,
      buttons: Object.fromEntries(
        [...dialog.querySelectorAll(".mp-dialog-button")].map((
          b,
        ) => [b.dataset.choice, { label: b.textContent, at: middle(b) }]),
      ),
      focused: document.activeElement?.dataset?.choice ?? null,
    } : null;
    const json = JSON.stringify(state);
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`close-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 100);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
