// Runs inside the real editor's page: takes the page's channel over, then asks the shell for updates
// through the page's shell call "updateCommand" and records every "updateState" and reply. A start of the
// new version (the same probe runs there too) only reports its host message.
(() => {
  const layer = window.__MIRELPAD_LAYER__;
  const received = [];
  const replies = new Map();
  let calls = 0;
  // The page's own bridge connects first; the probe's channel, connected after it, takes its place.
  const connected = (async () => {
    for (let i = 0; i < 400 && !document.querySelector(".mp-view"); i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 500));
    const channel = new layer.Channel((message) => {
      received.push(message);
      if (message.type === "shellReply") replies.set(message.callId, message);
    });
    await layer.invoke("editor_connect", { channel });
    await layer.invoke("editor_message", { message: { type: "ready" } });
  })();
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (what, test, seconds) => {
    for (let i = 0; i < seconds * 20; i++) {
      const found = test();
      if (found) return found;
      await settle(50);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const command = async (action) => {
    const callId = `probe-${++calls}`;
    await layer.invoke("editor_message", {
      message: { type: "shellCall", callId, method: "updateCommand", params: { action } },
    });
    const reply = await until(`the reply to ${action}`, () => replies.get(callId), 10);
    return reply.error ? reply.error.message : "ok";
  };
  const states = () => received.filter((m) => m.type === "updateState");
  const settled = async (what) => {
    const from = states().length;
    return until(what, () => states().slice(from).find((s) => !["checking", "downloading"].includes(s.state)), 60);
  };
  const pick = (s) => ({ state: s.state, version: s.version, notes: s.notes, notesDe: s.notesDe, errorCode: s.errorCode,
    error: s.error, lastCheck: s.lastCheck, canInstall: s.canInstall, downloadUrl: s.downloadUrl, current: s.current });

  window.__mirelpadProbe = async () => {
    await connected;
    const host = await until("the host message", () => received.find((m) => m.type === "host"), 20);
    if (host.version !== "1.0.1") return { host: host.version };
    const out = { first: pick(await until("the first update state", () => states()[0], 20)) };

    let done = settled("the first check");
    out.checkReply = await command("check");
    out.available = pick(await done);

    done = settled("the slow check");
    out.slowCheck = await command("check");
    out.whileRunning = await command("check");
    out.afterSlow = pick(await done);

    done = settled("the check of a dropped connection");
    await command("check");
    out.unreachable = pick(await done);

    done = settled("the check of a bad signature");
    await command("check");
    out.badSignature = pick(await done);

    out.restartTooEarly = await command("restart");
    done = settled("the last check");
    await command("check");
    out.again = pick(await done);

    const from = states().length;
    done = settled("the download");
    out.downloadReply = await command("download");
    out.ready = pick(await done);
    out.progress = states().slice(from).filter((s) => s.state === "downloading").map((s) => s.progress);
    out.unknown = await command("install");
    // The restart ends this program, so it goes after the answer is written.
    setTimeout(() => command("restart"), 4000);
    return out;
  };
})();
