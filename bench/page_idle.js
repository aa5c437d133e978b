// The benchmarks' probes run after this (the benchmark joins the files): window.__benchIdleFrom(start)
// gives, in milliseconds of the system clock, the start of the first stretch of IDLE_MS after `start` in
// which no timer of the page's main thread ran more than LATE_MS late (nothing kept the page busy any more).
(() => {
  const IDLE_MS = 100;
  const STEP_MS = 10;
  const LATE_MS = 10;
  const wait = (ms) => new Promise((resolve) => setTimeout(() => resolve(Date.now()), ms));
  window.__benchIdleFrom = async (start) => {
    let quietSince = start;
    for (;;) {
      const asked = Date.now();
      const ran = await wait(STEP_MS);
      if (ran - asked > STEP_MS + LATE_MS) quietSince = ran;
      else if (ran - quietSince >= IDLE_MS) return quietSince;
    }
  };
})();
