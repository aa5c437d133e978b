// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-table-data. Whenever the shown
// grid's place changes it tells the test, through a page command of that name that the probe hook writes on
// standard error: TEST-COMMAND "grid-place {\"top\":<data-row of the first row in view>,
// \"heights\":[<the distinct heights of the body rows made>],\"cells\":{<data-row>: [x, y]} (the middle of
// the second cell of each of the first rows in view, in page pixels)}".
(() => {
  let last = "";
  const place = () => {
    const view = document.querySelector(".mp-view.is-active");
    const scroller = view && view.querySelector(".cm-scroller");
    const table = view && view.querySelector(".cm-table");
    if (!scroller) return null;
    // A tab without a grid tells whether it shows as text, and the notice above it.
    if (!table) {
      const notice = view.querySelector(".mp-notice");
      return JSON.stringify({ none: true, notice: notice ? notice.textContent : null,
        lines: view.querySelectorAll(".cm-line").length });
    }
    const top = scroller.getBoundingClientRect().top;
    const rows = [...table.querySelectorAll("tbody tr")].filter((tr) => tr.querySelector("td[data-row]"));
    // The first row of which more than 2 px show: a row a pixel above, from rounding, is not in view.
    const first = rows.find((tr) => tr.getBoundingClientRect().bottom > top + 2);
    const heights = [...new Set(rows.map((tr) => Math.round(tr.getBoundingClientRect().height)))].sort((a, b) => a - b);
    const cells = {};
    for (const tr of rows.slice(rows.indexOf(first), rows.indexOf(first) + 5)) {
      const box = tr.children[1] && tr.children[1].getBoundingClientRect();
      if (box)
        cells[tr.querySelector("td").dataset.row] = [Math.round((box.left + box.right) / 2),
          Math.round((box.top + box.bottom) / 2)];
    }
    return JSON.stringify({
      top: first ? Number(first.querySelector("td").dataset.row) : 0,
      heights,
      cells,
    });
  };
  setInterval(() => {
    const now = place();
    if (!now || now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`grid-place ${now}`, {}).catch(() => {});
  }, 100);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
