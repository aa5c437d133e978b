// Runs inside the real editor's page (MIRELPAD_TEST_PROBE, after bench/page_idle.js) for
// bench/page_open_real.sh. For every document that becomes the shown one it notes, in milliseconds of the
// system clock (the clock the benchmark's shell reads too):
//   shown - the frame after the first frame that held the document's lines (that frame has been painted);
//   idle  - the start of the first stretch of IDLE_MS after that in which no timer of the page's main
//           thread ran more than LATE_MS late (nothing kept the page busy any more).
// It tells them at once through a page command of that name, which the probe hook writes on standard
// error: TEST-COMMAND "bench-open <file name> <shown> <idle>" (the command itself is refused).
(() => {
  const seen = new Set();

  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  async function follow(name) {
    await frame();
    const shown = Date.now();
    const idle = await window.__benchIdleFrom(shown);
    window.__MIRELPAD_LAYER__.invoke(`bench-open ${name} ${shown} ${idle}`, {}).catch(() => {});
  }

  // Each frame: the shown document, once its lines are in the page.
  const watch = () => {
    const content = document.querySelector(".mp-view.is-active .cm-content");
    const name = content && content.querySelector(".cm-line") ? content.getAttribute("aria-label") : null;
    if (name && !seen.has(name)) {
      seen.add(name);
      follow(name);
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);

  window.__mirelpadProbe = async () => ({ watching: true });
})();
