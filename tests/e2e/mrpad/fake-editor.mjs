// A scripted stand-in for the editor's control socket, for the companion's whole-program checks while the
// editor does not answer these methods yet. It keeps tabs of real files, edits their text, and writes a
// tab's text to its file on "save". Started as "mirelpad" (see start-fake-editor), it listens where the
// editor would: $XDG_RUNTIME_DIR/Mirelpad.Control.<user>[.<instance>].
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const instance = process.env.MIRELPAD_INSTANCE;
const socketPath = path.join(process.env.XDG_RUNTIME_DIR,
  `Mirelpad.Control.${os.userInfo().username}${instance ? "." + instance : ""}`);
const off = new Set((process.env.FAKE_EDITOR_OFF || "").split(",").filter(Boolean));
const commandWord = { setText: "set-text", arrange: "open --right" };
// The state folder gets the arguments and the process id; a file "die-on" naming a method or editor op makes
// the next such request end the process before it answers (and is used up).
const stateDir = process.env.FAKE_EDITOR_STATE;
fs.writeFileSync(path.join(stateDir, "args"), JSON.stringify(process.argv.slice(2)));
fs.writeFileSync(path.join(stateDir, "pid"), String(process.pid));
const dieOn = (request) => {
  const file = path.join(stateDir, "die-on");
  if (!fs.existsSync(file)) return false;
  const word = fs.readFileSync(file, "utf8").trim();
  if (word !== request.method && word !== request.params?.op) return false;
  fs.unlinkSync(file);
  return true;
};

const tabs = [];
let counter = 0;
let activeTabId = null;

const tabInfo = (t) => ({ tabId: t.tabId, path: t.path, title: path.basename(t.path), dirty: t.dirty,
  active: t.tabId === activeTabId, deletedOnDisk: false, mode: t.path.endsWith(".csv") ? "table" : "markdown",
  tooLarge: false });
const fail = (message, code) => {
  const e = new Error(message);
  e.code = code;
  throw e;
};
const findTab = (params) => {
  const id = typeof params.tabId === "string" ? params.tabId : activeTabId;
  const tab = tabs.find((t) => t.tabId === id);
  if (!tab) fail(`No tab with id "${id}".`, "noSuchTab");
  return tab;
};
const permissionFor = (method, params) => {
  if (method === "editor")
    return { read: "read", outline: "outline", getSelection: "selection", replace: "replace", insert: "insert",
      setText: "setText", scrollTo: "scroll", setSelection: "select" }[params.op];
  return { open: "open", new: "new", listTabs: "tabs", focusTab: "focus", closeTab: "close", save: "save",
    getSettings: "settings" }[method];
};

function editor(params) {
  if (params.op === "setText" && typeof params.tabId !== "string") fail("setText needs a tabId.", "tabRequired");
  const tab = findTab(params);
  const args = params.args || {};
  switch (params.op) {
    case "flush":
      return { ok: true };
    case "read":
      return { text: tab.text, selection: { anchor: { line: 1, column: 1 }, head: { line: 1, column: 1 } },
        dirty: tab.dirty };
    case "replace": {
      const count = tab.text.split(args.oldText).length - 1;
      if (count === 0) fail("oldText was not found.");
      if (count > 1 && !args.replaceAll) fail(`oldText was found ${count} times. Give more context or set replaceAll.`);
      tab.text = tab.text.split(args.oldText).join(args.newText);
      tab.dirty = true;
      return { replacements: args.replaceAll ? count : 1 };
    }
    case "setText":
      tab.text = args.text;
      tab.dirty = true;
      return { ok: true };
    case "insert":
      tab.text = args.at === "start" ? args.text + tab.text : tab.text + args.text;
      tab.dirty = true;
      return { ok: true };
    case "outline":
      return {
        headings: tab.text.split("\n").flatMap((l,
          i) => (/^#+ /.test(l) ? [{ level: l.indexOf(" "), text: l.slice(l.indexOf(" ") + 1), line: i + 1 }] : [])
        ),
      };
    default:
      fail(`Unknown op "${params.op}".`);
  }
}

function execute(method, params) {
  const permission = permissionFor(method, params);
  if (permission && off.has(permission)) {
    fail(
      `'${
        commandWord[permission] || permission
      }' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on.`,
      "permissionDenied",
    );
  }
  switch (method) {
    case "resolveTab": {
      let tab;
      if (typeof params.tabId === "string") tab = tabs.find((t) => t.tabId === params.tabId);
      else if (typeof params.path === "string") tab = tabs.find((t) => t.path === params.path);
      else tab = tabs.find((t) => t.tabId === activeTabId);
      return tab ? { tabId: tab.tabId, path: tab.path, title: path.basename(tab.path) }
        : { tabId: null, path: null, title: null };
    }
    case "listTabs":
      return { tabs: tabs.map((t) => ({ ...tabInfo(t), pane: "whole window", showing: t.tabId === activeTabId })),
        activeTabId,
        panes: [{ position: "whole window", active: true, showingTabId: activeTabId,
          tabIds: tabs.map((t) => t.tabId) }], collapsed: false };
    case "open": {
      const opened = [];
      for (const p of params.paths) {
        let tab = tabs.find((t) => t.path === p);
        if (!tab) {
          if (!fs.existsSync(p)) {
            if (!params.create) fail(`${p} does not exist.`, "fileNotFound");
            fs.mkdirSync(path.dirname(p), { recursive: true });
            fs.writeFileSync(p, "");
          }
          tab = { tabId: `t${++counter}`, path: p, text: fs.readFileSync(p, "utf8"), dirty: false };
          tabs.push(tab);
          if (!activeTabId) activeTabId = tab.tabId;
        }
        if (params.focus || params.front) activeTabId = tab.tabId;
        opened.push(tabInfo(tab));
      }
      return { tabs: opened };
    }
    case "editor":
      return editor(params);
    case "focusTab":
      activeTabId = findTab(params).tabId;
      return { ok: true };
    case "closeTab": {
      const tab = findTab(params);
      tabs.splice(tabs.indexOf(tab), 1);
      if (activeTabId === tab.tabId) activeTabId = tabs[0]?.tabId ?? null;
      return { ok: true };
    }
    case "save": {
      const tab = findTab(params);
      fs.writeFileSync(tab.path, tab.text);
      tab.dirty = false;
      return { ok: true, path: tab.path };
    }
    case "getSettings":
      return { mode: "system", name: "blatt", zoom: 1.0 };
    case "ping":
      return { version: "1.0.0", pid: process.pid, contentWidth: null, shell: "fake" };
    default:
      fail(`Unknown method "${method}".`, "unknownMethod");
  }
}

function reply(request) {
  try {
    return { id: request.id ?? null, result: execute(request.method, request.params || {}) };
  } catch (e) {
    const error = { message: e.message };
    if (e.code) error.code = e.code;
    if (e.code === "permissionDenied") error.action = permissionFor(request.method, request.params || {});
    return { id: request.id ?? null, error };
  }
}

try {
  fs.unlinkSync(socketPath);
} catch {}
const server = net.createServer((socket) => {
  let buffer = "";
  socket.on("data", (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, end).trim();
      buffer = buffer.slice(end + 1);
      if (!line) continue;
      const request = JSON.parse(line);
      if (dieOn(request)) process.exit(1);
      socket.write(JSON.stringify(reply(request)) + "\n");
    }
  });
  socket.on("error", () => {});
});
server.listen(socketPath, () => fs.chmodSync(socketPath, 0o600));
process.on("SIGTERM", () => process.exit(0));
