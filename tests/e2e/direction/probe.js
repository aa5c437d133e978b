// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-direction. Whenever what the
// active view shows changes it tells the test through a page command of that name, which the probe hook
// writes on standard error: TEST-COMMAND "direction {\"lines\":[{\"text\",\"dir\",\"gapLeft\",\"gapRight\",
// \"bar\",\"bullet\",\"end\"}...],\"cells\":[{\"text\",\"dir\",\"gapLeft\",\"gapRight\",\"open\",\"row\",\"col\",
// \"left\",\"top\",\"width\",\"height\",\"selected\",\"inView\",\"tableDir\"}...],
// \"blocks\":[{\"text\",\"dir\",\"gapLeft\",\"gapRight\"}...],\"insertShown\"}": each line's, each table cell's (an open
// cell's from its editor) and each rendered HTML block's text, its computed direction (of the element that
// holds it), the room
// between its text and the left and right edges of its box, in the page's pixels, the side of a line's quote
// bar and of its list bullet ("left", "right" or null), and the side of the text its last character is
// drawn at; a cell also gives its row and column in the table, its box in the page, whether it is selected,
// whether it lies whole in the part of its grid in view, and the direction its table's columns run in;
// insertShown says whether a table's insert button shows, controls the boxes ({"left", "right"}) of the row
// handle, the insert button and the add-column button that show, by those names; htmlCells are the cells of
// tables in rendered HTML ({"text", "left", "right"}).
(() => {
  let last = "";
  // The left and right ends of the boxes of a node's text (of its text nodes alone, not of its elements).
  const textBox = (node) => {
    const rects = [];
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(text);
      rects.push(...[...range.getClientRects()].filter((r) => r.width > 0));
    }
    return rects.length ? { left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)) }
      : null;
  };
  const gaps = (box, node) => {
    const text = textBox(node);
    if (!text) return [null, null];
    const outer = box.getBoundingClientRect();
    return [Math.round(text.left - outer.left), Math.round(outer.right - text.right)];
  };
  // The element that holds a node's first text.
  const textHolder = (node) => {
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) if (text.data.trim()) return text.parentElement;
    return node;
  };
  // Which half of the line's text a box lies in.
  const side = (line, node) => {
    const text = textBox(line);
    const box = node.getBoundingClientRect();
    return text ? ((box.left + box.right) / 2 < (text.left + text.right) / 2 ? "left" : "right") : null;
  };
  // The side of the line's text where its last character is drawn.
  const endSide = (line) => {
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    let lastText = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.trim()) lastText = node;
    if (!lastText) return null;
    const range = document.createRange();
    const end = lastText.data.trimEnd().length;
    range.setStart(lastText, end - 1);
    range.setEnd(lastText, end);
    const box = range.getBoundingClientRect();
    const text = textBox(line);
    return (box.left + box.right) / 2 < (text.left + text.right) / 2 ? "left" : "right";
  };
  const box = (node) => {
    const { left, top, width, height } = node.getBoundingClientRect();
    return { left: Math.round(left), top: Math.round(top), width: Math.round(width), height: Math.round(height) };
  };
  // Whether the cell lies whole inside the part of its grid's scroller in view.
  const inScroller = (cell) => {
    const outer = cell.closest(".cm-table-scroll").getBoundingClientRect();
    const { left, right } = cell.getBoundingClientRect();
    return left >= outer.left - 1 && right <= outer.right + 1;
  };
  const report = () => {
    const view = document.querySelector(".mp-view.is-active");
    if (!view) return null;
    const lines = [...view.querySelectorAll(".cm-content > .cm-line")].map((line) => {
      const style = getComputedStyle(line);
      const [gapLeft, gapRight] = gaps(line, line);
      const bar = parseFloat(style.borderLeftWidth) > 0 ? "left" : parseFloat(style.borderRightWidth) > 0 ? "right"
        : null;
      const bullet = line.querySelector(".cm-bullet");
      return { text: line.textContent, dir: style.direction, gapLeft, gapRight, bar,
        bullet: bullet && side(line, bullet), end: endSide(line) };
    });
    const cells = [...view.querySelectorAll(".cm-table th, .cm-table td")].map((cell) => {
      const inner = cell.querySelector(".cm-line") || cell.querySelector(".cm-table-cell");
      const [gapLeft, gapRight] = gaps(cell, inner);
      return { text: inner.textContent, dir: getComputedStyle(inner).direction, gapLeft, gapRight,
        open: inner.classList.contains("cm-line"), row: Number(cell.dataset.row), col: Number(cell.dataset.col),
        ...box(cell), selected: cell.classList.contains("is-selected"), inView: inScroller(cell),
        tableDir: getComputedStyle(cell.closest("table")).direction };
    });
    // Blocks of rendered HTML, which lie in the content beside its lines.
    const blocks = [...view.querySelectorAll(".cm-content > :not(.cm-line):not(.cm-table-widget)")]
      .filter((block) => block.textContent.trim()).map((block) => {
        const [gapLeft, gapRight] = gaps(block, block);
        return { text: block.textContent.trim(), dir: getComputedStyle(textHolder(block)).direction, gapLeft,
          gapRight };
      });
    const insertShown = !!view.querySelector(".cm-table-insert.is-visible");
    const controls = {};
    for (const [name, selector] of [["rowHandle", ".cm-table-row-handle"], ["insert", ".cm-table-insert"],
      ["addCol", ".cm-table-add-col"]]) {
      const node = view.querySelector(`${selector}.is-visible`);
      if (node)
        controls[name] = { left: Math.round(node.getBoundingClientRect().left),
          right: Math.round(node.getBoundingClientRect().right) };
    }
    const htmlCells = [...view.querySelectorAll(".cm-content table:not(.cm-table) :is(th, td)")].map((cell) => ({
      text: cell.textContent.trim(),
      left: Math.round(cell.getBoundingClientRect().left),
      right: Math.round(cell.getBoundingClientRect().right),
    }));
    return JSON.stringify({ lines, cells, blocks, insertShown, controls, htmlCells });
  };
  setInterval(() => {
    const now = report();
    if (!now || now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`direction ${now}`, {}).catch(() => {});
  }, 100);
})();
