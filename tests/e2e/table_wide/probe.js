// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-table-wide. Whenever the wide
// grid in view changes it tells the test, through a page command of that name that the probe hook writes on
// standard error: TEST-COMMAND "grid-view {\"scroll\":<the grid's scroll offset sideways>,\"active\":[row, col]|null,
// \"seen\":<points looked at over the grid's part in view>,\"wrong\":[<points that hit no cell of their own text,
// or a cell not under its own header>],\"cells\":{\"<row>.<col>\": [x, y]} (the middle of some cells in view,
// in page pixels)}".
(() => {
  let last = "";
  const look = () => {
    const view = document.querySelector(".mp-view.is-active");
    const scroll = view && view.querySelector(".cm-table-scroll");
    const outer = view && view.querySelector(".cm-scroller");
    if (!scroll || !outer) return null;
    const box = scroll.getBoundingClientRect();
    const port = outer.getBoundingClientRect();
    const head = scroll.querySelector("thead tr").getBoundingClientRect();
    const top = Math.max(head.bottom + 2, port.top + 2);
    const bottom = Math.min(box.bottom, port.bottom) - 20;
    const wrong = [];
    const cells = {};
    let seen = 0;
    for (let y = top; y < bottom; y += 37) {
      for (let x = box.left + 4; x < Math.min(box.right, port.right) - 16; x += 29) {
        const hit = document.elementFromPoint(x, y);
        // Not what lies over the grid (the open cell's editor, a card of the window's).
        if (!hit || !scroll.contains(hit) || hit.closest(".cm-table-float")) continue;
        seen++;
        const td = hit && hit.closest("td[data-col]");
        const th = td && scroll.querySelector(`th[data-col="${td.dataset.col}"]`);
        const own = td && td.getBoundingClientRect();
        const under = th && th.getBoundingClientRect();
        const text = td && td.textContent;
        // A cell typed into keeps its own text at its start.
        const right = td &&
          (text.startsWith(`${td.dataset.row}.${td.dataset.col}`) || td.classList.contains("is-editing"));
        if (!right || !under || Math.abs(under.left - own.left) > 1 || Math.abs(under.right - own.right) > 1) {
          wrong.push([Math.round(x), Math.round(y), td ? `${td.dataset.row}.${td.dataset.col}` : hit && hit.className]);
        } else cells[`${td.dataset.row}.${td.dataset.col}`] = [Math.round((own.left + own.right) / 2),
            Math.round((own.top + own.bottom) / 2)];
      }
    }
    const editing = scroll.querySelector(".is-editing");
    const moved = [];
    for (let at = scroll.parentElement; at; at = at.parentElement)
      if (at.scrollLeft) moved.push(`${at.className}:${at.scrollLeft}`);
    return JSON.stringify({ scroll: Math.round(scroll.scrollLeft), moved, left: Math.round(box.left),
      active: editing ? [Number(editing.dataset.row), Number(editing.dataset.col)] : null, seen,
      wrong: wrong.slice(0, 5), cells });
  };
  setInterval(() => {
    const now = look();
    if (!now || now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`grid-view ${now}`, {}).catch(() => {});
  }, 150);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
