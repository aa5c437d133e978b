// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-note-blocks: tells, whenever
// it changes, what the active note shows as the page command "blocks-state <json>" (written on standard
// error as TEST-COMMAND by the probe hook): the rendered links with their targets and places, the lines of
// text in view, where the text of given lines starts, the left edges of code blocks, quote bars and table
// grids, the disclosures with their summaries and whether they are open, the line numbers' boxes, and the
// places of the items of an open popup menu.
(() => {
  let last = "";
  const round = (n) => Math.round(n * 10) / 10;
  const centre = (box) => [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  // The left edge of the first visible character of a line's own text (widgets, hidden marks and a list
  // item's marker left out); in a widget of its own (`inWidget`), of the widget's text.
  const textLeft = (line, inWidget = false) => {
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!inWidget && node.parentElement.closest('[contenteditable="false"]')) continue;
      if (node.parentElement.closest(".cm-list-prefix, .cm-list-number")) continue;
      for (let at = 0; at < node.data.length; at++) {
        if (/\s/.test(node.data[at])) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) return round(box.left);
      }
    }
    return null;
  };
  const state = () => {
    const view = document.querySelector(".mp-view.is-active");
    const content = view?.querySelector(".cm-content");
    if (!content) return JSON.stringify({});
    const lines = [...content.querySelectorAll(".cm-line")];
    const starts = {};
    for (const line of lines) {
      const text = line.textContent.trim();
      if (text && !(text in starts)) starts[text] = textLeft(line);
    }
    const leftOf = (selector) =>
      [...content.querySelectorAll(selector)].map((el) => round(el.getBoundingClientRect().left));
    const quoteBars = lines.filter((line) => line.classList.contains("cm-quote"))
      .map((line) => [line.textContent.trim(), round(line.getBoundingClientRect().left)]);
    const bullets = [...content.querySelectorAll(".cm-bullet")].map((
      bullet,
    ) => [bullet.closest(".cm-line")?.textContent.trim() ?? "", round(bullet.getBoundingClientRect().left)]);
    return JSON.stringify({
      lines: lines.slice(0, 60).map((line) => line.textContent),
      starts,
      links: [...content.querySelectorAll(".cm-rendered-link")].map((
        link,
      ) => [link.textContent, link.dataset.linkTarget ?? "", centre(link.getBoundingClientRect())]),
      code: leftOf(".cm-line.cm-codeblock:not(.cm-codeblock-end)"),
      codeLabels: content.querySelectorAll(".cm-code-label").length,
      quoteBars,
      bullets,
      grids: leftOf(".cm-table"),
      details: [...content.querySelectorAll(".cm-html-block details")].map((details) => {
        const summary = details.querySelector("summary");
        return { summary: summary?.textContent ?? "", open: details.open,
          body: details.open ? details.innerText.replace(/\s+/g, " ").trim() : "",
          emphasis: [...details.querySelectorAll("em")].map((em) => em.textContent),
          at: summary ? centre(summary.getBoundingClientRect()) : null };
      }),
      html: [...content.querySelectorAll(".cm-html-block")].map((block) => [block.innerText.trim(),
        textLeft(block, true)]
      ),
      gutter: [...(view.querySelectorAll(".cm-lineNumbers .cm-gutterElement") ?? [])]
        .filter((el) => el.textContent.trim() !== "" && el.style.visibility !== "hidden")
        .map((el) => {
          const b = el.getBoundingClientRect();
          return [el.textContent.trim(), round(b.top), round(b.bottom)];
        }),
      menu: Object.fromEntries(
        [...document.querySelectorAll(".mp-popup-menu button")].map((
          button,
        ) => [button.textContent.trim(), centre(button.getBoundingClientRect())]),
      ),
    });
  };
  setInterval(() => {
    const now = state();
    if (now === last) return;
    last = now;
    window.__MIRELPAD_LAYER__.invoke(`blocks-state ${now}`, {}).catch(() => {});
  }, 50);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
