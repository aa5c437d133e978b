import { afterEach, describe, expect, it, vi } from "vitest";
import { ShellCallClient, ShellError } from "../src/bridge/shell_call";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function client() {
  const sent: Record<string, unknown>[] = [];
  const shell = new ShellCallClient((message) => sent.push(message));
  return { shell, sent };
}

describe("ShellCallClient", () => {
  it("fails with no-shell before the first host, then sends", async () => {
    const { shell, sent } = client();
    await expect(shell.call("getSettings")).rejects.toMatchObject({
      name: "ShellError",
      code: "no-shell",
      message: "The Shell does not take shellCall (getSettings).",
    });
    expect(sent).toEqual([]);
    shell.available = true;
    const call = shell.call("getSettings");
    expect(sent).toEqual([{ type: "shellCall", callId: 1, method: "getSettings", params: {} }]);
    shell.reply({ callId: 1, result: { ok: true } });
    await expect(call).resolves.toEqual({ ok: true });
  });

  it("times out after 30 s, drops the late reply, and waits without limit for closeTab", async () => {
    vi.useFakeTimers();
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    const { shell } = client();
    shell.available = true;
    const settings = shell.call("getSettings");
    const close = shell.call("closeTab", { tabId: "t1" });
    const outcome = settings.catch((error: unknown) => error);
    vi.advanceTimersByTime(29999);
    expect(shell.openCalls).toBe(2);
    vi.advanceTimersByTime(1);
    const error = (await outcome) as ShellError;
    expect(error).toBeInstanceOf(ShellError);
    expect([error.code, error.method, error.cause]).toEqual(["timeout", "getSettings",
      "no answer to getSettings in 30000 ms"]);
    shell.reply({ callId: 1, result: {} });
    expect(debug).toHaveBeenCalledWith("[mirelpad] shellReply without an open call", 1);
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(shell.openCalls).toBe(1);
    shell.reply({ callId: 2, result: { ok: true } });
    await expect(close).resolves.toEqual({ ok: true });
  });

  it.each([
    [{ message: "Bad tab" }, "Bad tab"],
    ["plain text", "plain text"],
    [42, "Mirelpad could not do that. Try again."],
  ])("turns the error %j into %s", async (error, message) => {
    const { shell } = client();
    shell.available = true;
    const call = shell.call("focusTab");
    shell.reply({ callId: 1, error });
    await expect(call).rejects.toMatchObject({ code: "shell", message });
  });

  it("rejects with closed when sending throws", async () => {
    const shell = new ShellCallClient(() => {
      throw new Error("gone");
    });
    shell.available = true;
    await expect(shell.call("tabOrder")).rejects.toMatchObject({ code: "closed" });
    expect(shell.openCalls).toBe(0);
  });
});
