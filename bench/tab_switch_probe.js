// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for bench/tab_switch_real.sh: once four documents
// are open, clicks back and forth between two tabs through the tab strip's own pointer handling and times
// each switch from the press to the second frame after the chosen document shows.
(() => {
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const until = async (test, ms) => {
    const end = performance.now() + ms;
    while (!test()) {
      if (performance.now() > end) throw new Error("timed out");
      await settle(2);
    }
  };
  const tabOf = (name) => [...document.querySelectorAll(".mp-tab")].find((t) => t.textContent.includes(name));
  const click = (tab) => {
    const box = tab.getBoundingClientRect();
    const at = { bubbles: true, clientX: box.left + 20, clientY: box.top + 10, button: 0, pointerId: 1,
      isPrimary: true };
    tab.dispatchEvent(new PointerEvent("pointerdown", at));
    tab.dispatchEvent(new PointerEvent("pointerup", at));
  };
  const shows = (tab) => document.querySelector(`.mp-view.is-active[data-doc-id="${tab.dataset.tab}"]`) !== null;
  async function rounds(a, b, n) {
    const times = [];
    for (let i = 0; i < n; i++) {
      const tab = tabOf(i % 2 === 0 ? b : a);
      const start = performance.now();
      click(tab);
      await until(() => shows(tab), 5000);
      await frame();
      await frame();
      times.push(performance.now() - start);
      await settle(150);
    }
    return times;
  }
  window.__mirelpadProbe = async () => {
    await until(() => document.querySelectorAll(".mp-view").length >= 4 && tabOf("small2.md"), 120000);
    await settle(3000);
    const n = Number(new URLSearchParams(location.search).get("n")) || 40;
    return { big: await rounds("big1.md", "big2.md", n), small: await rounds("small1.md", "small2.md", n) };
  };
})();
