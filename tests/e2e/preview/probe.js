// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-preview: tells what the
// active document shows, whenever that changes, as the page command "preview-state <json>" (written on
// standard error as TEST-COMMAND by the probe hook): the visible text, the images' natural widths, the
// typeset math, the task boxes, whether a folded callout body is hidden, the scroll position, the places
// of the things a test clicks, the colour of links, and any content-security-policy refusal.
(() => {
  const refused = [];
  document.addEventListener("securitypolicyviolation", (event) => refused.push(`${event.violatedDirective} ${event.blockedURI}`));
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
      bold: textRect(content, "bold words"),
      wiki: rect(content.querySelector('[data-link-kind="wiki"]')),
      web: rect(content.querySelector('[data-link-kind="url"]')),
      top: textRect(content, "the top"),
      task: rect(content.querySelector(".cm-task-checkbox")),
      chevron: rect(content.querySelector(".cm-callout-fold")),
      linkColour: content.querySelector('[data-link-kind="url"]') ? getComputedStyle(content.querySelector('[data-link-kind="url"]')).color : null,
      refused,
    };
    const json = JSON.stringify(state);
    if (json === last) return;
    last = json;
    window.__MIRELPAD_LAYER__.invoke(`preview-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 200);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
