// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { DialogRequest } from "../src/kit/dialog_request";
import { RecoveryOfferFlow, type RecoveryCause, type RecoveryTarget } from "../src/document/recovery_offers";

/** The dialogs a flow asks for, their titles and the key of the difference shown. */
function asked(cause: RecoveryCause): { titles: string[]; keys: string[] } {
  const titles: string[] = [];
  const keys: string[] = [];
  const flow = new RecoveryOfferFlow(
    () => Promise.resolve(),
    () => ({ ask: (request: DialogRequest) => titles.push(request.view().title), withdraw: () => {} }),
    () => (_before, _after, heading) => {
      keys.push(heading);
      return document.createElement("div");
    },
  );
  const view: RecoveryTarget = { id: "t1", fileName: () => "s.md", text: "in the file",
    offer: { text: "kept", cause } };
  flow.run(view, "showDifference");
  flow.run(view, "discard");
  return { titles, keys };
}

describe("recovery offers", () => {
  it("call another program's kept version by its name, and the user's own edits by theirs", () => {
    expect(asked("conflict")).toEqual({
      titles: ["The other program's version of s.md", "Discard the other program's version of s.md?"],
      keys: ["− Currently in the file   + The other program's version"],
    });
    expect(asked("writeFailed")).toEqual({
      titles: ["Unsaved edits to s.md", "Discard your unsaved edits to s.md?"],
      keys: ["− Currently in the file   + Your unsaved edits"],
    });
  });
});
