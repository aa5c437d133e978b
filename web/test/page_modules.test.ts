// @vitest-environment happy-dom
// @vitest-environment-options { "settings": { "handleDisabledFileLoadingAsSuccess": true } }
import { afterEach, describe, expect, it, vi } from "vitest";
import { FIRST_SHEET_ID, FRAME_WAIT_MS, PAGE_SHEET_ID, SHEET_WAIT_MS,
  startPageModules } from "../src/bridge/page_modules";

/** The entry document's last script, naming the modules and the chunks they import. */
function entryScript(): HTMLScriptElement {
  document.head.innerHTML = "";
  document.body.innerHTML = '<script data-modules="./assets/idle-A.js ./assets/index-B.js" '
    + 'data-preloads=" ./assets/chunk-C.js  ./assets/documents_main-D.js "></script>';
  return document.body.querySelector("script")!;
}

const added = (): string[][] =>
  [...document.head.children].map((element) =>
    element instanceof HTMLScriptElement
      ? ["script", element.type, element.getAttribute("src")!, String(element.async), element.crossOrigin ?? ""]
      : ["link", (element as HTMLLinkElement).rel, element.getAttribute("href")!, "",
        (element as HTMLLinkElement).crossOrigin ?? ""]
  );

const EXPECTED = [
  ["link", "modulepreload", "./assets/chunk-C.js", "", "anonymous"],
  ["link", "modulepreload", "./assets/documents_main-D.js", "", "anonymous"],
  ["script", "module", "./assets/idle-A.js", "false", "anonymous"],
  ["script", "module", "./assets/index-B.js", "false", "anonymous"],
];

/** A window whose animation frames run only when `frame()` is called, as a painted frame would. */
function framedWindow(visibility: DocumentVisibilityState = "visible") {
  let callbacks: FrameRequestCallback[] = [];
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(visibility);
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
    callbacks.push(callback);
    return callbacks.length;
  });
  const frame = (): void => {
    const due = callbacks;
    callbacks = [];
    due.forEach((callback) => callback(performance.now()));
  };
  return frame;
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the page's modules", () => {
  it("start at once without a painted first screen: preloads first, then the modules in order", () => {
    startPageModules(window, entryScript(), false);
    expect(added()).toEqual(EXPECTED);
  });

  it("after a painted first screen, start only once the frame that shows it has been drawn", () => {
    vi.useFakeTimers();
    const frame = framedWindow();
    startPageModules(window, entryScript(), true);
    expect(added()).toEqual([]);
    frame(); // the frame with the copy is about to be drawn
    expect(added()).toEqual([]);
    frame(); // the next one: the copy's frame is out
    expect(added()).toEqual(EXPECTED);
    // The time-out after that adds nothing twice.
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    frame();
    expect(added()).toEqual(EXPECTED);
  });

  it("start without a frame when none comes in time, and at once in a window that is not shown", () => {
    vi.useFakeTimers();
    framedWindow();
    startPageModules(window, entryScript(), true);
    vi.advanceTimersByTime(FRAME_WAIT_MS - 1);
    expect(added()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(added()).toEqual(EXPECTED);

    vi.restoreAllMocks();
    framedWindow("hidden");
    startPageModules(window, entryScript(), true);
    expect(added()).toEqual(EXPECTED);
  });

  it("wait for the page's whole sheet, which applies only then, and start without it once it failed or is late", () => {
    vi.useFakeTimers();
    const withSheets = (): { script: HTMLScriptElement; link: HTMLLinkElement } => {
      const script = entryScript();
      document.body.insertAdjacentHTML("afterbegin", `<style id="${FIRST_SHEET_ID}">.a{}</style>`
        + `<link rel="stylesheet" href="./assets/index-E.css" media="not all" id="${PAGE_SHEET_ID}">`);
      const link = document.getElementById(PAGE_SHEET_ID) as HTMLLinkElement;
      vi.spyOn(link, "sheet", "get").mockReturnValue(null);
      return { script, link };
    };
    const modules = (): string[][] => added().filter(([kind]) => kind === "script");
    const preloads = EXPECTED.filter(([kind]) => kind === "link");

    for (const [painted, end] of [[false, "load"], [true, "error"]] as const) {
      const { script, link } = withSheets();
      const frame = framedWindow();
      startPageModules(window, script, painted);
      if (painted) {
        frame();
        frame();
      }
      expect(added(), `${end}: the chunks are asked for at once`).toEqual(preloads);
      expect(link.hasAttribute("media")).toBe(false);
      link.dispatchEvent(new Event(end));
      expect(modules(), end).toEqual(EXPECTED.filter(([kind]) => kind === "script"));
      // The copy draws with the first screen's rules until the editor takes over; a page without one has them all.
      expect(document.getElementById(FIRST_SHEET_ID) !== null, end).toBe(painted);
      vi.restoreAllMocks();
    }

    const { script } = withSheets();
    startPageModules(window, script, false);
    vi.advanceTimersByTime(SHEET_WAIT_MS - 1);
    expect(modules()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(modules()).toHaveLength(2);
  });
});
