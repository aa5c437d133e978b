// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import {
  FIRST_SCREEN_DATA_ID,
  captureFirstScreen,
  paintFirstScreen,
  takeFirstScreen,
  type FirstScreen,
  type ScreenNode,
} from "../src/bridge/first_screen";
import { Text } from "@codemirror/state";
import { takeOverFirstScreen, textPieces, utf8Bytes, type ShownDocument } from "../src/startup/first_screen_keeper";

const HOSTILE = '<img src=x onerror="alert(1)"><script>alert(2)</script> &amp; </div>';

/** A page as the editor draws it: the title bar's tab with an icon, the active view's lines. */
function drawPage(lineText: string): HTMLElement {
  document.head.innerHTML = "<style>.cm-line { padding: 0 2px 0 6px }</style>";
  document.body.innerHTML = '<div id="app"></div>';
  const root = document.getElementById("app")!;
  root.className = "mp-app";
  root.dataset.theme = "light";
  root.dataset.themeName = "blatt";
  root.innerHTML = '<header class="mp-titlebar" tabindex="-1" title="x"><span class="mp-tab-title" id="t">a.md</span>'
    + '<svg width="16" height="16" viewBox="0 0 16 16"><path d="M3 12.5V3.5" stroke="currentColor"></path></svg></header>'
    + '<div class="mp-view is-active" data-doc-id="t1"><div class="cm-content" contenteditable="true" role="textbox">'
    + '<div class="cm-line cm-h cm-h2">Part 1</div><div class="cm-line"></div></div></div>'
    + '<div class="mp-view" data-doc-id="t2"><div class="cm-content"><div class="cm-line">hidden tab</div></div></div>';
  const line = root.querySelector(".cm-line:not(.cm-h)")!;
  line.append(lineText);
  const mark = document.createElement("span");
  mark.className = "cm-spell";
  mark.textContent = "wrod";
  line.append(mark);
  return root;
}

function capture(lineText = HOSTILE): FirstScreen {
  const screen = captureFirstScreen(document, drawPage(lineText), "/home/u/a.md");
  if (!screen) throw new Error("no copy");
  return JSON.parse(JSON.stringify(screen)) as FirstScreen;
}

beforeEach(() => {
  delete (window as unknown as { __mirelpadFirstScreen?: unknown }).__mirelpadFirstScreen;
  document.documentElement.setAttribute("data-theme", "light");
  document.documentElement.setAttribute("data-theme-name", "blatt");
});

describe("the first screen's copy", () => {
  it("is taken as it shows, a note's markup as text, without ids, titles, roles, spelling marks or hidden tabs", () => {
    const screen = capture();
    const tree = JSON.stringify(screen.root);
    expect(tree).toContain(JSON.stringify(HOSTILE));
    expect(tree).toContain('"wrod"');
    for (const left of ['"id"', '"title"', '"role"', '"tabindex"', "cm-spell", "hidden tab", '"t2"'])
      expect(tree, left).not.toContain(left);
    expect(tree).toContain('["path",{"d":"M3 12.5V3.5","stroke":"currentColor"},[]]');
    expect(tree).toContain('"contenteditable":"true"');
    expect(screen).toMatchObject({ theme: "light", themeName: "blatt", path: "/home/u/a.md" });
    expect(screen.styles).toEqual([".cm-line { padding: 0 2px 0 6px }"]);
  });

  it("is not taken of what it cannot draw without the editor", () => {
    for (const inner of ['<img src="mirelpadfile://localhost/a.png">', "<canvas></canvas>", "<input>",
      '<div style="background: url(https://example.com/a.png)"></div>']) {
      const root = drawPage("text");
      root.querySelector(".cm-line")!.insertAdjacentHTML("beforeend", inner);
      expect(captureFirstScreen(document, root, "/home/u/a.md"), inner).toBeNull();
    }
  });

  it("draws each run of hidden marks' buffers and empty widgets as one buffer, and leaves the rest", () => {
    const buffer = '<img class="cm-widgetBuffer">';
    const hidden = '<span contenteditable="false"></span>';
    const root = drawPage("");
    root.querySelector(".cm-line:not(.cm-h)")!.innerHTML = `a${buffer}${hidden}${buffer}<span class="x">b</span>`
      + `${buffer}${hidden}${buffer}${hidden}c${hidden}${hidden}d${buffer}<span contenteditable="false">w</span>`;
    const screen = captureFirstScreen(document, root, "/home/u/a.md")!;
    const lineOf = (node: ScreenNode): ScreenNode[] | null =>
      typeof node === "string" ? null
        : node[1].class === "cm-line" ? node[2] : node[2].map(lineOf).find((found) => found) ?? null;
    const line = JSON.stringify(lineOf(screen.root));
    const B = '["img",{"class":"cm-widgetBuffer"},[]]';
    const H = '["span",{"contenteditable":"false"},[]]';
    expect(line).toBe(`["a",${B},["span",{"class":"x"},["b"]],${B},"c",${H},"d",${B},`
      + '["span",{"contenteditable":"false"},["w"]]]');
  });

  it("is not taken while a part that is never on a first screen shows, and leaves it out when it is closed", () => {
    const off = new Set(["mp-history-dialog"]);
    const root = drawPage("text");
    document.head.insertAdjacentHTML("beforeend", "<style>[hidden] { display: none }</style>");
    root.insertAdjacentHTML("beforeend", '<div class="mp-history-dialog" hidden><span>old</span></div>');
    const closed = captureFirstScreen(document, root, "/home/u/a.md", off);
    expect(JSON.stringify(closed)).not.toContain("mp-history-dialog");
    expect(JSON.stringify(closed)).toContain("text");
    root.querySelector(".mp-history-dialog")!.removeAttribute("hidden");
    expect(captureFirstScreen(document, root, "/home/u/a.md", off)).toBeNull();
    expect(captureFirstScreen(document, root, "/home/u/a.md")).not.toBeNull();
  });
});

describe("the copy the shell wrote into the entry document", () => {
  /** The entry document as the shell writes it: the copy's sheets in the head, its layer, the window it was drawn for. */
  function entryDocument(window: unknown, layerStyle = ""): void {
    document.head.innerHTML = '<style class="mp-first-screen-style">.cm-line { padding: 0 2px 0 6px }</style>'
      + '<style class="mp-first-screen-style">.x {}</style><style id="mp-first-style"></style>';
    document.body.innerHTML = `<div id="app"></div><div class="mp-first-screen" style="${layerStyle}" inert>`
      + `<div class="cm-line">text</div></div><script type="application/json" id="${FIRST_SCREEN_DATA_ID}"></script>`;
    document.getElementById(FIRST_SCREEN_DATA_ID)!.textContent = typeof window === "string"
      ? window : JSON.stringify(window);
  }

  it("is taken only when drawn for this window's size, pixel ratio and theme, and handed over once; else it goes", () => {
    const screen = capture("text");
    const drawnFor = { width: screen.width, height: screen.height, pixelRatio: screen.pixelRatio, theme: screen.theme,
      themeName: screen.themeName, path: screen.path };
    const others: [string, unknown, string?][] = [
      ["another width", { ...drawnFor, width: screen.width + 1 }],
      ["another height", { ...drawnFor, height: screen.height - 1 }],
      ["another pixel ratio", { ...drawnFor, pixelRatio: 2 }],
      ["another theme", { ...drawnFor, theme: "dark" }],
      ["another theme name", { ...drawnFor, themeName: "nacht" }],
      ["hidden by the document's rule of style", drawnFor, "display: none"],
      ["no JSON", "{"],
      ["no window", { path: "/home/u/a.md" }],
    ];
    for (const [what, value, style] of others) {
      entryDocument(value, style);
      expect(paintFirstScreen(window), what).toBe(false);
      expect(document.querySelector(".mp-first-screen, .mp-first-screen-style"), what).toBeNull();
      expect(document.getElementById("mp-first-style"), what).not.toBeNull();
      expect(takeFirstScreen(window), what).toBeNull();
    }
    entryDocument(drawnFor);
    expect(paintFirstScreen(window)).toBe(true);
    const layer = document.querySelector(".mp-first-screen");
    expect(layer).not.toBeNull();
    const taken = takeFirstScreen(window);
    expect(taken).toMatchObject({ layer, path: "/home/u/a.md" });
    expect(taken!.styles.map((style) => style.textContent)).toEqual([".cm-line { padding: 0 2px 0 6px }", ".x {}"]);
    expect(takeFirstScreen(window)).toBeNull();

    document.body.innerHTML = '<div id="app"></div>';
    expect(paintFirstScreen(window), "no copy").toBe(false);
  });
});

describe("the editor's takeover", () => {
  const frames = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 60));

  function painted(): { layer: HTMLElement; styles: HTMLStyleElement[]; path: string } {
    drawPage("Line 1");
    const layer = document.createElement("div");
    layer.className = "mp-first-screen";
    layer.append(document.getElementById("app")!.cloneNode(true));
    const style = document.createElement("style");
    style.textContent = ".cm-line { padding: 0 2px 0 6px }";
    document.head.prepend(style);
    document.body.appendChild(layer);
    return { layer, styles: [style], path: "/home/u/a.md" };
  }

  function shownWith(lines: string[], path = "/home/u/a.md"): ShownDocument {
    const content = document.createElement("div");
    content.innerHTML = lines.map((line) => `<div class="cm-line">${line}</div>`).join("");
    content.firstElementChild!.className = "cm-line cm-h cm-h2";
    return { id: "t1", path, textKey: {}, pieces: () => [], length: 0, content };
  }

  it("takes the copy away once the view shows the same lines, not before", async () => {
    const copy = painted();
    document.head.insertAdjacentHTML("beforeend", '<style id="mp-first-style">.cm-line {}</style>');
    let shown = shownWith(["Part 1", "Part 2"]);
    takeOverFirstScreen(copy, window, () => shown).documentShown();
    await frames();
    expect(copy.layer.isConnected).toBe(true);
    shown = shownWith(["Part 1", "Line 1wrod"]);
    await frames();
    expect(copy.layer.isConnected).toBe(false);
    expect(copy.styles.some((style) => style.isConnected)).toBe(false);
    expect(document.getElementById("mp-first-style")).toBeNull();
  });

  it("takes it away at once for another file or the pointer, and once the view shows after a key", async () => {
    const other = painted();
    takeOverFirstScreen(other, window, () => shownWith(["Part 1", "Line 1wrod"], "/home/u/b.md")).documentShown();
    await frames();
    expect(other.layer.isConnected).toBe(false);

    const clicked = painted();
    takeOverFirstScreen(clicked, window, () => null);
    window.dispatchEvent(new PointerEvent("pointerdown"));
    expect(clicked.layer.isConnected).toBe(false);

    const typed = painted();
    const takeover = takeOverFirstScreen(typed, window, () => shownWith(["Part 1", "Line 1wrodx"]));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "x" }));
    await frames();
    expect(typed.layer.isConnected).toBe(true);
    takeover.documentShown();
    await frames();
    expect(typed.layer.isConnected).toBe(false);
  });
});

describe("the bytes the copy's text hash is taken of", () => {
  const emoji = "\u{1F600}";
  // Long lines of wide characters make the buffer grow more than once, and in the middle of a line.
  const lines = (line: string, count: number): string[] => Array.from({ length: count }, (_, i) => `${line} ${i}`);
  it.each([
    ["an empty text", [""]],
    ["plain lines", lines("Some *emphasis* and `code`", 500)],
    ["accents and CJK", lines("Grüße, 中文の文字, ελληνικά", 300)],
    ["astral characters", lines(`${emoji}${emoji} a ${emoji}`.repeat(40), 50)],
    ["a wide line after a long plain run", [...lines("plain", 2000), "中".repeat(50_000), "end"]],
    ["a final empty line", ["one", "two", ""]],
  ])("are those of the whole text in UTF-8: %s", (_, textLines) => {
    const doc = Text.of(textLines);
    expect(utf8Bytes(textPieces(doc), doc.length)).toEqual(new TextEncoder().encode(doc.toString()));
  });
});
