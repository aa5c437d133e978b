// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-table-cells. Whenever the
// shown grid's layout changes it tells the test through a page command of that name, which the probe hook
// writes on standard error: TEST-COMMAND "cell-layout {\"rows\":[[top,bottom]...],\"cols\":[[left,right]...],
// \"lines\":[[<the lines each cell's text takes>...]...],\"active\":[row,col]|null,\"selected\":<count>,
// \"scrolls\":<whether the grid scrolls sideways>,\"openText\":<the text the open cell shows>|null,
// \"openLink\":[x,y]|null,\"openMissing\":<the open link's tooltip when it is drawn missing>|null,
// \"missing\":[<the tooltip of each rendered cell's link drawn missing>...],\"note\":<the note bar's text>|null}"
// in the page's pixels. An open cell's lines are those of its editor; the text it shows leaves out the marks
// its editor hides; openLink is the middle of the rendered link in the open cell.
(() => {
  let last = "";
  // The distinct tops of the boxes a text's lines make.
  const lineCount = (node) => {
    if (!node) return 0;
    const range = document.createRange();
    range.selectNodeContents(node);
    return new Set([...range.getClientRects()].filter((box) => box.width > 0).map((box) => Math.round(box.top)))
      .size;
  };
  const layout = () => {
    const view = document.querySelector(".mp-view.is-active");
    const table = view && view.querySelector(".cm-table");
    if (!table) return null;
    const trs = [...table.querySelectorAll("tr")].filter((tr) => tr.querySelector("[data-row]"));
    const rows = trs.map((tr) => {
      const box = tr.getBoundingClientRect();
      return [Math.round(box.top), Math.round(box.bottom)];
    });
    const cols = [...trs[0].children].map((cell) => {
      const box = cell.getBoundingClientRect();
      return [Math.round(box.left), Math.round(box.right)];
    });
    const lines = trs.map((tr) =>
      [...tr.children].map((cell) => lineCount(cell.querySelector(".cm-line") || cell.querySelector(".cm-table-cell")))
    );
    const editing = table.querySelector(".is-editing");
    const active = editing ? [Number(editing.dataset.row), Number(editing.dataset.col)] : null;
    const scroller = view.querySelector(".cm-table-scroll");
    const content = editing && editing.querySelector(".cm-content");
    const link = content && content.querySelector(".cm-rendered-link");
    const linkBox = link && link.getBoundingClientRect();
    const missingTip = (node) =>
      node && node.closest(".cm-link-missing") ? node.closest(".cm-link-missing").title
        : null;
    const missing = [...table.querySelectorAll(".cm-table-cell [data-link-kind]")]
      .filter((node) => !node.closest(".cm-table-float") && node.closest(".cm-link-missing"))
      .map(missingTip);
    const bar = view.querySelector(".mp-agentbar:not([hidden]) .mp-agentbar-text");
    return JSON.stringify({ rows, cols, lines, active, selected: table.querySelectorAll(".is-selected").length,
      scrolls: scroller.scrollWidth > scroller.clientWidth, openText: content ? content.textContent : null,
      openLink: linkBox ? [Math.round(linkBox.left + linkBox.width / 2), Math.round(linkBox.top + linkBox.height / 2)]
        : null, openMissing: missingTip(link), missing, note: bar ? bar.textContent : null });
  };
  setInterval(() => {
    const now = layout();
    if (!now || now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`cell-layout ${now}`, {}).catch(() => {});
  }, 100);
})();
