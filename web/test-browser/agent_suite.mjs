// The page's agent operations in Debian's chromium with the fake host: requests answered as responses,
// and the agent-change chords on real key presses. Prints "SUITE-RESULT <passed> <failed>" last.
import { HOST, check, clearSent, deliver, equal, openDocument, runSuite, sent, waitFor } from "./harness.mjs";

let nextRequest = 0;

/** Sends the page a request and gives the response it answers with. */
async function request(page, op, args = {}, docId = "t1") {
  const reqId = `r${++nextRequest}`;
  await deliver(page, { type: "request", reqId, op, docId, args });
  await waitFor(page, (id) => window.__sent.some((m) => m.type === "response" && m.reqId === id), reqId,
    `the response to ${op}`);
  const { type: _type, reqId: _, ...answer } = (await sent(page)).find((m) =>
    m.type === "response" && m.reqId === reqId
  );
  return answer;
}

const textOf = async (page) => (await request(page, "read")).result.text;

const tests = {
  async "undoes an agent replace with Ctrl+Alt+Z and keeps the user's own edit"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "# Title\n\nhello world");
    await page.click(".mp-view.is-active .cm-content");
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" typed");
    equal(await request(page, "replace", { oldText: "world", newText: "there" }), { result: { replacements: 1 } },
      "replace");
    equal(await textOf(page), "# Title\n\nhello there typed", "after the agent");
    await clearSent(page);
    await page.keyboard.press("Control+Alt+z");
    equal(await textOf(page), "# Title\n\nhello world typed", "after undo agent change");
    const note = await page.textContent(".mp-view.is-active .mp-agentbar-text");
    check(note.startsWith("Took back the agent change from"), `note bar says "${note}"`);
    // The agent's own autosave may still come after the clear: the undo's is the one that holds its text.
    await waitFor(page, (text) => window.__sent.some((m) => m.type === "changed" && m.text === text),
      "# Title\n\nhello world typed", "the autosave of the undo");
    equal((await sent(page)).filter((m) => m.type === "changed").at(-1).text, "# Title\n\nhello world typed",
      "the last saved text");
    await page.keyboard.press("Control+Alt+Shift+z");
    equal(await textOf(page), "# Title\n\nhello there typed", "after redo agent change");
    await page.keyboard.press("Control+z");
    equal(await textOf(page), "# Title\n\nhello there", "the user's undo takes back only the user's typing");
  },

  async "answers operation errors without changing the text"(page) {
    await deliver(page, HOST);
    await openDocument(page, "t1", "a a a");
    equal(await request(page, "replace", { oldText: "a", newText: "b" }), {
      error: "oldText was found 3 times. Set replaceAll to true, or add more context to oldText.",
    }, "three matches");
    equal(await request(page, "insert", { text: "x", at: { line: 2, column: 1 } }), {
      error: "at.line must be an integer from 1 to 1.",
    }, "line");
    equal(await request(page, "Read"), { error: 'Unknown op "Read".' }, "op");
    equal(await textOf(page), "a a a", "text");
    equal(await request(page, "replace", { oldText: "a", newText: "b", replaceAll: true }), {
      result: { replacements: 3 },
    }, "all");
    equal(await request(page, "outline"), { result: { headings: [] } }, "outline");
  },
};

await runSuite(tests);
