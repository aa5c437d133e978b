// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FirstStart } from "../src/settings/first_start";
import { ReleaseNotes } from "../src/settings/release_notes";
import { WhatsNew } from "../src/settings/whats_new";
import { UiState } from "../src/state/ui_state";
import { normalizeSettings } from "../src/settings/settings_model";
import type { ShellCallClient } from "../src/bridge/shell_call";
import { files, pictures } from "mirelpad:release-notes";

const note = (version: string, privacy: boolean): string =>
  `---\nversion: ${version}\nprivacy_changed: ${privacy}\nprivacy_line: Updates now. [Read it](https://x.example/p${version})\n---\n- Item of ${version}\n`;
const NOTES = new ReleaseNotes({
  files: { "1.0.0.en.md": note("1.0.0", true), "1.0.1.en.md": note("1.0.1", true), "1.0.2.en.md": note("1.0.2", true) },
  pictures: {},
});

let ui: UiState;
let calls: [string, unknown][];
let panel: WhatsNew;
let first: FirstStart;

function setUp(host: Record<string, unknown>, settings: Record<string, unknown>, notes = NOTES): void {
  document.body.replaceChildren();
  const titlebar = document.createElement("div");
  titlebar.className = "mp-titlebar";
  titlebar.innerHTML =
    '<div class="mp-bar"><div class="mp-tabs"></div><div class="mp-drag"></div></div><button class="mp-settings-button"></button><div class="mp-winbtns"></div>';
  document.body.append(titlebar);
  const root = document.createElement("div");
  const docs = document.createElement("div");
  root.append(docs);
  document.body.append(root);
  ui = new UiState(root, { call: vi.fn() } as unknown as ShellCallClient, normalizeSettings);
  calls = [];
  const call = (method: string, params?: unknown) => {
    // The host arrives before the settings here, so the first-start panel asks for them once.
    if (method !== "getSettings") calls.push([method, params]);
    return Promise.resolve(method === "updateSettings" ? { ...settings, ...(params as object) } : {});
  };
  first = new FirstStart({ container: docs, ui, call, onClose: () => {}, onHidden: () => panel.check() });
  panel = new WhatsNew({ container: docs, ui, notes, call, onClose: () => {}, blocked: () => first.isShown(),
    frame: () => 40 });
  ui.applyHost({ platform: "linux", ...host });
  ui.storeSettings(settings);
}

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);

describe("what's new", () => {
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

  it("shows nothing on a new installation, only the first-start panel while the update mode is unset", () => {
    setUp({ version: "1.0.2", privacyNoticeSeen: "1.0.2" }, { updateMode: null });
    expect(first.isShown()).toBe(true);
    expect(panel.isShown()).toBe(false);
  });

  it("after an update shows the full dialog with only the newest privacy change and the earlier ones linked", async () => {
    setUp({ version: "1.0.2", updatedFrom: "1.0.0", privacyNoticeSeen: "1.0.0" }, { updateMode: "notify",
      whatsNew: true });
    expect(panel.isModal()).toBe(true);
    expect($(".mp-wn-title")?.textContent).toBe("What's new in 1.0.2");
    const privacy = $(".mp-wn-privacy")!.textContent!;
    expect(privacy).toContain("Updates now.");
    expect(privacy).toContain("Earlier changes");
    expect([...document.querySelectorAll(".mp-wn-privacy a")].map((a) => a.textContent)).toEqual([
      "Earlier changes are in the privacy notice's change log.", "Read it",
    ]);
    const inert = () =>
      [".mp-tabs", ".mp-drag", ".mp-settings-button", ".mp-winbtns"].filter((s) => $(s)!.closest("[inert]") !== null);
    // The window can still be moved and its buttons used while the dialog is open.
    expect(inert()).toEqual([".mp-tabs", ".mp-settings-button"]);
    $(".mp-wn-close")!.click();
    expect(panel.isShown()).toBe(false);
    expect(inert()).toEqual([]);
    expect(calls).toEqual([["privacyNoticeSeen", { version: "1.0.2" }]]);
  });

  it("shows the shipped promotion beside the notes with its picture for each look", () => {
    setUp({ version: "1.0.1", updatedFrom: "1.0.0", privacyNoticeSeen: "1.0.1" }, { updateMode: "notify",
      whatsNew: true },
      new ReleaseNotes({ files, pictures }));
    expect(panel.isModal()).toBe(true);
    const dialog = $(".mp-wn-dialog")!;
    expect(dialog.classList.contains("has-promo")).toBe(true);
    const shown = [...dialog.querySelectorAll<HTMLImageElement>(".mp-wn-promo .mp-wn-picture")].map((
      img,
    ) => [img.className, img.getAttribute("src")]);
    expect(shown).toEqual([
      ["mp-wn-picture is-light", pictures["spot-support-light.svg"]],
      ["mp-wn-picture is-dark", pictures["spot-support-dark.svg"]],
    ]);
    expect(dialog.querySelector(".mp-wn-promo-button")?.textContent).toBe("Support Mirelpad");
  });

  it("with whatsNew off shows a pending privacy change as a card, and nothing without one", () => {
    setUp({ version: "1.0.2", updatedFrom: "1.0.1", privacyNoticeSeen: "1.0.1" }, { updateMode: "notify",
      whatsNew: false });
    expect(panel.isShown() && !panel.isModal()).toBe(true);
    expect($("section.mp-whatsnew")!.hidden).toBe(false);
    setUp({ version: "1.0.2", updatedFrom: "1.0.1", privacyNoticeSeen: "1.0.2" }, { updateMode: "notify",
      whatsNew: false });
    expect(panel.isShown()).toBe(false);
  });

  it("waits for the first-start panel, and decides once its choice is confirmed", async () => {
    setUp({ version: "1.0.2", updatedFrom: "1.0.1", privacyNoticeSeen: "1.0.1" }, { updateMode: null, whatsNew: true });
    expect(first.isShown()).toBe(true);
    expect(panel.isShown()).toBe(false);
    $(".mp-fs-confirm")!.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls[0]).toEqual(["updateSettings", { updateMode: "automatic" }]);
    expect(first.isShown()).toBe(false);
    expect(panel.isModal()).toBe(true);
  });
});
