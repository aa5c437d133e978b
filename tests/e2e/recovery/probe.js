// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-recovery. Whenever the
// recovery bar or a page dialog changes it tells the test, through a page command of that name that the
// probe hook writes on standard error: TEST-COMMAND "recovery-state {\"bar\":<the bar's text and the middle of
// each button by its action, in page pixels, or null>,\"dialog\":<the dialog's title, text, difference text
// (or null) and the middle of each button by its choice, or null>,\"card\":<the first-start card's Confirm
// button, what lies on top of it and whether the card is inert, or null>}".
(() => {
  let last = "";
  const middle = (element) => {
    const box = element.getBoundingClientRect();
    return [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
  };
  const buttons = (root, key) =>
    Object.fromEntries([...root.querySelectorAll("button")].map((button) => [key(button), middle(button)]));
  // The first-start card while shown: the middle of its Confirm button, what lies on top there, and whether
  // the card is inert. Hit tests pass by inert elements, so the stacking alone is read with the inert marks
  // lifted for that moment.
  const card = () => {
    const panel = document.querySelector(".mp-firststart:not([hidden])");
    const confirm = panel?.querySelector(".mp-fs-confirm");
    if (!confirm) return null;
    const [x, y] = middle(confirm);
    const inert = [...document.querySelectorAll("[inert]")].filter((element) => element.contains(panel));
    for (const element of inert) element.inert = false;
    const top = document.elementFromPoint(x, y)?.className ?? null;
    for (const element of inert) element.inert = true;
    return { buttons: { confirm: [x, y] }, top, inert: inert.length > 0 };
  };
  const state = () => {
    const bar = document.querySelector(".mp-view.is-active .mp-recoverybar");
    const dialog = document.querySelector(".mp-dialog");
    return JSON.stringify({
      bar: bar
        ? { text: bar.querySelector(".mp-agentbar-text")?.textContent ?? null,
          buttons: buttons(bar, (button) => button.dataset.fk.replace("recovery:", "")) }
        : null,
      dialog: dialog
        ? { title: dialog.querySelector(".mp-dialog-title")?.textContent ?? null,
          text: dialog.querySelector(".mp-dialog-text")?.textContent ?? null,
          diff: dialog.querySelector(".mp-dialog-diff")?.textContent ?? null,
          buttons: buttons(dialog.querySelector(".mp-dialog-buttons"), (button) => button.dataset.choice) }
        : null,
      card: card(),
    });
  };
  setInterval(() => {
    const now = state();
    if (now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`recovery-state ${now}`, {}).catch(() => {});
  }, 100);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
