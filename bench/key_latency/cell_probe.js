// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for bench/key_latency.sh, only to show the
// benchmark where to click: once a second it looks for the table grid shown in the window and, when it
// finds a grid it has not told of yet, tells the middle of that grid's first body cell in window
// coordinates through a page command that the probe hook writes on standard error (the command itself is
// refused): TEST-COMMAND "bench-cell <x> <y>". Nothing of it runs while keys are timed but that look.
(() => {
  let told = null;
  setInterval(() => {
    const cells = [...document.querySelectorAll(".cm-table td")];
    const cell = cells.find((td) => {
      // The cell a click at its middle would reach: a hidden tab's grid is in the page too.
      const box = td.getBoundingClientRect();
      const hit = box.width > 0 && document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return hit && td.contains(hit) && box.bottom <= innerHeight;
    });
    const table = cell?.closest(".cm-table");
    if (!cell || table === told) return;
    told = table;
    const box = cell.getBoundingClientRect();
    const at = `${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)}`;
    window.__MIRELPAD_LAYER__.invoke(`bench-cell ${at}`, {}).catch(() => {});
  }, 1000);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
