// The official MCP TypeScript SDK's client drives `mrpad mcp` over stdio: it lists the tools, checks that
// each input schema compiles as JSON Schema, opens a file, reads and replaces its text, saves, and then,
// checks what the next calls give after the editor was killed or died during a call.
// Usage: node sdk-client.mjs <mrpad> <file> <state folder of the scripted editor, or - for the real editor>
// Against the real editor the calls go on with a tab of 12 MB, too large for one answer the client reads:
// read_document of it is a tool error that says the size and how to read less, and the session goes on.
// Killing the editor is the scripted editor's part.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const require = createRequire(path.join(root, "web", "package.json"));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await load("@modelcontextprotocol/sdk/client/stdio.js");
const Ajv = (await load("ajv")).default;

const [mrpad, file, stateDir] = process.argv.slice(2);
let passed = 0;
let failed = 0;
const check = (name, ok, detail = "") => {
  if (ok) passed++; else failed++;
  console.log(`${ok ? "ok" : "FAIL"} sdk: ${name}${ok ? "" : " " + detail}`);
};
const text = (result) => result.content?.[0]?.text ?? "";

const transport = new StdioClientTransport({ command: mrpad, args: ["mcp"], env: process.env, stderr: "pipe" });
const client = new Client({ name: "mirelpad-e2e", version: "1.0.0" });
await client.connect(transport);
check("server info", client.getServerVersion()?.name === "mirelpad", JSON.stringify(client.getServerVersion()));

const { tools } = await client.listTools();
check("22 tools", tools.length === 22, String(tools.length));
const ajv = new Ajv({ strict: false });
const invalid = tools.filter((tool) => {
  try {
    ajv.compile(tool.inputSchema);
    return false;
  } catch {
    return true;
  }
});
check("every input schema is valid JSON Schema", invalid.length === 0, invalid.map((t) => t.name).join(", "));

const opened = await client.callTool({ name: "open_files", arguments: { paths: [file] } });
const tabId = JSON.parse(text(opened)).tabs?.[0]?.tabId;
check("open_files gives a tab", !opened.isError && typeof tabId === "string", text(opened));
const read = await client.callTool({ name: "read_document", arguments: { tabId } });
check("read_document", JSON.parse(text(read)).text === fs.readFileSync(file, "utf8"), text(read));
const replaced = await client.callTool({ name: "replace_text",
  arguments: { tabId, oldText: "world", newText: "Mirelpad" } });
check("replace_text", !replaced.isError && JSON.parse(text(replaced)).replacements === 1, text(replaced));
const saved = await client.callTool({ name: "save", arguments: { tabId } });
check("save", !saved.isError, text(saved));
check("the file on disk changed", fs.readFileSync(file, "utf8").includes("Hello Mirelpad"),
  fs.readFileSync(file, "utf8"));
const badArgs = await client.callTool({ name: "set_content_width", arguments: { width: 10 } });
check("argument error is a tool error",
  badArgs.isError && text(badArgs) === "Argument width must be 400 or more, or null for full width.", text(badArgs));
// A misspelt argument ("tab" for "tabId") is refused by name, and the focused document stays as it was.
await client.callTool({ name: "focus_tab", arguments: { tabId } });
const before = JSON.parse(text(await client.callTool({ name: "read_document", arguments: { tabId } }))).text;
const misspelt = await client.callTool({ name: "replace_text",
  arguments: { tab: tabId, oldText: "Mirelpad", newText: "X" } });
check("an unknown argument is a tool error naming it",
  misspelt.isError && text(misspelt).startsWith("Unknown argument tab."), text(misspelt));
const after = JSON.parse(text(await client.callTool({ name: "read_document", arguments: { tabId } }))).text;
check("an unknown argument changes no document", after === before && before.includes("Mirelpad"),
  `${before} -> ${after}`);
// An argument the server cannot read as given is refused by name, never read another way: a misspelt key
// inside a position, an empty tab id, a path that only a shell or a browser reads as meant.
const refusals = [
  ["insert_text", { tabId, text: "Z", at: { line: 2, colum: 3 } }, "Unknown key colum in argument at."],
  ["insert_text", { tabId, text: "Z", at: { line: 1 }, anchor: 1 }, "Unknown argument anchor."],
  ["read_document", { tabId: "" }, "Argument tabId must not be empty."],
  ["replace_text", { path: "", oldText: "Mirelpad", newText: "X" }, "Argument path must not be empty."],
  ["new_tab", { path: "~/x.md" }, 'Argument path "~/x.md" begins with "~"'],
  ["open_files", { paths: ["file:/etc/x"], create: true }, 'Argument paths holds "file:/etc/x" is a file URL'],
];
for (const [name, args, start] of refusals) {
  const refused = await client.callTool({ name, arguments: args });
  check(`${name} ${JSON.stringify(args)} is refused by name`, refused.isError && text(refused).startsWith(start),
    text(refused));
}
const untouched = JSON.parse(text(await client.callTool({ name: "read_document", arguments: { tabId } }))).text;
check("the refused calls changed no document", untouched === before, `${before} -> ${untouched}`);
check("no folder named ~ or file: was made", !fs.existsSync("~") && !fs.existsSync("file:"), process.cwd());

if (stateDir === "-") {
  const big = path.join(path.dirname(file), "big.txt");
  fs.writeFileSync(big, "A line of a large log, as a program writes it, one after another.\n".repeat(190000));
  const bigOpened = await client.callTool({ name: "open_files", arguments: { paths: [big] } });
  const bigTab = JSON.parse(text(bigOpened)).tabs?.[0]?.tabId;
  check("open_files gives a tab of the 12 MB file", !bigOpened.isError && typeof bigTab === "string", text(bigOpened));
  let bigRead;
  try {
    bigRead = await client.callTool({ name: "read_document", arguments: { tabId: bigTab } });
  } catch (error) {
    bigRead = { isError: false, content: [{ text: `the call failed: ${error.message}` }] };
  }
  check("read_document of the 12 MB tab is a tool error that says its size and what to do instead",
    bigRead.isError && /too large for one message: \d+ bytes/.test(text(bigRead)) &&
      text(bigRead).includes("get_outline"), text(bigRead).slice(0, 300));
  let tabs;
  try {
    tabs = await client.callTool({ name: "list_tabs", arguments: {} });
  } catch (error) {
    tabs = { isError: true, content: [{ text: `the call failed: ${error.message}` }] };
  }
  check("the session goes on: list_tabs lists the 12 MB tab",
    !tabs.isError && (JSON.parse(text(tabs) || "{}").tabs ?? []).some((tab) => tab.tabId === bigTab),
    text(tabs).slice(0, 300));
  await client.close();
  console.log(`SDK ${passed} ${failed}`);
  process.exit(0);
}

// The editor is killed between two calls: a read-only call notices the closed connection, starts a new
// editor and succeeds without a message.
const pid = () => Number(fs.readFileSync(path.join(stateDir, "pid"), "utf8"));
// A dying process still takes connections until it has ended; the next call is meant to meet an editor
// that is gone, not one on its way out.
const ended = async (id) => {
  for (let i = 0; i < 100; i++) {
    try {
      process.kill(id, 0);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
const firstPid = pid();
process.kill(firstPid, "SIGKILL");
await ended(firstPid);
const listed = await client.callTool({ name: "list_tabs", arguments: {} });
check("after a kill a read-only call starts a new editor and succeeds", !listed.isError && pid() !== firstPid,
  text(listed));

// The editor dies after it received a change: the call may have run, and says so.
const again = await client.callTool({ name: "open_files", arguments: { paths: [file] } });
const newTab = JSON.parse(text(again)).tabs?.[0]?.tabId;
fs.writeFileSync(path.join(stateDir, "die-on"), "insert");
const insertPid = pid();
const lost = await client.callTool({ name: "insert_text", arguments: { tabId: newTab, text: "x" } });
await ended(insertPid);
check("a change the editor died on may have run", lost.isError &&
  text(lost) ===
    "Mirelpad closed the connection during editor insert, so it may have run. Check the result before you try again.",
  text(lost));
fs.writeFileSync(path.join(stateDir, "die-on"), "listTabs");
const repeated = await client.callTool({ name: "list_tabs", arguments: {} });
check("a read-only call the editor died on is repeated on a new editor", !repeated.isError, text(repeated));

await client.close();
console.log(`SDK ${passed} ${failed}`);
