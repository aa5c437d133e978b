// Runs inside the real editor's page (joined at document start by MIRELPAD_TEST_PROBE). Once the note of
// the suite shows, with one line in its raw form, it puts the page in each of the eight theme variants and
// measures every piece of text that shows: its colour against the background under it, with alpha and
// opacity blended, as the WCAG contrast ratio. Answers {variant: {checked, failures: [...]}}.
(() => {
  const VARIANTS = ["blatt", "papier", "moos", "tinte"].flatMap((name) => [[name, "light"], [name, "dark"]]);
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  const parse = (text) => {
    const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    const s = /color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)/.exec(text);
    if (s) return [s[1] * 255, s[2] * 255, s[3] * 255, s[4] === undefined ? 1 : +s[4]];
    return [0, 0, 0, 0];
  };
  const over = (top, below) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");

  // The colour behind an element: its own and its ancestors' backgrounds laid over each other.
  const background = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const colour = parse(getComputedStyle(e).backgroundColor);
      if (colour[3] > 0) layers.push(colour);
      if (colour[3] >= 1) break;
    }
    let result = [255, 255, 255, 1];
    for (const layer of layers.reverse()) result = over(layer, result);
    return result;
  };
  const opacity = (element) => {
    let value = 1;
    for (let e = element; e; e = e.parentElement) value *= +getComputedStyle(e).opacity;
    return value;
  };

  const measure = () => {
    const failures = [];
    let checked = 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!element || !node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const style = getComputedStyle(element);
      if (style.visibility !== "visible") continue;
      const colour = parse(style.color);
      const alpha = colour[3] * opacity(element);
      if (alpha === 0) continue; // drawn invisible on purpose (hidden marks)
      const behind = background(element);
      const shown = over([colour[0], colour[1], colour[2], alpha], behind);
      const contrast = ratio(shown, behind);
      checked++;
      if (contrast < 4.5) {
        failures.push({ text: node.textContent.trim().slice(0, 24), classes: String(element.className),
          colour: hex(shown), background: hex(behind), ratio: Math.round(contrast * 100) / 100 });
      }
    }
    return { checked, failures };
  };

  // The bars above and below the text are chrome: the fonts that differ from the interface's.
  const barFonts = () => {
    const chrome = getComputedStyle(document.body).fontFamily;
    return [".mp-agentbar-text", ".mp-countbar"].map((selector) => document.querySelector(selector))
      .filter((element) => element && getComputedStyle(element).fontFamily !== chrome)
      .map((element) => `${element.className}: ${getComputedStyle(element).fontFamily}`);
  };

  window.__mirelpadProbe = async () => {
    // The suite puts the cursor on the raw line once the editor answers; the note is drawn by then.
    // The code block's language loads on its own: its comment is a token of its own once it has.
    const highlighted = () =>
      [...document.querySelectorAll(".cm-content span")].some((s) => s.textContent === "# a comment");
    const bars = () =>
      document.querySelector(".mp-agentbar:not([hidden]) .mp-agentbar-text")?.textContent.includes(
        "changed this file",
      ) &&
      document.querySelector(".mp-countbar")?.textContent.includes("words");
    const drawn = () => document.body.innerText.includes("](https://example.org/page)") && highlighted() && bars();
    for (let i = 0; i < 600 && !drawn(); ++i) await settle(50);
    await settle(500);
    // The variants are set as the page sets them: on the document's root and on the page root.
    const roots = [document.documentElement, document.querySelector("#app")].filter(Boolean);
    const results = {};
    for (const [name, variant] of VARIANTS) {
      for (const root of roots) {
        root.setAttribute("data-theme", variant);
        root.setAttribute("data-theme-name", name);
      }
      await frames();
      results[`${name} ${variant}`] = { ...measure(), drawn: drawn(), barFonts: barFonts() };
    }
    return results;
  };
})();
