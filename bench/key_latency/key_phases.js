// Runs inside the real editor's page (MIRELPAD_TEST_PROBE) for bench/key_latency.sh with KEY_PHASES=1: where
// a typed key's time goes inside the page. The benchmark runs it after cell_probe.js, which tells where the
// grid's first body cell is. For every key that types (a character or Backspace), notes in milliseconds from the
// key's keydown:
//   keys   - the keydown listeners done (the window's last bubbling listener ran),
//   input  - the engine's own editing done ("input" reaches the window, before any listener there),
//   update - the editor's reading of that change and its update done ("input" has passed every listener),
//   frame  - the next frame's callbacks begin, then the frame painted (a timer from that callback).
// It also times the steps of the key's work that it can reach from outside: every keydown, keypress,
// beforeinput and input listener, every frame callback and timer, the editor view's update and the parts of
// it (its view plugins one by one, the document view, the selection, the update listeners), the editor's
// measuring requests, and counts the messages the page sends the shell. After each block of keys (1.5 s
// without one) it tells the means and 95th percentiles of the phases, the steps that took the most per key
// and the slowest key's own steps, through page commands that the probe hook writes on standard error:
// TEST-COMMAND "bench-phases ..." and TEST-COMMAND "bench-slowest ...". The wrapping costs time of its
// own, so the benchmark's figures come from runs without it; this shows the shares, not the totals.
// Steps are named by their function's text as the bundle has it, plugins by their methods' names.
(() => {
  const PHASES = ["keys", "input", "update", "frame", "painted"];
  const keys = [];
  const costs = new Map();
  const messages = new Map();
  let current = null;
  let report = null;
  const now = () => performance.now();
  const frame = window.requestAnimationFrame.bind(window);
  const timer = window.setTimeout.bind(window);

  const note = (step, ms) => {
    if (!current) return;
    const cost = costs.get(step) ?? { ms: 0, calls: 0 };
    cost.ms += ms;
    cost.calls += 1;
    costs.set(step, cost);
    current.steps.push([step, ms]);
  };
  const timed = (step, fn) =>
    function(...args) {
      const start = now();
      try {
        return fn.apply(this, args);
      } finally {
        note(step, now() - start);
      }
    };
  const named = (kind, fn) => `${kind} ${(fn.name || String(fn)).replace(/\s+/g, " ").slice(0, 70)}`;

  const listened = new Set(["keydown", "keypress", "beforeinput", "input", "selectionchange"]);
  const wrappers = new WeakMap();
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function(type, fn, options) {
    if (!listened.has(type) || typeof fn !== "function") return add.call(this, type, fn, options);
    if (!wrappers.has(fn)) wrappers.set(fn, timed(named(type, fn), fn));
    return add.call(this, type, wrappers.get(fn), options);
  };
  EventTarget.prototype.removeEventListener = function(type, fn, options) {
    return remove.call(this, type, (typeof fn === "function" && wrappers.get(fn)) || fn, options);
  };
  window.requestAnimationFrame = (fn) => frame(timed(named("frame", fn), fn));
  window.setTimeout = (fn, ms, ...rest) =>
    typeof fn === "function" ? timer(timed(named(`timer ${ms ?? 0}`, fn), fn), ms, ...rest) : timer(fn, ms, ...rest);

  const handler = window.webkit?.messageHandlers?.mirelpad;
  if (handler) {
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      if (current && !String(message.cmd).startsWith("bench-")) {
        let type = message.cmd;
        try {
          const args = JSON.parse(message.args);
          type += `:${args.message?.type ?? args.type ?? ""}`;
        } catch {}
        messages.set(type, (messages.get(type) ?? 0) + 1);
      }
      return post(message);
    };
  }

  // The editor view of the text the key went to, reached through its content element.
  const wrappedViews = new WeakSet();
  const wrapMethod = (object, method, step) => {
    const fn = object?.[method];
    if (typeof fn === "function") object[method] = timed(step, fn.bind(object));
  };
  const pluginName = (value) =>
    `plugin ${value.constructor?.name ?? ""}{${
      Object.getOwnPropertyNames(value.constructor?.prototype ?? {})
        .filter((name) => name !== "constructor")
        .slice(0, 4)
        .join(",")
    }}`;
  const wrapView = (view) => {
    if (!view || wrappedViews.has(view)) return;
    wrappedViews.add(view);
    wrapMethod(view, "update", "view: update");
    wrapMethod(view, "updatePlugins", "view: plugins");
    wrapMethod(view.viewState, "update", "view: view state");
    wrapMethod(view.docView, "update", "view: document view");
    wrapMethod(view.docView, "updateSelection", "view: selection");
    for (const plugin of view.plugins ?? [])
      if (plugin.value) wrapMethod(plugin.value, "update", pluginName(plugin.value));
    const requestMeasure = view.requestMeasure.bind(view);
    view.requestMeasure = (request) => {
      if (request && !request.timed) {
        const name = typeof request.key === "string" ? request.key : String(request.read).slice(0, 50);
        const read = request.read;
        const write = request.write;
        request.read = timed(`measure read ${name}`, read);
        if (write) request.write = timed(`measure write ${name}`, write);
        request.timed = true;
      }
      return requestMeasure(request);
    };
    const listenerFacet = view.constructor.updateListener;
    const state = Object.getPrototypeOf(view.state);
    if (!listenerFacet || state.facetsTimed) return;
    state.facetsTimed = true;
    const facet = state.facet;
    const lists = new WeakMap();
    state.facet = function(which) {
      const value = facet.call(this, which);
      if (which !== listenerFacet) return value;
      if (!lists.has(value))
        lists.set(value, value.map((fn, i) => timed(`update listener ${i} ${String(fn).slice(0, 40)}`, fn)));
      return lists.get(value);
    };
  };

  const tell = (text) => window.__MIRELPAD_LAYER__.invoke(text, {}).catch(() => {});
  const summary = (values) => {
    const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
    if (sorted.length === 0) return "-";
    const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
    return `${mean.toFixed(1)}/${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)}`;
  };
  const flush = () => {
    report = null;
    if (keys.length === 0) return;
    const phases = PHASES.map((name, i) => `${name} ${summary(keys.map((key) => key.at[i]))}`).join(", ");
    const top = [...costs]
      .sort((a, b) => b[1].ms - a[1].ms)
      .slice(0, 12)
      .map(([step, cost]) => `[${(cost.ms / keys.length).toFixed(2)} ms, ${cost.calls} calls: ${step}]`)
      .join(" ");
    const sent = [...messages].map(([type, n]) => `${type} ${n}`).join(", ") || "none";
    tell(
      `bench-phases ${keys.length} keys; ms after keydown, mean/p95: ${phases}; messages to the shell: ${sent}; per key: ${top}`,
    );
    const slowest = keys.reduce((a, b) => ((b.at[4] ?? 0) > (a.at[4] ?? 0) ? b : a));
    const own = slowest.steps.filter(([, ms]) => ms >= 0.5).map(([step, ms]) => `${ms.toFixed(1)} ${step}`).join(" | ");
    tell(
      `bench-slowest key ${keys.indexOf(slowest) + 1} of ${keys.length}: ${
        PHASES.map((name, i) => `${name} ${slowest.at[i]?.toFixed(1)}`).join(", ")
      }: ${own}`,
    );
    keys.length = 0;
    costs.clear();
    messages.clear();
  };

  add.call(window, "keydown", (event) => {
    if ([...event.key].length !== 1 && event.key !== "Backspace") return;
    const start = now();
    const key = { start, at: [null, null, null, null, null], steps: [] };
    current = key;
    try {
      wrapView(event.target?.closest?.(".cm-content")?.cmTile?.view);
    } catch (error) {
      console.warn("[key phases] the editor view could not be timed", error);
    }
    frame(() => {
      key.at[3] = now() - start;
      timer(() => {
        key.at[4] = now() - start;
        keys.push(key);
        if (report !== null) clearTimeout(report);
        report = timer(flush, 1500);
      }, 0);
    });
  }, true);
  add.call(window, "keydown", () => {
    if (current) current.at[0] = now() - current.start;
  });
  add.call(window, "input", () => {
    if (current && current.at[1] === null) current.at[1] = now() - current.start;
  }, true);
  add.call(window, "input", () => {
    if (current && current.at[2] === null) current.at[2] = now() - current.start;
  });

  window.__mirelpadProbe = async () => ({ watching: true });
})();
