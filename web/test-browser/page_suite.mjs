// Drives the built page (web/dist) in Debian's chromium with the fake host of the harness.
// Prints "SUITE-RESULT <passed> <failed>" as its last line.
import { HOST, check, clearSent, deliver, equal, openDocument, runSuite, sent, sleep, waitFor } from "./harness.mjs";

const LONG_TEXT = Array.from({ length: 300 }, (_, i) => `Line ${i + 1} of a long document`).join("\n");

// Sections with the widgets whose drawn heights differ from the editor's guesses: math, folded callouts,
// task boxes, HTML, and paragraphs that wrap.
const widgetSection = (n) =>
  `## Section ${n}\n\nSome *emphasis*, a [link](https://example.org/${n}) and \`code\` in paragraph ${n}.\n\n- item one\n- item two\n\n$$\nx_{${n}}^2 + y^2\n$$\n\n> [!note]- Callout ${n}\n> Its body.\n\n- [ ] task ${n}\n- [x] done\n\n<p><b>HTML</b> ${n}</p>\n\nInline $a_{${n}}$ and ==marked== [[Note ${n}]]. ${
    "A paragraph that wraps over lines of the view. ".repeat(n % 3 * 4)
  }\n\n`;
const WIDGET_NOTE = Array.from({ length: 300 }, (_, i) => widgetSection(i + 1)).join("");

/** Opens a CSV text in table mode and its cell under the selector, with a click. */
async function openCsvCell(page, text, path, selector, docId = "t1") {
  await deliver(page, HOST);
  await openDocument(page, docId, text, { path, mode: "table", fileType: "csv" });
  await waitFor(page, (selector) => document.querySelector(`.mp-view.is-active ${selector}`), selector, "the grid");
  const box = await page.evaluate((selector) => {
    const r = document.querySelector(`.mp-view.is-active ${selector}`).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
  await page.mouse.click(box.x, box.y);
  await waitFor(page, () => document.querySelector(".cm-table .is-editing .cm-content"), null, "the cell editor");
}

/**
 * Clicks into the text at the middle of what the view shows, at a point on the screen as a person does. A click
 * on the editor's element instead waits for the element to hold still, and while the editor still measures the
 * lines of a long note it does not: the click is then tried again with the element scrolled to its end or its
 * middle first.
 */
async function clickInView(page) {
  const point = await page.evaluate(() => {
    const content = document.querySelector(".mp-view.is-active .cm-content").getBoundingClientRect();
    const shown = document.querySelector(".mp-view.is-active .cm-scroller").getBoundingClientRect();
    const top = Math.max(content.top, shown.top);
    return { x: content.left + content.width / 2, y: (top + Math.min(content.bottom, shown.bottom)) / 2 };
  });
  await page.mouse.click(point.x, point.y);
}

const tests = {
  async "sends ready then palette first, and takes shell calls only after host"(page) {
    const [ready, palette] = await sent(page);
    equal(ready, { type: "ready" }, "first message");
    equal(palette.type, "palette", "second message");
    equal(palette.themes.map((t) => t.name), ["blatt", "papier", "moos", "tinte"], "themes");
    equal(palette.colors.length, 9, "accent colours");
    check(palette.themes.every((t) => /^#[0-9a-f]{6}$/.test(t.light.surface) && /^#[0-9a-f]{6}$/.test(t.dark.accent)),
      "colours are #rrggbb");
    // Each theme's text and accent colour, as the engine draws them in that theme.
    const drawn = await page.evaluate(() => {
      const out = {};
      for (const name of ["blatt", "papier", "moos", "tinte"])
        for (const mode of ["light", "dark"]) {
          const probe = document.createElement("div");
          probe.dataset.theme = mode;
          probe.dataset.themeName = name;
          probe.innerHTML = '<span style="color: var(--text)"></span><span style="color: var(--accent)"></span>';
          document.body.appendChild(probe);
          out[`${name} ${mode}`] = [...probe.children].map((child) => getComputedStyle(child).color);
          probe.remove();
        }
      return out;
    });
    const hex = (rgb) =>
      "#" + rgb.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v).toString(16).padStart(2, "0")).join("");
    for (const theme of palette.themes) {
      for (const mode of ["light", "dark"]) {
        equal([theme[mode].text, theme[mode].accent], drawn[`${theme.name} ${mode}`].map(hex),
          `${theme.name} ${mode}: text and accent as drawn`);
      }
    }
    const early = await page.evaluate(() =>
      window.mirelpad.shellCall("getSettings").then(() => "resolved", (e) => e.code)
    );
    equal(early, "no-shell", "a call before host");
    await deliver(page, HOST);
    await clearSent(page);
    const result = page.evaluate(() => window.mirelpad.shellCall("getSettings", { a: 1 }));
    // A host without settings also makes the first-start panel ask for them, so the test's call is the one
    // with its own parameters, whatever number it got.
    await waitFor(page, () => window.__sent.some((m) => m.type === "shellCall" && m.params?.a === 1), null,
      "the shell call");
    const call = (await sent(page)).find((m) => m.type === "shellCall" && m.params?.a === 1);
    check(Number.isInteger(call.callId) && call.callId > 0, "the call has a number");
    equal(call, { type: "shellCall", callId: call.callId, method: "getSettings", params: { a: 1 } }, "shell call");
    await deliver(page, { type: "shellReply", callId: call.callId, result: { ok: true } });
    equal(await result, { ok: true }, "the call's result");
  },

  async "draws with the families the shell found, in the theme it shows, and with the whole lists before"(page) {
    const fonts = () => page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector)).fontFamily.replace(/\s+/g, " ");
      return { ui: style("body"), text: style(".mp-view .cm-content"), code: style(".cm-inline-code") };
    });
    await openDocument(page, "t1", "Some `code` here");
    await waitFor(page, () => document.querySelector(".mp-view .cm-inline-code"), null, "the inline code");
    const whole = await fonts();
    check(whole.ui.startsWith('mp-color-emoji, "Segoe UI Variable Text"') &&
      whole.code.startsWith('mp-color-emoji, "Cascadia Code"'),
      `the colour emoji, then the theme's whole lists without verdicts: ${JSON.stringify(whole)}`);
    await deliver(page, { ...HOST,
      fontFamilies: { "Segoe UI Variable Text": false, "Segoe UI Variable": false, "Segoe UI": true, Cantarell: false,
        Georgia: false, "Times New Roman": "Times", "Cascadia Code": false, "Cascadia Mono": false,
        Consolas: false } });
    equal(await fonts(), {
      ui: 'mp-color-emoji, "Segoe UI", -apple-system, BlinkMacSystemFont, Ubuntu, "Noto Sans", system-ui, sans-serif',
      text: 'mp-color-emoji, "Segoe UI", system-ui, sans-serif',
      code: 'mp-color-emoji, "Courier New", monospace',
    }, "the colour emoji, then the lists less the missing families");
    await deliver(page, { type: "theme", mode: "dark", name: "papier" });
    equal((await fonts()).text, "mp-color-emoji, Cambria, Times, serif", "the reading theme's text list");
    await deliver(page, { type: "theme", mode: "light", name: "moos" });
    equal((await fonts()).text, 'mp-color-emoji, "Segoe UI", system-ui, sans-serif',
      "back to the other themes' text list");
  },

  async "gives a note that fits no room to scroll, and keeps the column where it is when a note scrolls"(page) {
    await deliver(page, HOST);
    const look = (id) =>
      page.evaluate((id) => {
        const view = document.querySelector(`.mp-view[data-doc-id="${id}"]`);
        const scroller = view.querySelector(".cm-scroller");
        return { scrolls: scroller.scrollHeight > scroller.clientHeight,
          column: view.querySelector(".cm-content").getBoundingClientRect().left };
      }, id);
    // Three quarters of the pane's height of text: with the room below it, it would scroll.
    const height = await page.evaluate(() => window.innerHeight);
    const lines = Math.floor((height * 0.75 - 36) / 25.6);
    await openDocument(page, "t1", Array.from({ length: lines }, (_, i) => `Line ${i + 1}`).join("\n"));
    await sleep(200);
    const fits = await look("t1");
    equal(fits.scrolls, false, `${lines} lines in a pane of ${height} px do not scroll`);
    await openDocument(page, "t2", LONG_TEXT);
    await sleep(200);
    const long = await look("t2");
    equal(long.scrolls, true, "a long note scrolls");
    equal(long.column, fits.column, "the column stands where it stands in the note that fits");
    // Grown past the pane, the note gets its room below the last line again.
    await page.evaluate(() => {
      const view = document.querySelector('.mp-view[data-doc-id="t2"] .cm-scroller');
      view.scrollTop = view.scrollHeight;
    });
    await sleep(200);
    const room = await page.evaluate(() => {
      const scroller = document.querySelector('.mp-view[data-doc-id="t2"] .cm-scroller');
      const lines = scroller.querySelectorAll(".cm-line");
      return scroller.getBoundingClientRect().bottom - lines[lines.length - 1].getBoundingClientRect().bottom;
    });
    check(room > height * 0.3, `scrolled to its end, the long note shows room below its last line (${room} px)`);
  },

  async "answers requests for unknown documents and dialogs it cannot show"(page) {
    await deliver(page, HOST);
    await clearSent(page);
    await deliver(page, { type: "request", reqId: "r7", op: "read", docId: "t404", args: {} });
    await deliver(page, { type: "dialog", dialogId: "d1", kind: "confirm" });
    await waitFor(page, () => window.__sent.length >= 2, null, "both answers");
    equal(await sent(page), [
      { type: "response", reqId: "r7", error: 'No document with docId "t404"' },
      { type: "dialogResult", dialogId: "d1", choice: "cancel" },
    ], "answers");
  },

  async "typesets math with KaTeX's style sheet, put in before the page's own"(page) {
    await deliver(page, HOST);
    const early = await page.$$eval('link[rel="stylesheet"]', (links) => links.length);
    equal(early, 1, "no math style before the first formula");
    await openDocument(page, "t1", "Some $x^2$ here\n\nand more");
    await waitFor(page, () => document.querySelector(".mp-view .katex"), null, "the typeset formula");
    const sheets = await page.$$eval('link[rel="stylesheet"]',
      (links) => links.map((link) => link.getAttribute("href")));
    check(sheets.length === 2 && /katex-/.test(sheets[0]) && /index-/.test(sheets[1]),
      `the math sheet first: ${JSON.stringify(sheets)}`);
    const font = await page.$eval(".mp-view .katex", (element) => getComputedStyle(element).fontFamily);
    check(font.includes("KaTeX_Main"), `the formula in KaTeX's font: ${font}`);
  },

  async "autosaves typing 300 ms after the last key and clears dirty on written"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "# Title\n\nBody");
    await clearSent(page);
    await page.click(".mp-view.is-active .cm-content");
    await page.keyboard.press("Control+End");
    const t0 = Date.now();
    await page.keyboard.type(" typed", { delay: 20 });
    const lastKey = Date.now();
    await waitFor(page, () => window.__sent.some((m) => m.type === "changed"), null, "the change");
    const waited = Date.now() - lastKey;
    const messages = (await sent(page)).filter((m) => m.type !== "viewState" && m.type !== "spell");
    equal(messages[0], { type: "dirty", docId: "t1", dirty: true }, "dirty first");
    const changes = messages.filter((m) => m.type === "changed");
    equal(changes, [{ type: "changed", docId: "t1", text: "# Title\n\nBody typed", seq: 1, version: 1 }], "one change");
    check(waited >= 200 && Date.now() - t0 < 3000, `autosave came ${waited} ms after the last key`);
    await clearSent(page);
    await deliver(page, { type: "written", docId: "t1", seq: 1 });
    await waitFor(page, () => window.__sent.some((m) => m.type === "dirty"), null, "dirty false");
    equal((await sent(page)).filter((m) => m.type === "dirty"), [{ type: "dirty", docId: "t1", dirty: false }],
      "clean after written");
  },

  async "retries a failed write after 2 s and ignores a null seq"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "abc");
    await page.click(".mp-view.is-active .cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("d");
    await waitFor(page, () => window.__sent.some((m) => m.type === "changed"), null, "the first write");
    await clearSent(page);
    await deliver(page, { type: "writeFailed", docId: "t1", seq: null, error: "store" });
    const failedAt = Date.now();
    await deliver(page, { type: "writeFailed", docId: "t1", seq: 1, error: "Permission denied" });
    await waitFor(page, () => window.__sent.some((m) => m.type === "changed"), null, "the retry", 4000);
    const after = Date.now() - failedAt;
    check(after >= 1900 && after < 3000, `retry after ${after} ms`);
    equal((await sent(page)).filter((m) => m.type === "changed"), [{ type: "changed", docId: "t1", text: "abcd", seq: 2,
      version: 1 }], "the retry");
  },

  async "applies an outside change without local edits and keeps the document clean"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "one\ntwo\n");
    await clearSent(page);
    await deliver(page, { type: "external", docId: "t1", text: "one\ntwo\nthree\n", version: 2, ackSeq: null });
    await sleep(500);
    const text = await page.evaluate(() => window.mirelpad.activeView().text);
    equal(text, "one\ntwo\nthree\n", "the disk text");
    equal((await sent(page)).filter((m) => m.type === "changed" || m.type === "dirty"), [], "no save, no dirty");
  },

  async "keeps the other program's version on a conflict, and its history restores it"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "one\ntwo\nthree\n");
    await page.click(".mp-view.is-active .cm-content");
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("End");
    await page.keyboard.type(" by the user");
    const disk = "one\ntwo by another program\nthree\n";
    await deliver(page, { type: "external", docId: "t1", text: disk, version: 2, ackSeq: null });
    const bar = page.locator(".mp-view.is-active .mp-agentbar");
    await bar.locator('[data-fk="agentbar:disk"]').waitFor({ timeout: 3000 });
    const kept = "one\ntwo by the user\nthree\n";
    equal(await page.evaluate(() => window.mirelpad.activeView().text), kept, "the user's text stays");
    // The autosave writes the user's text over the other program's version, and the shell says so.
    await waitFor(page, (text) => window.__sent.some((m) => m.type === "changed" && m.text === text && m.version === 2),
      kept, "the kept text saved");
    const save = (await sent(page)).findLast((m) => m.type === "changed");
    await deliver(page, { type: "written", docId: "t1", seq: save.seq });
    await bar.locator('[data-fk="agentbar:history"]').click();
    const dialog = page.locator(".mp-history-dialog");
    await dialog.waitFor({ timeout: 3000 });
    equal(await dialog.locator(".mp-history-title").textContent(), "History of t1.md", "title");
    equal(await dialog.locator(".mp-history-item .mp-history-who").allTextContents(), ["On disk"], "one round on disk");
    equal(await page.evaluate(() => document.activeElement?.dataset.round), "1", "the round has the focus");
    equal(await dialog.locator(".mp-history-lines > span").allTextContents(),
      ["  one\n", "- two by another program\n", "+ two by the user\n", "  three\n"], "the diff from the disk text");
    await clearSent(page);
    await dialog.locator('[data-fk="history:restore"]').click();
    await waitFor(page, () => !document.querySelector(".mp-history-dialog"), null, "the dialog to close");
    equal(await page.evaluate(() => window.mirelpad.activeView().text), disk, "the other program's version is back");
    const note = await bar.locator(".mp-agentbar-text").textContent();
    check(/^Restored the text from before \d\d:\d\d( [AP]M)?\. Ctrl\+Z takes it back\.$/.test(note),
      `the restore note: ${note}`);
    check(await page.evaluate(() => document.activeElement?.classList.contains("cm-content")),
      "the editor has the focus");
    await waitFor(page, (text) => window.__sent.some((m) => m.type === "changed" && m.text === text), disk,
      "the restored text saved");
    await page.keyboard.press("Control+z");
    equal(await page.evaluate(() => window.mirelpad.activeView().text), kept, "undo takes the restore back");
  },

  async "a short text in a pane shorter than the window does not scroll"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "# Title\n\nOne line.");
    await sleep(100);
    const scroll = await page.evaluate(async () => {
      const view = document.querySelector(".mp-view.is-active");
      view.style.inset = "auto";
      view.style.width = "600px";
      view.style.height = "260px";
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const scroller = view.querySelector(".cm-scroller");
      return { scrollHeight: scroller.scrollHeight, clientHeight: scroller.clientHeight };
    });
    check(scroll.clientHeight > 200 && scroll.scrollHeight <= scroll.clientHeight,
      `nothing to scroll (${JSON.stringify(scroll)})`);
  },

  async "reckons an HTML block at the height it is drawn, its paragraph's margins included"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1",
      "Before\n\n<p><b>HTML</b> with a paragraph</p>\n\n<h2>And a heading</h2>\n\nAfter the blocks\n\nLast line");
    await waitFor(page, () => document.querySelectorAll(".mp-view.is-active .cm-html-block").length === 2, null,
      "the HTML blocks");
    await sleep(150);
    const offsets = await page.evaluate(() => {
      const view = window.mirelpad.activeView().view;
      return ["After the blocks", "Last line"].map((text) => {
        const at = view.state.doc.toString().indexOf(text);
        return Math.round(view.coordsAtPos(at, 1).top - (view.lineBlockAt(at).top + view.documentTop));
      });
    });
    check(offsets.every((offset) => Math.abs(offset) <= 3),
      `lines below the blocks stand where the editor reckons them (${offsets})`);
  },

  async "pages through a long note over lines drawn ahead, a page at a time, and back"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", WIDGET_NOTE);
    await clickInView(page);
    // Watches each page key: the drawn range before the key and once the key's frame has painted, and
    // whether the lines in view are all drawn.
    await page.evaluate(() => {
      const view = window.mirelpad.activeView().view;
      window.__keys = [];
      window.addEventListener("keydown", () => {
        const before = { ...view.viewport };
        requestAnimationFrame(() =>
          setTimeout(() => {
            const scroller = view.scrollDOM.getBoundingClientRect();
            const gaps = [0.1, 0.5, 0.9].filter((at) => {
              const hit = document.elementFromPoint(scroller.left + 80, scroller.top + scroller.height * at);
              return !hit?.closest(".cm-line, .cm-widgetBuffer, .cm-preview-widget, [class*='cm-']");
            });
            window.__keys.push({ before, after: { ...view.viewport }, top: view.scrollDOM.scrollTop,
              line: view.state.doc.lineAt(view.lineBlockAtHeight(view.scrollDOM.scrollTop).from).number,
              head: view.state.selection.main.head, gaps });
          }, 0)
        );
      }, true);
    });
    const pageHeight = await page.evaluate(() => window.mirelpad.activeView().view.scrollDOM.clientHeight);
    const press = async (key, times) => {
      for (let i = 0; i < times; i++) {
        await page.keyboard.press(key);
        await sleep(120);
      }
      return page.evaluate(() => window.__keys.splice(0));
    };
    const down = await press("PageDown", 12);
    equal(down.length, 12, "every key seen");
    down.forEach((key, i) => {
      // From the second key on the page it scrolls to was drawn while the last one was shown.
      if (i > 0) equal(key.after, key.before, `key ${i + 1}: nothing drawn in the key's frame`);
      equal(key.gaps, [], `key ${i + 1}: the lines in view are drawn`);
      const moved = key.top - (i === 0 ? 0 : down[i - 1].top);
      check(moved > pageHeight * 0.6 && moved <= pageHeight * 1.2,
        `key ${i + 1}: scrolled by a page (${moved} of ${pageHeight}) ${
          JSON.stringify(down.map((k) => [k.top, k.line]))
        }`);
      check(i === 0 || key.head > down[i - 1].head, `key ${i + 1}: the cursor went down`);
    });
    const up = await press("PageUp", 12);
    up.forEach((key, i) => {
      equal(key.gaps, [], `back, key ${i + 1}: the lines in view are drawn`);
      const moved = (i === 0 ? down[11].top : up[i - 1].top) - key.top;
      check(key.top === 0 || (moved > pageHeight * 0.6 && moved <= pageHeight * 1.2),
        `back, key ${i + 1}: scrolled by a page (${moved} of ${pageHeight}; ${JSON.stringify(up.map((k) => k.top))})`);
      if (i > 0) equal(key.after, key.before, `back, key ${i + 1}: nothing drawn in the key's frame`);
    });
    check(up[11].top < pageHeight, `back at the top (${up[11].top})`);
    // Anything else than paging ends the drawing ahead: typing draws no more than the editor's own range.
    await page.keyboard.type("x");
    await sleep(150);
    const range = await page.evaluate(() => {
      const view = window.mirelpad.activeView().view;
      return { drawn: view.lineBlockAt(view.viewport.to).bottom - view.lineBlockAt(view.viewport.from).top,
        shown: view.scrollDOM.clientHeight };
    });
    check(range.drawn < range.shown + 2200, `the drawn range after typing (${JSON.stringify(range)})`);
  },

  async "draws a long line among many short ones only around what is in view, and shows its text wherever it scrolls"(
    page,
  ) {
    await deliver(page, HOST);
    // The longest line the editor ever draws, watched from before the note opens: its first draw counts.
    await page.evaluate(() => {
      window.__longest = 0;
      new MutationObserver(() => {
        for (const line of document.querySelectorAll(".cm-line"))
          window.__longest = Math.max(window.__longest, line.textContent.length);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const lines = [["letters", "a".repeat(1_000_000)], ["words", "lorem ipsum dolor sit amet ".repeat(40_000)]];
    for (const [i, [what, line]] of lines.entries()) {
      const docId = `t${i + 1}`;
      await page.evaluate(() => (window.__longest = 0));
      await openDocument(page, docId, line + "\n" + "x\n".repeat(200_000),
        { path: `/home/u/${docId}.txt`, mode: "plain", fileType: "txt" });
      await sleep(300);
      const longest = await page.evaluate(() => window.__longest);
      check(longest > 0 && longest < 100_000, `${what}: the line is drawn around the view only (${longest} drawn)`);
      // Down the line and back: each point of the view shows the line's text, never a blank gap.
      for (const at of [0.5, 0.97, 0.2, 0]) {
        await page.evaluate((at) => {
          const view = window.mirelpad.activeView().view;
          const block = view.lineBlockAt(0);
          view.scrollDOM.scrollTop = block.top + at * (block.height - view.scrollDOM.clientHeight);
        }, at);
        await waitFor(page, () => {
          const view = window.mirelpad.activeView().view;
          const box = view.scrollDOM.getBoundingClientRect();
          const left = view.contentDOM.getBoundingClientRect().left + 30;
          return [0.1, 0.5, 0.9].every((y) =>
            document.elementFromPoint(left, box.top + box.height * y)?.classList.contains("cm-line")
          );
        }, null, `${what}: text at every point of the view, scrolled ${at} down the line`);
      }
    }
  },

  async "a held Page Down over pages never drawn leaves the cursor where it stood on the screen, and the view at rest"(
    page,
  ) {
    await deliver(page, HOST);
    await openDocument(page, "t1", WIDGET_NOTE);
    const look = () =>
      page.evaluate(() => {
        const view = window.mirelpad.activeView().view;
        const box = view.scrollDOM.getBoundingClientRect();
        const caret = view.coordsAtPos(view.state.selection.main.head);
        // Points down the window where no line of the text is drawn.
        const gaps = [0.05, 0.5, 0.95].filter((at) => {
          const hit = document.elementFromPoint(box.left + 80, box.top + box.height * at);
          return !hit?.closest(".cm-line, .cm-widgetBuffer, .cm-preview-widget, [class*='cm-']");
        });
        return { top: view.scrollDOM.scrollTop, head: view.state.selection.main.head,
          caret: caret && Math.round(caret.top - box.top), caretBottom: caret && Math.round(caret.bottom - box.top),
          height: box.height, line: view.defaultLineHeight, gaps };
      });
    // The cursor in the upper and in the lower half of the window: it keeps its place from the nearer edge.
    for (const [at, edge] of [[0.2, "caret"], [0.8, "caretBottom"]]) {
      const box = await page.evaluate(() => {
        const r = window.mirelpad.activeView().view.scrollDOM.getBoundingClientRect();
        return { x: r.left + 120, y: r.top, height: r.height };
      });
      await page.mouse.click(box.x, box.y + box.height * at);
      await sleep(400);
      const before = await look();
      // Held: a press on every repeat, faster than a page of widgets is drawn, and one release.
      for (let i = 0; i < 16; i++) {
        await page.keyboard.down("PageDown");
        await sleep(20);
      }
      await page.keyboard.up("PageDown");
      await sleep(500);
      const settled = await look();
      await sleep(1000);
      const later = await look();
      const shown = JSON.stringify({ before, settled, later });
      check(settled.head > before.head && settled.top > before.top + 8 * before.height, `paged on: ${shown}`);
      // Within two lines: a page key moves the cursor to a line a page's height on, which need not start
      // right there, and the block it lands in shows its markup.
      check(settled.caret !== null && Math.abs(settled[edge] - before[edge]) <= 2 * before.line,
        `the cursor where it stood on the screen: ${shown}`);
      equal([later.top, later.caret], [settled.top, settled.caret], `the view at rest: ${shown}`);
      equal(settled.gaps, [], `the lines in view are drawn: ${shown}`);
    }
  },

  async "pages on through paragraphs taller than a page, neither back nor stuck"(page) {
    const warnings = [];
    page.on("console", (message) => {
      if (message.type() === "warning") warnings.push(message.text());
    });
    await deliver(page, HOST);
    const text = Array.from({ length: 12 },
      (_, i) => `Paragraph ${i} ${"with words that wrap over many lines ".repeat(400)}`).join("\n\n");
    await openDocument(page, "t1", text);
    await clickInView(page);
    const tops = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("PageDown");
      await sleep(150);
      tops.push(await page.evaluate(() => window.mirelpad.activeView().view.scrollDOM.scrollTop));
    }
    const pageHeight = await page.evaluate(() => window.mirelpad.activeView().view.scrollDOM.clientHeight);
    const moves = tops.map((top, i) => top - (i === 0 ? 0 : tops[i - 1]));
    // The first key starts where the click put the cursor, in a stretch the editor had only guessed.
    check(moves.every((moved) => moved > 0), `every key scrolled on (${moves.join(",")})`);
    check(moves.slice(2).every((moved) => moved > pageHeight * 0.6 && moved <= pageHeight * 1.2),
      `by a page (${moves.join(",")} of ${pageHeight})`);
    equal(warnings.filter((text) => /stabilize|Measure loop/.test(text)), [], "the editor's measuring settled");
  },

  async "restores a view state and reports it back the same"(page) {
    await deliver(page, HOST);
    const state = { anchor: { line: 120, column: 3 }, head: { line: 120, column: 6 }, topLine: 100, topOffset: 7 };
    await openDocument(page, "t1", LONG_TEXT, { viewState: state });
    await sleep(100);
    const shown = await page.evaluate(() => {
      const view = window.mirelpad.activeView().view;
      const top = view.scrollDOM.getBoundingClientRect().top;
      const block = view.lineBlockAtHeight(top - view.documentTop);
      return { line: view.state.doc.lineAt(block.from).number, offset: Math.round(top - view.documentTop - block.top),
        head: view.state.selection.main.head };
    });
    equal(shown.line, 100, "top line after restore");
    check(Math.abs(shown.offset - 7) <= 1, `top offset ${shown.offset}`);
    await clearSent(page);
    await page.evaluate(() => window.mirelpad.activeView().view.scrollDOM.scrollBy(0, 1));
    await page.evaluate(() => window.mirelpad.activeView().view.scrollDOM.scrollBy(0, -1));
    await waitFor(page, () => window.__sent.some((m) => m.type === "viewState"), null, "the view state report", 3000);
    const reported = (await sent(page)).find((m) => m.type === "viewState");
    equal(reported, { type: "viewState", docId: "t1", state }, "reported state");
    // The same state given to a new view puts it at the same place.
    await openDocument(page, "t2", LONG_TEXT, { viewState: reported.state });
    await sleep(100);
    const again = await page.evaluate(() => {
      const view = window.mirelpad.activeView().view;
      return view.state.doc.lineAt(
        view.lineBlockAtHeight(view.scrollDOM.getBoundingClientRect().top - view.documentTop).from,
      ).number;
    });
    equal(again, 100, "top line in the second view");
  },

  async "keeps a restored view state when settings and theme arrive before the first paint"(page) {
    await deliver(page, HOST);
    const state = { anchor: { line: 120, column: 3 }, head: { line: 120, column: 3 }, topLine: 100, topOffset: 7 };
    // At start-up the shell sends the document, then its settings and theme in the same breath.
    await page.evaluate(([text, viewState]) => {
      window.__deliver({ type: "open", docId: "t1", text, path: "/home/u/t1.md", dir: "/home/u", mode: "markdown",
        fileType: "md", tooLarge: false, version: 1, viewState });
      window.__deliver({ type: "show", docId: "t1" });
      window.__deliver({ type: "settings", zoom: 1, flashSeconds: 1 });
      window.__deliver({ type: "theme", mode: "light", name: "blatt" });
    }, [LONG_TEXT, state]);
    // The documents' script may still be loading: the messages wait for it.
    await waitFor(page, () => document.querySelector(".mp-view.is-active .cm-content"), null, "the view of t1");
    await sleep(200);
    const line = await page.evaluate(() => {
      const view = window.mirelpad.activeView().view;
      return view.state.doc.lineAt(
        view.lineBlockAtHeight(view.scrollDOM.getBoundingClientRect().top - view.documentTop).from,
      ).number;
    });
    equal(line, 100, "top line after restore");
  },

  async "shows a recovery offer and sends its action to the shell"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "on disk", { recovery: { text: "unsaved edits", cause: "writeFailed" } });
    const bar = page.locator(".mp-view.is-active .mp-recoverybar");
    equal(await bar.getAttribute("aria-label"),
      "The file could not be saved when you closed the app, so your last edits are not in it.", "cause text");
    await clearSent(page);
    await bar.locator('[data-fk="recovery:openSeparately"]').click();
    await waitFor(page, () => window.__sent.some((m) => m.type === "shellCall"), null, "the recovery action");
    const call = (await sent(page)).find((m) => m.type === "shellCall");
    equal([call.method, call.params], ["recoveryAction", { tabId: "t1", action: "openSeparately" }], "the call");
    await deliver(page, { type: "shellReply", callId: call.callId, result: { ok: true } });
    await deliver(page, { type: "recoveryDone", docId: "t1" });
    await waitFor(page, () => !document.querySelector(".mp-recoverybar"), null, "the bar to go");
  },

  async "a page dialog covers the first-start card, which cannot be clicked until the dialog is answered"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "Some text");
    await deliver(page, { type: "settingsChanged", updateMode: null });
    await waitFor(page, () => document.querySelector(".mp-firststart:not([hidden]) .mp-fs-confirm"), null,
      "the first-start card");
    // What lies on top at the middle of the card's Confirm button, and whether the card is inert. Hit tests
    // pass by inert elements, so the stacking alone is read with the inert marks lifted for that moment.
    const atConfirm = () => page.evaluate(() => {
      const card = document.querySelector(".mp-firststart");
      const box = card.querySelector(".mp-fs-confirm").getBoundingClientRect();
      const inert = [...document.querySelectorAll("[inert]")].filter((element) => element.contains(card));
      for (const element of inert) element.inert = false;
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      for (const element of inert) element.inert = true;
      return { top: top?.className ?? null, onCard: card.contains(top), inert: inert.length > 0 };
    });
    equal(await atConfirm(), { top: "mp-fs-confirm", onCard: true, inert: false },
      "before the dialog the button is on top");
    await deliver(page, { type: "dialog", dialogId: "d1", kind: "message", level: "info", text: "Something" });
    await waitFor(page, () => document.querySelector(".mp-dialog-backdrop:not([hidden]) .mp-dialog"), null,
      "the dialog");
    equal(await atConfirm(), { top: "mp-dialog-backdrop", onCard: false, inert: true },
      "the backdrop lies over the card's button, and the card is inert");
    await clearSent(page);
    const box = await page.locator(".mp-fs-confirm").boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await sleep(200);
    equal((await sent(page)).filter((m) => m.type === "shellCall" && m.method === "updateSettings"), [],
      "a click at the card's Confirm button sends no choice");
    await page.locator('.mp-dialog-button[data-choice="ok"]').click();
    await waitFor(page, () => window.__sent.some((m) => m.type === "dialogResult"), null, "the dialog's answer");
    equal((await atConfirm()).onCard, true, "after the answer the card's button is on top again");
    await page.locator(".mp-fs-confirm").click();
    await waitFor(page, () => window.__sent.some((m) => m.type === "shellCall" && m.method === "updateSettings"),
      null, "the choice sent after the dialog");
  },

  async "turns Ctrl+wheel into zoom steps"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "zoom me");
    await clearSent(page);
    await page.mouse.move(300, 300);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -30);
    await sleep(30);
    await page.mouse.wheel(0, -30);
    await sleep(150);
    await page.mouse.wheel(0, 100);
    await page.keyboard.up("Control");
    await sleep(100);
    equal((await sent(page)).filter((m) => m.type === "zoom"), [{ type: "zoom", step: 1 }, { type: "zoom", step: -1 }],
      "zoom steps");
  },

  async "marks the words the shell reports and fixes one from the spell menu"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "Thsi is a tset\n\n`Thsi` code");
    await waitFor(page, () => window.__sent.some((m) => m.type === "spell"), null, "the spell request");
    const request = (await sent(page)).find((m) => m.type === "spell");
    equal(request.chunks.map((c) => c.text), ["Thsi is a tset", "       code"], "the masked lines");
    await deliver(page, { type: "spellResult", reqId: request.reqId, results: [
      { id: request.chunks[0].id, errors: [{ start: 0, length: 4 }, { start: 10, length: 4 }] },
      { id: request.chunks[1].id, errors: [] },
    ] });
    await waitFor(page, () => document.querySelectorAll(".cm-spell").length === 2, null, "two marks");
    const box = await page.locator(".cm-spell").first().boundingBox();
    await clearSent(page);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
    await waitFor(page, () => window.__sent.some((m) => m.type === "spellSuggest"), null, "the suggestion request");
    const ask = (await sent(page)).find((m) => m.type === "spellSuggest");
    equal(ask.word, "Thsi", "the word asked about");
    await deliver(page, { type: "spellSuggestResult", reqId: ask.reqId, suggestions: ["This", "Thai"] });
    await waitFor(page, () => document.querySelector(".mp-popup-menu"), null, "the menu");
    await page.keyboard.press("Enter");
    await waitFor(page, () => window.__sent.some((m) => m.type === "changed"), null, "the autosave");
    equal((await sent(page)).find((m) => m.type === "changed").text, "This is a tset\n\n`Thsi` code", "the fixed text");
  },

  async "marks words in a pipe table's rendered cells and opens the spell menu from one"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "Intro\n\n| Nmae | Value |\n|---|---|\n| tset | `Nmae` |\n");
    await waitFor(page, () => document.querySelector(".cm-table-widget td"), null, "the table grid");
    await waitFor(page, () => window.__sent.some((m) => m.type === "spell"), null, "the spell request");
    const request = (await sent(page)).find((m) => m.type === "spell");
    const results = request.chunks.map((c) => ({
      id: c.id,
      errors: [...c.text.matchAll(/\b(Nmae|tset)\b/g)].map((m) => ({ start: m.index, length: m[0].length })),
    }));
    check(request.chunks.every((c) => !c.text.includes("`")), "inline code is blanked in cells");
    await deliver(page, { type: "spellResult", reqId: request.reqId, results });
    await waitFor(page, () => document.querySelectorAll(".cm-table-widget .cm-spell").length === 2, null,
      "two marked cells");
    equal(await page.$$eval(".cm-table-widget .cm-spell", (els) => els.map((e) => e.textContent)), ["Nmae", "tset"],
      "the marked words");
    const box = await page.locator(".cm-table-widget td .cm-spell").first().boundingBox();
    await clearSent(page);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
    await waitFor(page, () => window.__sent.some((m) => m.type === "spellSuggest"), null, "the suggestion request");
    equal((await sent(page)).find((m) => m.type === "spellSuggest").word, "tset", "the word of the cell");
    check(!(await page.$(".mp-table-menu, .mp-popup-menu")), "no table menu over the spell menu");
  },

  async "a long CSV grid shows its own rows wherever it is scrolled to, a page at a time or at once"(page) {
    await deliver(page, HOST);
    const rows = ["n,text", ...Array.from({ length: 3000 }, (_, i) => `${i + 1},row ${i + 1}`)].join("\n") + "\n";
    await openDocument(page, "t1", rows, { path: "/home/u/long.csv", mode: "table", fileType: "csv" });
    await waitFor(page, () => document.querySelector(".cm-table td"), null, "the grid");
    // The body row at the middle of the view, and whether the rows kept are few: the grid shows a window of them.
    const middle = () => page.evaluate(async () => {
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      const scroller = document.querySelector(".mp-view.is-active .cm-scroller");
      const box = scroller.getBoundingClientRect();
      const table = document.querySelector(".cm-table").getBoundingClientRect();
      const y = Math.min((box.top + box.bottom) / 2, table.bottom - 10);
      const cell = document.elementFromPoint(table.left + 5, y)?.closest("td[data-row]");
      const kept = document.querySelectorAll(".cm-table tbody tr:not(.cm-table-spacer)").length;
      return { row: cell ? Number(cell.dataset.row) : null,
        text: cell?.parentElement.firstElementChild.textContent ?? null, kept };
    });
    const scroll = (how) =>
      page.evaluate((how) => {
        const scroller = document.querySelector(".mp-view.is-active .cm-scroller");
        scroller.scrollTop = how === "page" ? scroller.scrollTop + scroller.clientHeight
          : how === "end" ? scroller.scrollHeight : scroller.scrollHeight / 2;
      }, how);
    for (let i = 0; i < 12; i++) {
      await scroll("page");
      const seen = await middle();
      check(seen.row !== null && seen.text === String(seen.row),
        `page ${i + 1}: a row of the table in view, not a gap (${JSON.stringify(seen)})`);
      check(seen.kept < 300, `page ${i + 1}: only a window of the rows is kept (${seen.kept})`);
    }
    for (const how of ["half", "end"]) {
      await scroll(how);
      const seen = await middle();
      check(seen.row !== null && seen.text === String(seen.row),
        `scrolled to the ${how}: a row of the table in view (${JSON.stringify(seen)})`);
    }
    check((await middle()).row > 2900, "at the end the last rows show");
  },

  async "a wide table of few rows, as a grid and in a note, makes only the cells near the view and shows its own cells wherever it is scrolled"(
    page,
  ) {
    await deliver(page, HOST);
    const cols = 120;
    const csv = Array.from({ length: 141 }, (_, r) => Array.from({ length: cols }, (_, c) => `${r}.${c}`).join(","));
    const pipe = (cells) => "|" + cells.join("|") + "|";
    const note = ["# Wide", "", pipe(csv[0].split(",")), pipe(Array(cols).fill("---")),
      ...csv.slice(1).map((row) => pipe(row.split(",")))].join("\n");
    // And columns that run from the right, in a scroller that does not.
    const rtl = csv.map((row) => row.split(",").map((cell) => `א${cell}`).join(","));
    const tables = [{ docId: "t1", text: csv.join("\n") + "\n",
      extra: { path: "/home/u/wide.csv", mode: "table", fileType: "csv" } }, { docId: "n1", text: note + "\n",
      extra: {} }, { docId: "t2", text: rtl.join("\n") + "\n", prefix: "א",
      extra: { path: "/home/u/wide-rtl.csv", mode: "table", fileType: "csv" } }];
    for (const { docId, text, extra, prefix = "" } of tables) {
      await openDocument(page, docId, text, extra);
      await waitFor(page, () => document.querySelector(".mp-view.is-active .cm-table td"), null,
        `the table of ${docId}`);
      // The row at the middle of the view, its first cell's text, and how many cells the table holds.
      const seen = () => page.evaluate(async () => {
        for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
        const view = document.querySelector(".mp-view.is-active");
        const box = view.querySelector(".cm-scroller").getBoundingClientRect();
        const table = view.querySelector(".cm-table").getBoundingClientRect();
        const grid = view.querySelector(".cm-table-scroll").getBoundingClientRect();
        const y = Math.max(table.top + 5, Math.min((box.top + box.bottom) / 2, table.bottom - 10));
        const cell = document.elementFromPoint(Math.max(table.left, grid.left) + 5, y)?.closest("td[data-row]");
        return { row: cell ? Number(cell.dataset.row) : null,
          text: cell?.parentElement.querySelector("[data-col]").textContent ?? null,
          cells: view.querySelectorAll(".cm-table tr:not(.cm-table-spacer) > td, .cm-table th").length };
      });
      for (const at of [0, 0.5, 1]) {
        await page.evaluate((at) => {
          const scroller = document.querySelector(".mp-view.is-active .cm-scroller");
          const table = scroller.querySelector(".cm-table");
          const top = table.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
          scroller.scrollTop = top + at * (table.offsetHeight - scroller.clientHeight);
        }, at);
        const shown = await seen();
        check(shown.row !== null && shown.text?.startsWith(`${prefix}${shown.row}.0`),
          `${docId} scrolled to ${at}: a row of the table in view, not a gap (${JSON.stringify(shown)})`);
        check(shown.cells < 141 * cols / 2,
          `${docId} scrolled to ${at}: only some of the rows are made (${shown.cells} cells)`);
      }
      // Sideways, the cell in the middle of the view is its own, under its own header, and the grid keeps
      // its whole width: the columns not made stand in spacers of their widths (to a pixel or two: the engine
      // rounds a spacer's width once where it rounds each cell's).
      const sideways = (at) =>
        page.evaluate(async (at) => {
          const view = document.querySelector(".mp-view.is-active");
          const scroll = view.querySelector(".cm-table-scroll");
          const width = scroll.scrollWidth;
          scroll.scrollLeft = at * (scroll.scrollWidth - scroll.clientWidth);
          for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
          const box = scroll.getBoundingClientRect();
          const outer = view.querySelector(".cm-scroller").getBoundingClientRect();
          const y = (Math.max(box.top, outer.top) + Math.min(box.bottom, outer.bottom)) / 2;
          const cells = [0.1, 0.5, 0.9].map((x) => {
            const cell = document.elementFromPoint(box.left + x * box.width, y)?.closest("td[data-col]");
            if (!cell) return null;
            const head = view.querySelector(`.cm-table th[data-col="${cell.dataset.col}"]`)?.getBoundingClientRect();
            const own = cell.getBoundingClientRect();
            return { row: cell.dataset.row, col: cell.dataset.col, text: cell.textContent,
              aligned: !!head && Math.abs(head.left - own.left) < 1 && Math.abs(head.right - own.right) < 1 };
          });
          const made = new Set([...view.querySelectorAll(".cm-table td[data-col]")].map((td) => td.dataset.col));
          return { cells, width, after: scroll.scrollWidth, made: made.size };
        }, at);
      for (const at of [0.5, 1, 0.2]) {
        const seen = await sideways(at);
        check(seen.cells.every((cell) => cell && cell.text === `${prefix}${cell.row}.${cell.col}` && cell.aligned),
          `${docId} scrolled sideways to ${at}: its own cells in view, under their headers (${JSON.stringify(seen)})`);
        check(Math.abs(seen.after - seen.width) <= 2 && seen.made < cols / 2,
          `${docId} scrolled sideways to ${at}: the grid keeps its width, only some columns made (${
            JSON.stringify(seen)
          })`);
      }
    }
  },

  async "paging through a long CSV grid whose rows differ in height leaves the rows in view where the page put them"(
    page,
  ) {
    await deliver(page, HOST);
    const rows = ["n,text",
      ...Array.from({ length: 3000 }, (_, i) => (i % 7 === 0 ? `${i + 1},"two\nlines"` : `${i + 1},row ${i + 1}`))];
    await openDocument(page, "t1", rows.join("\n") + "\n", { path: "/home/u/uneven.csv", mode: "table",
      fileType: "csv" });
    await waitFor(page, () => document.querySelector(".cm-table td"), null, "the grid");
    for (let i = 0; i < 18; i++) {
      const step = i < 12 ? 1 : -1;
      // The row in the middle right after the page moved, and again once the grid has swapped its rows.
      const seen = await page.evaluate(async (step) => {
        const scroller = document.querySelector(".mp-view.is-active .cm-scroller");
        const box = scroller.getBoundingClientRect();
        const table = document.querySelector(".cm-table").getBoundingClientRect();
        const middle = () => {
          const cell = document.elementFromPoint(table.left + 5, (box.top + box.bottom) / 2)?.closest("td[data-row]");
          return cell ? { row: cell.dataset.row, top: Math.round(cell.getBoundingClientRect().top) } : null;
        };
        scroller.scrollTop += step * scroller.clientHeight;
        const before = middle();
        for (let k = 0; k < 3; k++) await new Promise((resolve) => requestAnimationFrame(resolve));
        return { before, after: middle() };
      }, step);
      const where = step > 0 ? `page ${i + 1} down` : `page ${i - 11} up`;
      check(seen.before !== null && JSON.stringify(seen.before) === JSON.stringify(seen.after),
        `${where}: the rows in view stay put (${JSON.stringify(seen)})`);
    }
  },

  async "a cell of a grid's last row keeps the end of its text in sight as it wraps, past the grid's edge or with its row"(
    page,
  ) {
    const wide = Array.from({ length: 30 }, (_, i) => `column ${i}`).join(",");
    // A grid that fits lets the cell grow past its bottom edge; one that scrolls sideways clips there, so the row grows.
    for (const [text, name, rowGrows] of [["a,b\n", "fits", false], [`${wide}\n`, "wide", true]]) {
      await openCsvCell(page, text, `/home/u/${name}.csv`, ".cm-table th", name);
      await page.keyboard.press("End");
      await page.keyboard.type(" words".repeat(8));
      // Looked at before typing has paused for long.
      const seen = await page.evaluate(async () => {
        for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
        const td = document.querySelector(".mp-view.is-active .cm-table .is-editing");
        const editor = td.querySelector(".cm-table-float").getBoundingClientRect();
        const caret = td.querySelector(".cm-cursor").getBoundingClientRect();
        const hit = document.elementFromPoint(caret.left - 3, (caret.top + caret.bottom) / 2);
        return { editor: editor.height, td: td.getBoundingClientRect().height,
          caretShown: Boolean(hit?.closest(".cm-table-float")) };
      });
      check(seen.editor > 60 && seen.caretShown,
        `${name}: the end of the cell's text is not cut off (${JSON.stringify(seen)})`);
      check((Math.abs(seen.td - seen.editor) < 1.5) === rowGrows,
        `${name}: the row ${rowGrows ? "grew" : "kept its height"} (${JSON.stringify(seen)})`);
      await page.keyboard.press("Escape");
    }
  },

  async "draws a pipe table of one-line cells as high as the preview reckons before measuring it"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "Intro\n\n| Name | Qty |\n|---|---|\n| apple | 3 |\n| pear | 7 |\n\nAfter.\n");
    await waitFor(page, () => document.querySelector(".cm-table-widget td"), null, "the table grid");
    const drawn = await page.$eval(".mp-view.is-active .cm-table-widget",
      (widget) => widget.getBoundingClientRect().height);
    // As pipeTableHeight reckons for four lines: three drawn rows of 15 px text at 1.45, 10 px of padding
    // and a border each, the grid's top border and the widget's 4 px above and below.
    const reckoned = 3 * (15 * 1.45 + 11) + 9;
    check(Math.abs(drawn - reckoned) <= 1.5, `drawn ${drawn} px, reckoned ${reckoned} px`);
  },

  async "a pipe table's last row keeps its height while its cell grows into the room below the grid, and grows past it"(
    page,
  ) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "Intro\n\n| Name | Qty |\n|---|---|\n| apple | 3 |\n\nAfter the table.\n");
    await waitFor(page, () => document.querySelector(".cm-table-widget td"), null, "the table grid");
    const box = await page.locator(".mp-view.is-active .cm-table td").first().boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await waitFor(page, () => document.querySelector(".cm-table .is-editing .cm-content"), null, "the cell editor");
    await page.keyboard.press("End");
    const look = () =>
      page.evaluate(async () => {
        for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
        const td = document.querySelector(".mp-view.is-active .cm-table .is-editing");
        const editor = td.querySelector(".cm-table-float").getBoundingClientRect();
        const widget = td.closest(".cm-table-widget").getBoundingClientRect();
        const scroller = td.closest(".cm-table-scroll");
        const after = [...document.querySelectorAll(".mp-view.is-active .cm-line")].find((line) =>
          line.textContent === "After the table."
        );
        return { editor: editor.height, bottom: editor.bottom, td: td.getBoundingClientRect().height,
          widget: widget.bottom, after: after.getBoundingClientRect().top, scrolled: scroller.scrollTop };
      });
    // One more line of text: over the widget's own margin and the blank line below the grid, not over the
    // text after it.
    await page.keyboard.type(" x");
    const one = await look();
    check(one.editor > one.td + 10 && one.bottom <= one.after && one.scrolled === 0,
      `a line more lies over the margin, the row kept its height (${JSON.stringify(one)})`);
    await page.keyboard.type(" more words".repeat(3));
    const more = await look();
    check(more.td > one.td + 20 && more.bottom <= more.after && more.widget <= more.after && more.scrolled === 0,
      `past the margin the row grew, and the text after the table moved down (${JSON.stringify(more)})`);
    await page.keyboard.press("Escape");
  },

  async "a CSV file with a row too wide for the grid shows as text with a notice, and as its grid once the row is gone"(
    page,
  ) {
    await deliver(page, HOST);
    const wide = Array.from({ length: 200 }, (_, i) => `f${i}`).join(",");
    await openDocument(page, "t1", `a,b\n${wide}\n`, { path: "/home/u/wide.csv", mode: "table", fileType: "csv" });
    const shown = () => {
      const view = document.querySelector(".mp-view.is-active");
      return { mode: view.dataset.mode, notice: view.querySelector(".mp-notice")?.textContent ?? null,
        grid: !!view.querySelector(".cm-table") };
    };
    await waitFor(page, () => document.querySelector(".mp-view.is-active .mp-notice"), null, "the notice");
    const asText = await page.evaluate(shown);
    check(asText.mode === "plain" && !asText.grid && asText.notice.startsWith("The grid cannot show this table"),
      `shown as text with the notice (${JSON.stringify(asText)})`);
    await deliver(page, { type: "external", docId: "t1", text: "a,b\n1,2\n", version: 2, ackSeq: null });
    await waitFor(page, () => document.querySelector('.mp-view.is-active .cm-table td[data-row="1"]'), null,
      "the grid again");
    const asGrid = await page.evaluate(shown);
    check(asGrid.mode === "table" && asGrid.notice === null, `the grid without the notice (${JSON.stringify(asGrid)})`);
    await deliver(page, { type: "external", docId: "t1", text: `a,b\n${wide}\n`, version: 3, ackSeq: null });
    await waitFor(page, () => document.querySelector(".mp-view.is-active .mp-notice"), null, "the notice again");
    check((await page.evaluate(shown)).mode === "plain", "a wide row coming back shows the text again");
  },

  async "an open cell whose text another program makes longer grows its row at once"(page) {
    await openCsvCell(page, "n,text\n1,short\n2,next\n", "/home/u/outside.csv",
      '.cm-table td[data-row="1"][data-col="1"]');
    const long = Array.from({ length: 40 }, (_, i) => `word${i}`).join(" ");
    await deliver(page, { type: "external", docId: "t1", text: `n,text\n1,${long}\n2,next\n`, version: 2,
      ackSeq: null });
    await waitFor(page, (long) => document.querySelector(".cm-table .is-editing .cm-content")?.textContent === long,
      long, "the outside text in the open cell");
    const seen = await page.evaluate(async () => {
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      const td = document.querySelector(".cm-table .is-editing");
      const editor = td.querySelector(".cm-table-float").getBoundingClientRect();
      return { td: td.getBoundingClientRect().height, editor: editor.height, bottom: editor.bottom,
        next: document.querySelector('.cm-table td[data-row="2"]').getBoundingClientRect().top };
    });
    check(seen.editor > 60 && Math.abs(seen.td - seen.editor) < 1.5 && seen.next >= seen.bottom - 1.5,
      `the row has the cell's height and the next row starts below it (${JSON.stringify(seen)})`);
  },

  async "the hover controls follow a row that another program makes taller under a pointer that stays still"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "n,text\n1,short\n2,next\n", { path: "/home/u/hover.csv", mode: "table",
      fileType: "csv" });
    await waitFor(page, () => document.querySelector('.cm-table td[data-row="1"]'), null, "the grid");
    const cell = await page.locator('.mp-view.is-active .cm-table td[data-row="1"][data-col="0"]').boundingBox();
    await page.mouse.move(cell.x + cell.width / 2, cell.y + cell.height / 2);
    await waitFor(page, () => document.querySelector(".cm-table-add-row.is-visible"), null, "the add-row bar");
    const long = Array.from({ length: 60 }, (_, i) => `word${i}`).join(" ");
    await deliver(page, { type: "external", docId: "t1", text: `n,text\n1,${long}\n2,next\n`, version: 2,
      ackSeq: null });
    const seen = await page.evaluate(async () => {
      for (let i = 0; i < 4; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      const table = document.querySelector(".cm-table").getBoundingClientRect();
      const bar = document.querySelector(".cm-table-add-row").getBoundingClientRect();
      const side = document.querySelector(".cm-table-add-col").getBoundingClientRect();
      return { tableBottom: table.bottom, tableHeight: table.height, bar: bar.top, side: side.height };
    });
    check(seen.tableHeight > 120 && Math.abs(seen.bar - (seen.tableBottom + 4)) < 1.5,
      `the add-row bar sits under the grown table (${JSON.stringify(seen)})`);
    check(Math.abs(seen.side - seen.tableHeight) < 1.5,
      `the add-column bar is as tall as the grown table (${JSON.stringify(seen)})`);
    // Typing in a cell under the still pointer: the growing editor is not covered by the add-row bar.
    await page.mouse.click(cell.x + cell.width / 2, cell.y + cell.height / 2);
    await waitFor(page, () => document.querySelector(".cm-table .is-editing .cm-content"), null, "the cell editor");
    await waitFor(page, () => document.querySelector(".cm-table-add-row.is-visible"), null, "the add-row bar again");
    await page.keyboard.type("x");
    await waitFor(page, () => !document.querySelector(".cm-table-add-row.is-visible"), null,
      "no add-row bar while typing");
  },

  async "the add buttons, reached by the pointer from a cell and clicked, add their line and its first cell takes the keys"(
    page,
  ) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "a,b\n1,2\n", { path: "/home/u/add.csv", mode: "table", fileType: "csv" });
    await waitFor(page, () => document.querySelector('.cm-table td[data-row="1"]'), null, "the grid");
    const box = (selector) => page.locator(`.mp-view.is-active ${selector}`).boundingBox();
    // glide <from> <to>: the pointer moves in small steps, through the gap between the table and a button.
    const glide = async (from, to) => {
      await page.mouse.move(from.x, from.y);
      await page.mouse.move(to.x, to.y, { steps: 12 });
    };
    const middle = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
    const steps = [
      ["the add-row button", '.cm-table td[data-row="1"][data-col="0"]', ".cm-table-add-row", "x",
        "a,b\n1,2\nx,\n"],
      ["the add-column button", '.cm-table td[data-row="1"][data-col="1"]', ".cm-table-add-col", "c",
        "a,b,c\n1,2,\nx,,\n"],
    ];
    for (const [name, from, button, key, want] of steps) {
      await clearSent(page);
      const start = middle(await box(from));
      await page.mouse.move(start.x, start.y);
      await waitFor(page, (b) => document.querySelector(`${b}.is-visible`), button, `${name} shown`);
      await glide(start, middle(await box(button)));
      check(await page.evaluate((b) => Boolean(document.querySelector(`${b}.is-visible`)), button),
        `${name} stays shown under the pointer`);
      await page.mouse.down();
      await page.mouse.up();
      await page.keyboard.type(key);
      await waitFor(page, (w) => window.__sent.some((m) => m.type === "changed" && m.text === w), want,
        `${name}: the typed key in the new line`);
    }
  },

  async "typing into a cell at the bottom of the view keeps its caret in view as the cell grows, and a key brings it back; the row takes the cell's height once typing pauses"(
    page,
  ) {
    await deliver(page, HOST);
    const rows = ["n,text", ...Array.from({ length: 60 }, (_, i) => `${i + 1},row ${i + 1}`)].join("\n") + "\n";
    await openDocument(page, "t1", rows, { path: "/home/u/grow.csv", mode: "table", fileType: "csv" });
    await waitFor(page, () => document.querySelector(".cm-table td"), null, "the grid");
    // The text cell of the last row wholly in view.
    const target = await page.evaluate(() => {
      const bottom = document.querySelector(".mp-view.is-active .cm-scroller").getBoundingClientRect().bottom;
      const cells = [...document.querySelectorAll('.cm-table td[data-col="1"]')].filter((td) =>
        td.getBoundingClientRect().bottom <= bottom
      );
      const box = cells[cells.length - 1].getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    });
    await page.mouse.click(target.x, target.y);
    await waitFor(page, () => document.querySelector(".cm-table .is-editing .cm-content"), null, "the cell editor");
    await page.keyboard.press("End");
    const caretInView = async (what) => {
      const seen = await page.evaluate(async () => {
        for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
        const scroller = document.querySelector(".mp-view.is-active .cm-scroller").getBoundingClientRect();
        const caret = document.querySelector(".cm-table .is-editing .cm-cursor").getBoundingClientRect();
        // While keys come in, the cell's editor grows over the rows below; its row follows once typing pauses.
        const cell = document.querySelector(".cm-table .is-editing .cm-table-float").getBoundingClientRect();
        return { caret: [caret.top, caret.bottom], view: [scroller.top, scroller.bottom], cell: cell.height };
      });
      check(seen.cell > 100, `${what}: the cell grew over several lines (${JSON.stringify(seen)})`);
      check(seen.caret[0] >= seen.view[0] && seen.caret[1] <= seen.view[1],
        `${what}: the caret is inside the view (${JSON.stringify(seen)})`);
    };
    const rowFollows = async (what) => {
      await new Promise((resolve) => setTimeout(resolve, 800));
      const seen = await page.evaluate(() => {
        const td = document.querySelector(".cm-table .is-editing");
        const next = td.parentElement.nextElementSibling.children[1];
        return { td: td.getBoundingClientRect(), editor: td.querySelector(".cm-table-float").getBoundingClientRect(),
          next: next.getBoundingClientRect().top };
      });
      check(Math.abs(seen.td.height - seen.editor.height) < 1.5 && seen.next >= seen.editor.bottom - 1.5,
        `${what}: the row has the cell's height and the next row starts below it (${JSON.stringify(seen)})`);
    };
    await page.keyboard.type(" and more words".repeat(12));
    await caretInView("typed");
    await rowFollows("typed");
    // Scrolled away from the caret, a key of the cell's own (not the browser's typing) scrolls back to it.
    await page.evaluate(() => (document.querySelector(".mp-view.is-active .cm-scroller").scrollTop -= 400));
    await page.keyboard.press("Backspace");
    await caretInView("after Backspace");
    // Words taken away shrink the row again.
    for (let i = 0; i < 60; i++) await page.keyboard.press("Backspace");
    await rowFollows("deleted");
  },
};

await runSuite(tests);
