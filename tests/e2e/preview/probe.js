// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-preview: tells what the
// active document shows, whenever that changes, as the page command "preview-state <json>" (written on
// standard error as TEST-COMMAND by the probe hook): the visible text, the images' natural widths, the
// typeset math, the task boxes, whether a folded callout body is hidden, the scroll position, the places
// of the things a test clicks, the theme shown and the colour of links, and any content-security-policy refusal.
(() => {
  const refused = [];
  document.addEventListener("securitypolicyviolation",
    (event) => refused.push(`${event.violatedDirective} ${event.blockedURI}`));
  const rect = (element) => {
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return box.width > 0 ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;
  };
  const textRect = (root, wanted) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at + 1);
      range.setEnd(node, at + 2);
      const box = range.getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
    }
    return null;
  };
  // How the page draws the selection: one box per visual line of text as tall as the line, none reaching
  // into a list prefix, a line the selection runs past shown 0.4 em beyond its text, and a selected block
  // widget covered across the content's width.
  const selectionCheck = (content) => {
    const boxes = [...document.querySelectorAll(".mp-view.is-active .mp-selectionLayer .cm-selectionBackground")].map((
      b,
    ) => b.getBoundingClientRect());
    if (boxes.length === 0) return null;
    const area = content.getBoundingClientRect();
    const lines = [];
    for (const line of content.querySelectorAll(".cm-line")) {
      const r = line.getBoundingClientRect();
      const mine = boxes.filter((b) => (b.top + b.bottom) / 2 >= r.top && (b.top + b.bottom) / 2 <= r.bottom);
      if (mine.length === 0) continue;
      const style = getComputedStyle(line);
      // The end of the line's own text: widgets (a fold chevron, a bullet) do not count.
      const text = [];
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement.closest('[contenteditable="false"]')) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        text.push(...[...range.getClientRects()].filter((x) => x.width > 0));
      }
      const textEnd = text.length ? Math.max(...text.map((x) => x.right)) : null;
      const prefix = line.querySelector(".cm-list-prefix");
      lines.push({
        text: line.textContent.slice(0, 24),
        boxes: mine.length,
        tall: mine.every((b) => b.height >= parseFloat(style.lineHeight) - 0.5),
        prefixRight: prefix ? Math.round(prefix.getBoundingClientRect().right) : null,
        left: Math.round(Math.min(...mine.map((b) => b.left))),
        pastEnd: textEnd === null ? null : Math.round((Math.max(...mine.map((b) => b.right)) - textEnd) * 10) / 10,
        em04: Math.round(parseFloat(style.fontSize) * 4) / 10,
      });
    }
    const widget = content.querySelector(".cm-math-block");
    const w = widget?.getBoundingClientRect();
    const widgetBox = w ? boxes.find((b) => b.top <= w.top + 1.5 && b.bottom >= w.bottom - 1.5) : null;
    return {
      lines,
      widget: w ? [w.left, w.right, w.top, w.bottom].map(Math.round) : null,
      near: w
        ? boxes.filter((b) => b.bottom > w.top && b.top < w.bottom).map((b) =>
          [b.left, b.right, b.top, b.bottom].map(Math.round)
        ) : null,
      area: [area.left, area.right].map(Math.round),
      widgetFullWidth: widgetBox
        ? Math.abs(widgetBox.left - area.left) < 1.5 && Math.abs(widgetBox.right - area.right) < 1.5 : false,
    };
  };
  const inView = (caret, scroller) => {
    if (!caret || !scroller) return false;
    const c = caret.getBoundingClientRect();
    const box = scroller.getBoundingClientRect();
    return c.height > 0 && c.top >= box.top && c.bottom <= box.bottom;
  };
  let last = "";
  const report = () => {
    const view = document.querySelector(".mp-view.is-active");
    const content = view?.querySelector(".cm-content");
    if (!content) return;
    const state = {
      text: content.innerText,
      images: [...content.querySelectorAll(".cm-image-wrap img, .cm-image-block img")].map((img) => img.naturalWidth),
      math: content.querySelectorAll(".katex").length,
      mathFont: document.fonts.check("16px KaTeX_Main"),
      tasks: [...content.querySelectorAll(".cm-task-checkbox")].map((box) => box.getAttribute("aria-checked")),
      hiddenBody: content.querySelector(".cm-hidden-block") !== null,
      scrollTop: Math.round(view.querySelector(".cm-scroller").scrollTop),
      caretInView: inView(view.querySelector(".cm-cursor-primary"), view.querySelector(".cm-scroller")),
      pageHeight: view.querySelector(".cm-scroller").clientHeight,
      bold: textRect(content, "bold words"),
      wiki: rect(content.querySelector('[data-link-kind="wiki"]')),
      web: rect(content.querySelector('[data-link-kind="url"]')),
      top: textRect(content, "the top"),
      task: rect(content.querySelector(".cm-task-checkbox")),
      chevron: rect(content.querySelector(".cm-callout-fold")),
      theme: `${document.documentElement.dataset.theme} ${document.documentElement.dataset.themeName}`,
      linkColour: content.querySelector('[data-link-kind="url"]')
        ? getComputedStyle(content.querySelector('[data-link-kind="url"]')).color : null,
      refused,
      selection: selectionCheck(content),
      // Where the focus is, for a check that fails: the page's, the view's own flag and the active element.
      focus: [document.hasFocus(), view.querySelector(".cm-editor.cm-focused") !== null,
        document.activeElement?.className ?? null],
      caret: (() => {
        const sel = document.getSelection();
        return sel && sel.anchorNode ? (sel.anchorNode.textContent ?? "").slice(0, 30) : null;
      })(),
    };
    const json = JSON.stringify(state);
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`preview-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 200);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
