// Runs inside the real editor's page once it has loaded: takes the page's channel over and makes the
// settings dialog's agent calls as shell calls, answering with what each call gave.
window.__mirelpadProbe = async () => {
  const layer = window.__MIRELPAD_LAYER__;
  const settle = (ms) => new Promise((r) => setTimeout(r, ms));
  // The page connects once its start-up has run; the probe takes over only after that.
  for (let i = 0; i < 200 && !document.querySelector(".mp-tab"); i++) await settle(50);
  await settle(1000);
  const replies = new Map();
  const channel = new layer.Channel((message) => {
    if (message && message.type === "shellReply") replies.set(message.callId, message);
  });
  await layer.invoke("editor_connect", { channel });
  await layer.invoke("editor_message", { message: { type: "ready" } });
  let next = 0;
  const call = async (method, params) => {
    const callId = "probe-" + next++;
    await layer.invoke("editor_message", { message: { type: "shellCall", callId, method, params } });
    for (let i = 0; i < 200 && !replies.has(callId); i++) await settle(50);
    const reply = replies.get(callId);
    return reply ? (reply.error ? { error: reply.error.message } : reply.result) : { error: "no reply" };
  };
  return {
    info: await call("agentsInfo", {}),
    connectClaude: await call("agentConnect", { agent: "claude" }),
    connectCodex: await call("agentConnect", { agent: "codex" }),
    removeOpencode: await call("agentConnect", { agent: "opencode", remove: true }),
    removeMissing: await call("agentConnect", { agent: "claude", remove: "yes" }),
    unknown: await call("agentConnect", { agent: "gemini" }),
    menuBefore: await call("appMenu", {}),
    menuAdd: await call("appMenu", { action: "add" }),
    menuOdd: await call("appMenu", { action: "pin" }),
  };
};
