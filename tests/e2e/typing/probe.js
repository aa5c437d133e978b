// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-typing: tells, whenever it
// changes, what the active note shows as the page command "typing-state <json>" (written on standard error
// as TEST-COMMAND by the probe hook): how many table grids it holds, whether the focus is in one of them,
// whether the closing bold marks show, where the words of the line with bold text are on the screen, the
// text of the rendered HTML blocks as they show it, the first lines of text it shows, where the last cell of
// a table grid is, and where a table and a code block sit.
(() => {
  let last = "";
  const wordsAt = (root) => {
    const out = {};
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const match of node.data.matchAll(/[A-Za-z]+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const box = range.getBoundingClientRect();
        if (box.width > 0 && !(match[0] in out))
          out[match[0]] = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
      }
    }
    return out;
  };
  // Where a table and a code block sit beside the text: the left edges of the text and of the table, the
  // room between two paragraphs' lines and between a paragraph's line and the table below it, and the
  // height of a code block's hidden closing fence.
  const layout = (view) => {
    const lines = [...view.querySelectorAll(".cm-line")];
    const line = (text) => lines.find((l) => l.textContent === text)?.getBoundingClientRect();
    const first = line("A paragraph before.");
    const second = line("Another paragraph.");
    const table = view.querySelector(".cm-table")?.getBoundingClientRect();
    const end = view.querySelector(".cm-codeblock-end.cm-codeblock-fence-hidden")?.getBoundingClientRect();
    if (!first || !second || !table || !end) return null;
    const text = document.createRange();
    text.selectNodeContents(lines.find((l) => l.textContent === "Another paragraph.").firstChild);
    return {
      textLeft: Math.round(text.getBoundingClientRect().left),
      tableLeft: Math.round(table.left),
      paragraphGap: Math.round(second.top - first.bottom),
      tableGap: Math.round(table.top - second.bottom),
      fenceHeight: Math.round(end.height),
    };
  };
  // The middle of the last cell of the first table grid, on the screen.
  const lastCell = (view) => {
    const cells = view.querySelectorAll(".cm-table-widget td");
    const box = cells[cells.length - 1]?.getBoundingClientRect();
    return box ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;
  };
  const state = () => {
    const view = document.querySelector(".mp-view.is-active .cm-content");
    if (!view) return JSON.stringify({});
    const bold = [...view.querySelectorAll(".cm-line")].find((line) => line.textContent.includes("quick"));
    return JSON.stringify({
      grids: view.querySelectorAll(".cm-table-widget").length,
      inGrid: !!document.activeElement?.closest(".cm-table-widget"),
      boldLine: bold ? bold.textContent : null,
      words: bold ? wordsAt(bold) : {},
      html: [...view.querySelectorAll(".cm-html-block")].map((block) => block.innerText.replace(/\s+/g, " ").trim()),
      lines: [...view.querySelectorAll(".cm-line")].slice(0, 40).map((line) => line.textContent),
      lastCell: lastCell(view),
      layout: layout(view),
    });
  };
  setInterval(() => {
    const now = state();
    if (now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`typing-state ${now}`, {}).catch(() => {});
  }, 50);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
