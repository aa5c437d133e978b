// Runs inside the real editor's page (MIRELPAD_TEST_PROBE, after bench/page_idle.js) for
// bench/page_table_real.sh. It notes, in milliseconds of the system clock (the clock of the benchmark's
// shell and key sender), through page commands of these names that the probe hook writes on standard
// error (the commands themselves are refused):
//   TEST-COMMAND "bench-open <file> <shown> <idle>" - a document that shows a table grid (or, for a text
//     file, its lines): the frame after the first frame that held it, and the start of the first stretch
//     of quiet that bench/page_idle.js waits for;
//   TEST-COMMAND "bench-cell <file> <x> <y>" - for a table grid, once it is idle: the middle of its first
//     header cell in the page's pixels (the page fills the window), where the benchmark clicks to type;
//   TEST-COMMAND "bench-key <file> <painted>" - for every key pressed in a table cell, when the frame that
//     follows the key had been painted;
//   TEST-COMMAND "bench-scroll <file> <ms,ms,...>" - for a document whose name starts with "scroll-", once it
//     is idle: the document is scrolled down by its height PAGES times, one step per frame, and for each
//     step the longer of the two frames that follow (the one that paints the scrolled place, and the next
//     one, where the scroll's own handlers run) is noted, from the frame's start until its paint is done;
//   TEST-COMMAND "bench-smooth <file> <ms,ms,...>" - after that, the document scrolled down by its height in
//     every frame, SMOOTH_FRAMES times: the time between the starts of one frame and the next. Work done
//     between frames is not in the frame figures above; here it shows as frames that come late.
(() => {
  const PAGES = 40;
  const SMOOTH_FRAMES = 60;
  const seen = new Set();
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const tell = (text) => window.__MIRELPAD_LAYER__.invoke(text, {}).catch(() => {});

  // One frame's work: from the start of the frame (its animation callbacks) until its paint is done.
  const timedFrame = (work) => new Promise((resolve) => requestAnimationFrame(() => {
    const start = performance.now();
    work();
    setTimeout(() => resolve(performance.now() - start), 0);
  }));

  async function scrollPages(view) {
    const scroller = view.querySelector(".cm-scroller");
    const times = [];
    for (let i = 0; i < PAGES; i++) {
      const painted = await timedFrame(() => {
        scroller.scrollTop += scroller.clientHeight;
      });
      const after = await timedFrame(() => {});
      times.push(Math.max(painted, after).toFixed(1));
    }
    return times.join(",");
  }

  async function scrollEveryFrame(view) {
    const scroller = view.querySelector(".cm-scroller");
    const starts = [];
    for (let i = 0; i < SMOOTH_FRAMES; i++) {
      starts.push(await frame());
      scroller.scrollTop += scroller.clientHeight;
    }
    return starts.slice(1).map((start, i) => (start - starts[i]).toFixed(1)).join(",");
  }

  async function follow(name, view) {
    await frame();
    const shown = Date.now();
    const idle = await window.__benchIdleFrom(shown);
    tell(`bench-open ${name} ${shown} ${idle}`);
    const cell = view.querySelector(".cm-table th");
    if (cell) {
      const box = cell.getBoundingClientRect();
      tell(`bench-cell ${name} ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)}`);
    }
    if (name.startsWith("scroll-")) {
      tell(`bench-scroll ${name} ${await scrollPages(view)}`);
      tell(`bench-smooth ${name} ${await scrollEveryFrame(view)}`);
    }
  }

  const watch = () => {
    const view = document.querySelector(".mp-view.is-active");
    const content = view && view.querySelector(".cm-content");
    const ready = view &&
      (view.querySelector(".cm-table th") || (view.dataset.mode !== "table" && view.querySelector(".cm-line")));
    const name = content && ready ? content.getAttribute("aria-label") : null;
    if (name && !seen.has(name)) {
      seen.add(name);
      follow(name, view);
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);

  window.addEventListener("keydown", (event) => {
    const cell = event.target instanceof Element ? event.target.closest(".cm-table-cell .cm-content") : null;
    const view = cell && cell.closest(".mp-view");
    if (!view) return;
    const name = view.querySelector(".cm-content").getAttribute("aria-label");
    requestAnimationFrame(() => setTimeout(() => tell(`bench-key ${name} ${Date.now()}`), 0));
  }, true);

  window.__mirelpadProbe = async () => ({ watching: true });
})();
