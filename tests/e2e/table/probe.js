// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-table. Whenever the shown
// table's layout changes it tells the test where its rows and columns lie, in the page's pixels, through a
// page command of that name, which the probe hook writes on standard error:
// TEST-COMMAND "table-geom {\"rows\":[[top,bottom]...],"cols":[[left,right]...],"table":[l,t,r,b],"active":[r,c]|null,
//   "selected":<selected cells>,"flash":<flashing cells>,"text":<the open cell's text>|null}
// or, with no table shown, {"none":true,"sourceLines":<lines shown as table source>} (the command itself is
// refused).
(() => {
  let last = "";
  const geometry = () => {
    const view = document.querySelector(".mp-view.is-active");
    const table = view && view.querySelector(".cm-table");
    if (!table)
      return view ? JSON.stringify({ none: true, sourceLines: view.querySelectorAll(".cm-table-source").length })
        : null;
    const rows = [...table.querySelectorAll("tr")].map((tr) => {
      const box = tr.getBoundingClientRect();
      return [Math.round(box.top), Math.round(box.bottom)];
    });
    const head = table.querySelector("tr");
    const cols = head ? [...head.children].map((cell) => {
      const box = cell.getBoundingClientRect();
      return [Math.round(box.left), Math.round(box.right)];
    }) : [];
    const box = table.getBoundingClientRect();
    const editing = table.querySelector(".is-editing");
    const active = editing ? [Number(editing.dataset.row), Number(editing.dataset.col)] : null;
    const selected = table.querySelectorAll(".is-selected").length;
    const flash = table.querySelectorAll(".cm-flash").length;
    const text = editing ? editing.querySelector(".cm-content").textContent : null;
    return JSON.stringify({ rows, cols, table: [box.left, box.top, box.right, box.bottom].map(Math.round), active,
      selected, flash, text });
  };
  setInterval(() => {
    const now = geometry();
    if (!now || now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`table-geom ${now}`, {}).catch(() => {});
  }, 100);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
