// Joined into the real editor's page by MIRELPAD_TEST_PROBE. Until the page's keymap forwards the
// application's chords itself, this stands in for it: Ctrl+O, Ctrl+S, Ctrl+Shift+S and Ctrl+W pressed on
// the real keyboard go to the shell as the "shortcut" message the keymap sends. Its answer is the first
// "Cannot save" dialog the page shows.
(() => {
  const layer = window.__MIRELPAD_LAYER__;
  const chords = { "ctrl+o": 1, "ctrl+s": 1, "ctrl+shift+s": 1, "ctrl+w": 1 };
  window.addEventListener("keydown", (event) => {
    if (document.querySelector(".mp-dialog")) return;
    const letter = /^Key([A-Z])$/.exec(event.code);
    if (!letter || !event.ctrlKey || event.altKey) return;
    const chord = `ctrl+${event.shiftKey ? "shift+" : ""}${letter[1].toLowerCase()}`;
    if (!chords[chord]) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    layer.invoke("editor_message", { message: { type: "shortcut", key: chord } });
  }, true);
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
