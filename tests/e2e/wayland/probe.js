// Joined into the real editor's page by MIRELPAD_TEST_PROBE for tests/e2e/run-wayland. Whenever what the
// suite looks at changes, the probe names it in a page command, which the probe hook writes on standard
// error (the command itself is refused):
// TEST-COMMAND "wayland-state {\"width\":n,...}" (the name as a JSON string) with the fields
// {"width":n,"height":n,"side":text,"style":text,"buttons":text,"edges":bool,
//  "drag":[x,y]|null,"maximize":[x,y]|null,"close":[x,y]|null,"text":text}
// width and height are the page's viewport, side, style and buttons what the title bar took from the
// "windowState" message, edges whether the resize edges are live, drag, maximize and close the middles of
// the title bar's empty stretch and of its maximize (or restore) and close buttons (page pixels), text the
// active document's first line.
(() => {
  let last = "";
  const middleOf = (element) => {
    if (!element) return null;
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return null;
    return [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
  };
  const state = () => {
    const bar = document.querySelector(".mp-titlebar");
    if (!bar) return null;
    const buttons = bar.querySelector(".mp-window-buttons");
    const edges = bar.parentElement?.querySelector(".mp-resize-edges") ?? document.querySelector(".mp-resize-edges");
    const line = document.querySelector(".mp-view.is-active .cm-line");
    return JSON.stringify({
      width: window.innerWidth,
      height: window.innerHeight,
      side: bar.dataset.side ?? null,
      style: bar.dataset.style ?? null,
      buttons: buttons ? buttons.dataset.buttons ?? null : null,
      edges: !!edges && !edges.hidden,
      drag: middleOf(bar.querySelector(".mp-drag-area")),
      maximize: middleOf(bar.querySelector(".mp-winbtn-maximize")),
      close: middleOf(bar.querySelector(".mp-winbtn-close")),
      text: line ? line.textContent : null,
    });
  };
  setInterval(() => {
    const now = state();
    if (!now || now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`wayland-state ${now}`, {}).catch(() => {});
  }, 50);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
