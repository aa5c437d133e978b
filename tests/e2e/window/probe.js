// Runs inside the real editor's page (joined at document start by MIRELPAD_TEST_PROBE). It connects a
// channel of its own, then checks the policy, the local-file scheme, the layer's commands, the theme
// variables and the fonts, and answers one object of checks: name -> [passed, detail].
(() => {
  const received = [];
  const layer = window.__MIRELPAD_LAYER__;
  const violations = [];
  document.addEventListener("securitypolicyviolation",
    (e) => violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: String(e.blockedURI) }),
    true);
  // This probe checks the shell's handshake on a channel of its own. The page's first script would connect
  // at the same moment, and two handshakes that overlap leave the shell with one side's channel and the
  // other's "ready"; so the page's early link is kept shut, and the editor connects later with a bridge of
  // its own, as a page that reloaded does.
  window.__mirelpadFirstLink = "taken";
  const connected = layer
    ? (async () => {
      const channel = new layer.Channel((message) => received.push(message));
      await layer.invoke("editor_connect", { channel });
      await layer.invoke("editor_message", { message: { type: "ready" } });
    })()
    : Promise.reject(new Error("no layer"));
  connected.catch(() => {});

  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const fileUrl = (path) => "mirelpadfile://localhost/" + encodeURIComponent(path);
  const outcome = (promise) => promise.then((value) => ["resolved", value], (error) => ["rejected", String(error)]);
  // A hidden window paints no frames, so the wait for two frames has a time limit.
  const frames = () =>
    Promise.race([new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))), settle(1000)]);

  // The comment colours are those that keep 4.5:1 against the code background (see tests/e2e/run-contrast).
  const THEMES = [
    ["blatt", "light", "#fff", "#458e4d", "#8e31b9", "#6e6e6e"],
    ["blatt", "dark", "#1e1e1e", "#4a9351", "#d295e4", "#8e8e8e"],
    ["papier", "light", "#faf6ee", "#a35f22", "#8e3d72", "#71685a"],
    ["papier", "dark", "#23201b", "#d49a5c", "#d79bc4", "#998f81"],
    ["moos", "light", "#f7f9f8", "#2e8259", "#8e31b9", "#656d6b"],
    ["moos", "dark", "#1b1f1e", "#5bbf8c", "#d295e4", "#88928e"],
    ["tinte", "light", "#f6f8fc", "#2550c0", "#8e31b9", "#616b7e"],
    ["tinte", "dark", "#151922", "#6f9bff", "#d295e4", "#828c9f"],
  ];
  const SANS = '"Segoe UI Variable Text", "Segoe UI Variable", "Segoe UI", system-ui, sans-serif';
  const SERIF = 'Georgia, Cambria, "Times New Roman", serif';
  const squeeze = (text) => text.trim().replace(/\s+/g, " ");

  window.__mirelpadProbe = async () => {
    const checks = {};
    const check = (name, passed, detail) => (checks[name] = [Boolean(passed), detail === undefined ? null : detail]);

    check("page from the application's origin", location.href === "mirelpad://localhost/index.html", location.href);
    check("layer script present and frozen", !!layer && Object.isFrozen(layer));

    const connect = await outcome(connected);
    check("editor_connect and ready resolve", connect[0] === "resolved", connect[1]);
    const burst = "host,windowState,updateState,theme,settings,keymap,layout,settingsChanged,tabState";
    for (let i = 0; i < 50 && received.length < 9; ++i) await settle(50);
    const types = received.map((m) => m.type);
    check("queued messages arrive in order after the connect", types.slice(0, 9).join(",") === burst, types);
    const host = received[0] || {};
    check("host message names the platform and the file base",
      host.platform === "linux" && host.fileUrlBase === "mirelpadfile://localhost/", host);

    for (let i = 0; i < 50 && !document.querySelector("#app.mp-app"); ++i) await settle(50);
    check("main script ran (root has mp-app)", !!document.querySelector("#app.mp-app"));

    const badChannel = await outcome(layer.invoke("editor_connect", { channel: "nonsense" }));
    check("editor_connect without a channel is refused",
      badChannel[0] === "rejected" && /invalid args/.test(badChannel[1]), badChannel);
    const unknown = await outcome(layer.invoke("read_disk", {}));
    check("an unknown command is refused", unknown[0] === "rejected", unknown);
    const clipboard = await outcome(layer.invoke("plugin:clipboard-manager|read_text", {}));
    check("a built-in command outside the capability is refused",
      clipboard[0] === "rejected" && /not allowed/.test(clipboard[1]), clipboard);

    window.__inlineRan = false;
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true;";
    document.head.appendChild(inline);
    const foreign = document.createElement("script");
    foreign.src = "https://scripts.example.invalid/x.js";
    const foreignResult = new Promise((resolve) => {
      foreign.onload = () => resolve("loaded");
      foreign.onerror = () => resolve("error");
    });
    document.head.appendChild(foreign);
    let evalRan = "refused";
    try {
      evalRan = String(eval("1 + 1"));
    } catch (e) {
      evalRan = "refused";
    }
    const insecure = new Image();
    const insecureResult = new Promise((resolve) => {
      insecure.onload = () => resolve("loaded");
      insecure.onerror = () => resolve("error");
    });
    insecure.src = "http://127.0.0.1:9/picture.png";
    const picture = new Image();
    const pictureResult = new Promise((resolve) => {
      picture.onload = () => resolve(picture.naturalWidth + "x" + picture.naturalHeight);
      picture.onerror = () => resolve("error");
    });
    picture.src = fileUrl("__E2E_DIR__/picture.png");
    const results = await Promise.all([foreignResult, insecureResult, pictureResult]);
    await settle(200);
    check("an inline script is refused",
      window.__inlineRan === false &&
        violations.some((v) => /^script-src/.test(v.directive) && /inline/.test(v.blocked)), violations);
    check("a script from another origin is refused",
      results[0] === "error" && violations.some((v) => /example\.invalid/.test(v.blocked)), [results[0], violations]);
    check("evaluating a string is refused", evalRan === "refused", evalRan);
    check("a plain-http picture is refused",
      results[1] === "error" && violations.some((v) => v.directive === "img-src"), results[1]);
    check("a picture from the local-file scheme loads", results[2] === "7x5", results[2]);

    const audio = document.createElement("audio");
    audio.preload = "auto";
    audio.src = fileUrl("__E2E_DIR__/tone.wav");
    await settle(500);

    const themeChecks = [];
    for (const [name, variant, bg, accent, keyword, comment] of THEMES) {
      const probe = document.createElement("div");
      probe.className = "mp-probe";
      probe.setAttribute("data-theme", variant);
      probe.setAttribute("data-theme-name", name);
      document.body.appendChild(probe);
      const style = getComputedStyle(probe);
      const got = ["--bg", "--accent", "--code-keyword", "--code-comment", "--font-text"].map((v) =>
        squeeze(style.getPropertyValue(v))
      );
      const want = [bg, accent, keyword, comment, name === "papier" ? SERIF : SANS];
      themeChecks.push([name + " " + variant, got.every((value, i) => value === want[i]), got]);
      probe.remove();
    }
    for (const [pair, passed, got] of themeChecks) check("theme variables of " + pair, passed, got);
    const root = document.documentElement;
    check("the page starts in the window's theme",
      root.getAttribute("data-theme") === "light" && root.getAttribute("data-theme-name") === "blatt");

    // The shell's font verdicts: one for every family the theme's font lists name, each what the engine
    // draws (a family it finds draws differently from serif or from monospace after it in a list).
    const lists = [];
    for (const name of ["blatt", "papier"]) {
      const probe = document.createElement("div");
      probe.className = "mp-probe";
      probe.setAttribute("data-theme-name", name);
      document.body.appendChild(probe);
      const style = getComputedStyle(probe);
      lists.push(...["--font-ui", "--font-text", "--font-mono"].map((v) => style.getPropertyValue(v)));
      probe.remove();
    }
    const GENERIC = new Set(["serif", "sans-serif", "monospace"]);
    const named = [
      ...new Set(lists.flatMap((list) => list.split(",").map((entry) => entry.trim().replace(/^"(.*)"$/, "$1")))),
    ]
      .filter((name) => name !== "" && !GENERIC.has(name));
    const verdicts = host.fontFamilies || {};
    // A verdict is true, false, or the name the engine finds the family by (then it is present).
    const unnamed = named.filter((name) => !["boolean", "string"].includes(typeof verdicts[name]));
    check("host gives a font verdict for every family of the theme's font lists",
      named.length > 0 && unnamed.length === 0, { named, unnamed });
    const drawn = (family) => {
      const span = document.createElement("span");
      span.style.cssText = "position:absolute;white-space:nowrap;font-size:40px;line-height:normal;font-family:" +
        family;
      span.textContent = "The quick brown fox jumps, WWW iii 0123 ffi";
      document.body.appendChild(span);
      const box = span.getBoundingClientRect();
      span.remove();
      return box.width.toFixed(2) + "x" + box.height.toFixed(2);
    };
    const quoted = (name) => '"' + name.replace(/"/g, '\\"') + '"';
    const disagree = named.filter((name) => {
      const found = ["serif", "monospace"].some((generic) => drawn(quoted(name) + ", " + generic) !== drawn(generic));
      return found !== (verdicts[name] !== false);
    });
    check("each font verdict is what the engine draws", unnamed.length === 0 && disagree.length === 0, { disagree,
      verdicts });

    // The page takes the verdicts once its own bridge has connected; it then draws every font list with
    // the faces the theme's whole list gives, behind the style sheet's colour emoji face (which carries
    // only emoji, but whose metrics the engine takes for the line's as the list's first face).
    const html = document.documentElement;
    for (let i = 0; i < 100 && html.style.getPropertyValue("--mp-used-font-ui") === ""; ++i) await settle(50);
    const sameFaces = ["ui", "text", "mono"].map((
      kind,
    ) => [kind, drawn(`"mp-color-emoji", var(--font-${kind})`), drawn(`var(--mp-used-font-${kind})`),
      html.style.getPropertyValue(`--mp-used-font-${kind}`)]
    );
    const missingUsed = sameFaces.flatMap(([, , , set]) =>
      set.split(",").map((entry) => entry.trim().replace(/^"(.*)"$/, "$1"))
    )
      .filter((name) => verdicts[name] === false);
    check("the page draws with the font lists less the missing families, in the same faces",
      sameFaces.every(([, whole, used, set]) => set !== "" && whole === used) && missingUsed.length === 0, { sameFaces,
      missingUsed });

    const opened = window.open("https://example.invalid/", "_blank");
    check("a new window is refused", opened === null, String(opened));
    const before = location.href;
    location.href = "https://example.invalid/elsewhere";
    await settle(400);
    check("navigation away from the application's origin is refused", location.href === before, location.href);

    // The screenshot shows the page in tinte dark (the page keeps its theme on its root element too).
    for (const element of [document.documentElement, document.querySelector("#app")]) {
      if (!element) continue;
      element.setAttribute("data-theme", "dark");
      element.setAttribute("data-theme-name", "tinte");
    }
    await frames();
    await settle(300);
    return checks;
  };
})();
//--- isolated ---
// Outside the page's policy, a byte range straight from the local-file scheme; the page may not read the
// answer across origins, so the scheme's trace line carries what the test checks.
try {
  await fetch("mirelpadfile://localhost/" + encodeURIComponent("__E2E_DIR__/tone.wav"), {
    headers: { Range: "bytes=10-19" },
  });
} catch (e) {}
return "sent";
