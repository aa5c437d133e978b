// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for bench/page_typing_real.sh. For every key
// pressed in a document's text it measures the time from the key event (its timeStamp: when the key
// reached the web view) until the frame that follows it has been painted: a frame callback registered at
// the key, then a timer from there, which runs once that frame's update and paint have been done. It
// tells each figure at once through a page command of that name, which the probe hook writes on standard
// error: TEST-COMMAND "bench-key <file name> <ms>" (the command itself is refused).
(() => {
  window.addEventListener("keydown", (event) => {
    const content = event.target instanceof Element ? event.target.closest(".cm-content") : null;
    if (!content) return;
    const name = content.getAttribute("aria-label");
    const start = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => {
      const ms = performance.now() - start;
      window.__MIRELPAD_LAYER__.invoke(`bench-key ${name} ${ms.toFixed(2)}`, {}).catch(() => {});
    }, 0));
  }, true);

  window.__mirelpadProbe = async () => ({ watching: true });
})();
