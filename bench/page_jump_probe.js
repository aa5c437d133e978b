// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for
// bench/page_jump_real.sh. When the shown document's view jumps (its scroll position moves by more than
// JUMP_PX from one frame to the next), it notes, once per document, the longest any timer of the page's main
// thread was held up in the WINDOW_MS after the jump (how long the page froze), and tells it through a page
// command of that name, which the probe hook writes on standard error:
// TEST-COMMAND "bench-jump <file name> <longest stall ms> <ms to rendered>" (the command itself is refused).
// The second figure is the time from the frame that jumped until the first frame whose lines in view show
// no Markdown markup that the preview hides (a few lines may: those of the block the cursor reveals).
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
    for (let asked = from; asked - from < WINDOW_MS;) {
      const ran = await wait(STEP_MS);
      longest = Math.max(longest, ran - asked - STEP_MS);
      asked = ran;
    }
    return longest;
  }

  // Lines that show as typed only while the preview has not drawn them: headings, emphasis, math fences,
  // callouts and HTML tags.
  const MARKUP = /^(#{1,6} |\$\$|> \[!|<p>)|\*[^*\s][^*]*\*/;
  const REVEALED_LINES = 4;
  function rendered(scroller) {
    const box = scroller.getBoundingClientRect();
    let raw = 0;
    for (const line of scroller.querySelectorAll(".cm-line")) {
      const at = line.getBoundingClientRect();
      if (at.bottom < box.top || at.top > box.bottom) continue;
      if (MARKUP.test(line.textContent || "")) raw++;
    }
    return raw < REVEALED_LINES;
  }

  function shownAt(scroller, from) {
    return new Promise((resolve) => {
      const look = () => {
        if (rendered(scroller)) resolve(Date.now() - from);
        else if (Date.now() - from > WINDOW_MS) resolve(WINDOW_MS);
        else requestAnimationFrame(look);
      };
      look();
    });
  }

  async function follow(name, scroller, at) {
    const [stall, shown] = await Promise.all([longestStall(at), shownAt(scroller, at)]);
    window.__MIRELPAD_LAYER__.invoke(`bench-jump ${name} ${stall} ${shown}`, {}).catch(() => {});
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
        follow(name, scroller, Date.now());
      }
      last.set(name, top);
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);

  window.__mirelpadProbe = async () => ({ watching: true });
})();
