// Joined into the real editor's page by MIRELPAD_TEST_PROBE for tests/e2e/run-shell. From the document's
// start it notes, frame by frame, which of the session's notes the window shows (each note's text holds a
// word "NOTE-<name>" of its own). Answers, once the note the test writes in for __WANTED__ has shown and
// some frames more have passed: the notes shown, one entry per change, and the tab strip's titles from left
// to right.
(() => {
  const WANTED = "__WANTED__";
  const AFTER_MS = 800;
  const seen = [];
  let wantedAt = null;
  const shownNotes = () => {
    const text = document.body ? document.body.innerText : "";
    return [...new Set(text.match(/NOTE-[A-Z]+/g) ?? [])].sort();
  };
  let last = "";
  const frame = () => {
    const notes = shownNotes();
    const key = notes.join(" ");
    if (key !== last) {
      last = key;
      seen.push({ ms: Math.round(performance.now()), notes });
    }
    if (wantedAt === null && notes.includes(WANTED)) wantedAt = performance.now();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);

  // The strip's titles: the innermost elements whose whole text is a file name, left to right.
  const stripTitles = () => {
    const titles = [];
    for (const element of document.querySelectorAll("body *")) {
      if (element.children.length !== 0) continue;
      const text = (element.textContent ?? "").trim();
      if (!/^[a-z]\.md$/.test(text)) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      titles.push([box.left, text]);
    }
    titles.sort((p, q) => p[0] - q[0]);
    return titles.map((entry) => entry[1]);
  };

  window.__mirelpadProbe = async () => {
    const limit = performance.now() + 60000;
    while ((wantedAt === null || performance.now() - wantedAt < AFTER_MS) && performance.now() < limit) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return { seen: seen.filter((entry) => entry.notes.length > 0), strip: stripTitles() };
  };
})();
