// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for bench/page_typing_real.sh. For every key
// pressed in a document's text it notes when the frame that follows the key had been painted: a frame
// callback registered at the key, then a timer from there, which runs once that frame's update and paint
// are done. The time is in milliseconds of the system clock, as the benchmark's key sender stamps the
// keys it sends. It tells each at once through a page command of that name, which the probe hook writes
// on standard error: TEST-COMMAND "bench-key <file name> <painted at>" (the command itself is refused).
(() => {
  window.addEventListener("keydown", (event) => {
    const content = event.target instanceof Element ? event.target.closest(".cm-content") : null;
    if (!content) return;
    const name = content.getAttribute("aria-label");
    requestAnimationFrame(() =>
      setTimeout(() => {
        const painted = Date.now();
        window.__MIRELPAD_LAYER__.invoke(`bench-key ${name} ${painted}`, {}).catch(() => {});
      }, 0)
    );
  }, true);

  // The keys of a held page key move together, so for it the benchmark asks when the paging ended: the frame after each scroll of a
  // document's text is noted the same way, one a frame, as "bench-scroll <file name> <painted at>".
  let scrollNoted = false;
  window.addEventListener("scroll", (event) => {
    const scroller = event.target instanceof Element && event.target.classList.contains("cm-scroller") ? event.target
      : null;
    if (!scroller || scrollNoted) return;
    scrollNoted = true;
    const name = scroller.querySelector(".cm-content")?.getAttribute("aria-label");
    requestAnimationFrame(() =>
      setTimeout(() => {
        scrollNoted = false;
        window.__MIRELPAD_LAYER__.invoke(`bench-scroll ${name} ${Date.now()}`, {}).catch(() => {});
      }, 0)
    );
  }, true);

  window.__mirelpadProbe = async () => ({ watching: true });
})();
