// Runs inside the real editor's page (joined at document start by MIRELPAD_TEST_PROBE). It notes every key
// that reaches the page, asks the shell for the window menu at the page point (300, 200) through the
// page's own shell call once a tab named __MENU_TAB__ is open, and answers once a tab named __DONE_TAB__ is
// open: {shown, keys}. The page's debug handle exists because the suite runs a named instance.
(() => {
  const keys = [];
  const chord = (e) => (e.ctrlKey ? "Ctrl+" : "") + (e.altKey ? "Alt+" : "") + (e.shiftKey ? "Shift+" : "") + e.key;
  // The page answers the first Alt slowly, as a busy page would: the answer comes back to the shell while
  // the window menu that Alt+Space opens already has the keyboard.
  let slowAlt = true;
  window.addEventListener("keydown", (e) => {
    keys.push(chord(e));
    if (e.key !== "Alt" || !slowAlt) return;
    slowAlt = false;
    const until = performance.now() + 400;
    while (performance.now() < until);
  }, true);
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const tabOpen = (name) => [...document.querySelectorAll(".mp-tab-title")].some((t) => t.textContent === name);
  const until = async (name) => {
    for (let i = 0; i < 1200 && !tabOpen(name); i++) await settle(100);
  };
  window.__mirelpadProbe = async () => {
    await until("__MENU_TAB__");
    const handle = window.mirelpad;
    const shown = handle
      ? await handle.shellCall("windowCommand", { action: "showMenu", x: 300, y: 200 }).then(() => "ok",
        (e) => String(e))
      : "no debug handle";
    await until("__DONE_TAB__");
    return { shown, keys };
  };
})();
