// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for
// bench/page_jump_real.sh. When the shown document's view jumps (its scroll position moves by more than
// JUMP_PX from one frame to the next), it notes, once per document, the longest any timer of the page's main
// thread was held up in the WINDOW_MS after the jump (how long the page froze), and tells it through a page
// command of that name, which the probe hook writes on standard error:
// TEST-COMMAND "bench-jump <file name> <longest stall ms>" (the command itself is refused).
(() => {
  const JUMP_PX = 2000;
  const seen = new Set();
  const last = new Map();

  // Long enough for the parse of the text before the jump to reach it on a busy machine too (about 4 s with
  // the machine's other work): the preview of the text in view is built when it does, and a shorter window
  // missed that.
  const WINDOW_MS = 10000;
  const STEP_MS = 10;
  const wait = (ms) => new Promise((resolve) => setTimeout(() => resolve(Date.now()), ms));
  async function longestStall(from) {
    let longest = 0;
    for (let asked = from; asked - from < WINDOW_MS; ) {
      const ran = await wait(STEP_MS);
      longest = Math.max(longest, ran - asked - STEP_MS);
      asked = ran;
    }
    return longest;
  }

  async function follow(name, at) {
    const stall = await longestStall(at);
    window.__MIRELPAD_LAYER__.invoke(`bench-jump ${name} ${stall}`, {}).catch(() => {});
  }

  const watch = () => {
    const view = document.querySelector(".mp-view.is-active");
    const content = view && view.querySelector(".cm-content");
    const scroller = view && view.querySelector(".cm-scroller");
    const name = content ? content.getAttribute("aria-label") : null;
    if (name && scroller && !seen.has(name)) {
      const top = scroller.scrollTop;
      if (last.has(name) && Math.abs(top - last.get(name)) > JUMP_PX) {
        seen.add(name);
        follow(name, Date.now());
      }
      last.set(name, top);
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);

  window.__mirelpadProbe = async () => ({ watching: true });
})();
