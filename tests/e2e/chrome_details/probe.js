// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-chrome-details. Whenever what
// the test looks at changes it tells the test through a page command of that name, which the probe hook
// writes on standard error (the command itself is refused):
// TEST-COMMAND fit-state {"zoom":text,"gutterDrift":px|null,"caretDrift":px|null,"menu":[labels]|null,
//                         "menuItems":{label:[x,y]},"selected":n,"renaming":bool,"editorSection":[x,y]|null,"slider":[x,y]|null,
//                         "tabs":[{"title","width","full","deleted"}],"bars":[{"text","cut","lines"}]}
// gutterDrift: the largest distance between a line number's top and its line's top in the active view;
// caretDrift: between the caret's top and the top of the line that holds the selection's head; "width" and
// "full" are the title's shown and needed widths; "lines" the rows a note bar's text takes.
(() => {
  let last = "";
  const activeView = () => document.querySelector(".mp-view.is-active");
  const gutterDrift = (view) => {
    // The gutter's hidden spacer (the widest number, at the top) stands for no line.
    const numbers = [...view.querySelectorAll(".cm-lineNumbers .cm-gutterElement")]
      .filter((number) => number.offsetHeight > 0 && getComputedStyle(number).visibility !== "hidden");
    const lines = [...view.querySelectorAll(".cm-content > .cm-line")];
    if (numbers.length === 0 || lines.length === 0) return null;
    let drift = 0;
    for (const number of numbers) {
      const n = Number(number.textContent);
      if (!Number.isInteger(n) || n < 1 || n > lines.length) continue;
      drift = Math.max(drift, Math.abs(number.getBoundingClientRect().top - lines[n - 1].getBoundingClientRect().top));
    }
    return Math.round(drift * 10) / 10;
  };
  const caretDrift = (view) => {
    const caret = view.querySelector(".cm-cursor-primary");
    const selection = window.getSelection();
    const node = selection && selection.focusNode;
    const line = node && (node.nodeType === 1 ? node : node.parentElement)?.closest(".cm-line");
    if (!caret || !line || !view.contains(line)) return null;
    return Math.round(Math.abs(caret.getBoundingClientRect().top - line.getBoundingClientRect().top) * 10) / 10;
  };
  const middle = (element) => {
    const box = element.getBoundingClientRect();
    return [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
  };
  const state = () => {
    const view = activeView();
    const menu = document.querySelector(".mp-popup-menu");
    const items = menu ? [...menu.querySelectorAll("[role^=menuitem]")] : [];
    const lineHeight = (element) => parseFloat(getComputedStyle(element).lineHeight) || 16;
    return JSON.stringify({
      zoom: getComputedStyle(document.documentElement).getPropertyValue("--mp-zoom").trim(),
      gutterDrift: view ? gutterDrift(view) : null,
      caretDrift: view ? caretDrift(view) : null,
      menu: menu ? items.map((item) => item.querySelector(".mp-menu-label")?.textContent ?? item.textContent) : null,
      menuItems: Object.fromEntries(
        items.map((item) => [item.querySelector(".mp-menu-label")?.textContent, middle(item)]),
      ),
      selected: String(window.getSelection() ?? "").length,
      renaming: !!document.querySelector("input.mp-rename"),
      editorSection: (() => {
        const nav = document.querySelector('.mp-settings-nav[data-section="editor"]');
        return nav && nav.getClientRects().length > 0 ? middle(nav) : null;
      })(),
      slider: (() => {
        const input = document.querySelector("input.mp-settings-slider[data-fk=zoom]");
        return input && input.getClientRects().length > 0 ? middle(input) : null;
      })(),
      tabs: [...document.querySelectorAll(".mp-tab")].map((tab) => {
        const title = tab.querySelector(".mp-tab-title");
        return {
          title: title.textContent,
          width: title.clientWidth,
          full: title.scrollWidth,
          deleted: tab.classList.contains("is-deleted"),
          middle: middle(tab),
        };
      }),
      bars: [...document.querySelectorAll(".mp-agentbar:not([hidden]) .mp-agentbar-text")].map((text) => ({
        text: text.textContent,
        cut: text.scrollWidth > text.clientWidth + 1,
        lines: Math.round(text.getBoundingClientRect().height / lineHeight(text)),
      })),
    });
  };
  setInterval(() => {
    const now = state();
    if (now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`fit-state ${now}`, {}).catch(() => {});
  }, 50);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
