// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for tests/e2e/run-look. It tells the geometry
// of the active note, whenever it changes, as the page command "look-state <json>" (written on standard
// error as TEST-COMMAND by the probe hook): where the text of each list item starts, the boxes of the emoji,
// the text column's place and whether the view scrolls, and the space around a pipe table beside the space
// between two paragraphs. And after a jump of a note's view (its scroll position moves by more than JUMP_PX
// from one frame to the next) it follows the top of the drawn cursor in each painted frame, from the first frame
// painted after the jump until the background parse has reached the end of the lines drawn and AFTER_PARSE_MS
// more (at most LONGEST_MS): "look-jump-start <file name> <[left, top, bottom] of the cursor>" once that
// first frame has painted, then "look-jump <file name> <largest move px> <ms after the jump of that move>
// <parsed to the lines drawn: true|false> <the last scroll positions as [[ms, px], ...]>".
(() => {
  // The box of the first visible character of a line's own text (widgets and hidden marks left out).
  const textStart = (line) => {
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.parentElement.closest('[contenteditable="false"]')) continue;
      for (let at = 0; at < node.data.length; at++) {
        if (/\s/.test(node.data[at])) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) return box;
      }
    }
    return null;
  };
  const lineWith = (content, wanted) =>
    [...content.querySelectorAll(".cm-line")].find((line) => line.textContent.includes(wanted)) ?? null;
  const textBox = (content, wanted) => {
    const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      const b = range.getBoundingClientRect();
      return [b.left, b.top, b.right, b.bottom].map(Math.round);
    }
    return null;
  };
  const round = (n) => Math.round(n * 10) / 10;
  const box = (element) => {
    const b = element?.getBoundingClientRect();
    return b ? [b.left, b.top, b.right, b.bottom].map(round) : null;
  };
  // The top and the bottom of the first character of the line that holds the text.
  const textRows = (content, wanted) => {
    const line = lineWith(content, wanted);
    const b = line && textStart(line);
    return b ? [round(b.top), round(b.bottom)] : null;
  };
  let lastState = "";
  const report = () => {
    const view = document.querySelector(".mp-view.is-active");
    const content = view?.querySelector(".cm-content");
    const scroller = view?.querySelector(".cm-scroller");
    if (!content || !scroller) return;
    const items = {};
    for (const name of ["one", "two", "child a", "child b", "three"]) {
      const line = lineWith(content, name);
      const start = line && textStart(line);
      items[name] = start ? round(start.left) : null;
    }
    const emoji = {};
    const faces = { grin: "\u{1F600}", thumb: "\u{1F44D}\u{1F3FD}", coder: "\u{1F469}\u200D\u{1F4BB}" };
    for (const [name, face] of Object.entries(faces)) emoji[name] = textBox(content, face);
    const state = {
      name: content.getAttribute("aria-label"),
      items,
      emoji,
      column: round(content.getBoundingClientRect().left),
      view: box(view),
      scrolls: scroller.scrollHeight > scroller.clientHeight,
      table: box(content.querySelector(".cm-table")),
      first: textRows(content, "First paragraph"),
      second: textRows(content, "Second paragraph"),
      before: textRows(content, "Text before the table"),
      after: textRows(content, "Text after the table"),
      // The top of the drawn cursor below the scroller's top, and the scroller's height.
      caret: (() => {
        const c = view.querySelector(".cm-cursor-primary")?.getBoundingClientRect();
        const s = scroller.getBoundingClientRect();
        return c && c.height > 0 ? [round(c.top - s.top), round(s.height)] : null;
      })(),
    };
    const json = JSON.stringify(state);
    if (json === lastState) return;
    lastState = json;
    window.__MIRELPAD_LAYER__.invoke(`look-state ${json}`, {}).catch(() => {});
  };
  setInterval(report, 200);

  const JUMP_PX = 2000;
  const AFTER_PARSE_MS = 2000;
  const LONGEST_MS = 90000;
  const jumped = new Set();
  const lastTop = new Map();
  const editorOf = (content) => content.cmTile?.root?.view ?? null;
  // How far the background parse has got: the length of the tree in the language's state.
  const parsedTo = (view) => view.state.values.find((value) => value?.tree && value?.context)?.tree.length ?? 0;
  const tell = (text) => window.__MIRELPAD_LAYER__.invoke(text, {}).catch(() => {});

  function follow(name, view, at) {
    const scroller = view.scrollDOM;
    let first = null;
    let largest = 0;
    let when = 0;
    let parsedAt = null;
    // The scroll positions the view went through, with their times, for a failure to show.
    const scrolls = [];
    const look = () => {
      const now = Date.now();
      const scrollTop = Math.round(scroller.scrollTop);
      if (scrolls[scrolls.length - 1]?.[1] !== scrollTop) scrolls.push([now - at, scrollTop]);
      // A change made since the paint (a task that ran before this one), which the editor has still to
      // measure before the next paint, was not on the screen: the look waits for the next frame.
      if (view.measureScheduled > -1) return requestAnimationFrame(painted);
      // The cursor as drawn (the editor's own look at its place would first measure that change); not drawn,
      // it has left the view.
      const drawn = view.dom.querySelector(".cm-cursor-primary")?.getBoundingClientRect();
      const caret = drawn && drawn.height > 0 ? drawn : null;
      if (first === null) {
        first = caret;
        if (caret) tell(`look-jump-start ${name} ${JSON.stringify([caret.left, caret.top, caret.bottom].map(round))}`);
      } else if (first) {
        const moved = caret ? Math.abs(caret.top - first.top) : scroller.clientHeight;
        if (moved > largest) [largest, when] = [moved, now - at];
      }
      if (parsedAt === null && parsedTo(view) >= view.viewport.to) parsedAt = now;
      const done = (parsedAt !== null && now - parsedAt > AFTER_PARSE_MS) || now - at > LONGEST_MS;
      if (!done) return requestAnimationFrame(painted);
      if (!first) largest = scroller.clientHeight;
      const tail = JSON.stringify(scrolls.slice(-12));
      tell(`look-jump ${name} ${round(largest)} ${when} ${parsedAt !== null} ${tail}`);
    };
    // Read once the frame has been painted: what the screen showed, not a state between two updates.
    const painted = () => setTimeout(look, 0);
    requestAnimationFrame(painted);
  }

  const watch = () => {
    const active = document.querySelector(".mp-view.is-active");
    const content = active?.querySelector(".cm-content");
    const view = content && editorOf(content);
    const name = content?.getAttribute("aria-label");
    if (name && view && !jumped.has(name)) {
      const top = view.scrollDOM.scrollTop;
      if (lastTop.has(name) && Math.abs(top - lastTop.get(name)) > JUMP_PX) {
        jumped.add(name);
        follow(name, view, Date.now());
      }
      lastTop.set(name, top);
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  window.__mirelpadProbe = async () => ({ watching: true });
})();
