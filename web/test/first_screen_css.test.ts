import { describe, expect, it } from "vitest";
import { firstScreenSheet, offScreenClasses, OFF_SCREEN_SHEETS, selectorCanMatch,
  splitSheet } from "../first_screen_css.mjs";

describe("the first screen's style sheet", () => {
  it("keeps exactly the rules an element of the copy can match", () => {
    const off = new Set(["mp-settings-row"]);
    const cases: [string, boolean][] = [
      [".cm-line", true],
      ["div.mp-tab>span", true],
      [":root[data-theme=dark] .cm-line", true],
      ["html[lang] body .mp-app", true],
      [".cm-line:not([role]):not(#x)", true],
      [".mp-view .cm-content[contenteditable=true]", true],
      [".cm-scroller::-webkit-scrollbar-thumb", true],
      [".a:hover, .cm-line", true],
      ["#app .cm-line", false],
      ["input.mp-find", false],
      [".mp-tab:hover", false],
      [".mp-strip :focus-visible", false],
      [".mp-menu [role=menuitem]", false],
      ["table td", false],
      [".mp-settings-row .label", false],
      [".mp-view>.mp-settings-row", false],
      ['.x[title="a,b"] ~ .y:hover', false],
    ];
    for (const [selector, kept] of cases) expect(selectorCanMatch(selector, off), selector).toBe(kept);
  });

  it("keeps the at-rules and the order, with the rules inside a media block filtered alike", () => {
    const css = '@font-face{font-family:a;src:local("A")}.a{color:red}#b{color:blue}'
      + "@media(prefers-reduced-motion:reduce){.a{animation:none}.c:hover{color:red}}"
      + '@media print{input{color:red}}@keyframes k{0%{opacity:0}to{opacity:1}}.d::after{content:"} #x {"}';
    expect(firstScreenSheet(css)).toBe('@font-face{font-family:a;src:local("A")}.a{color:red}'
      + "@media(prefers-reduced-motion:reduce){.a{animation:none}}@keyframes k{0%{opacity:0}to{opacity:1}}"
      + '.d::after{content:"} #x {"}');
  });

  it("reads commented, unminified sheets, and refuses a broken one", () => {
    expect(splitSheet("/* a { */ .a { color: red; }\n@import 'x.css';\n")).toEqual([
      { prelude: ".a", body: " color: red; " },
      { statement: "@import 'x.css';" },
    ]);
    expect(() => splitSheet(".a { color: red;")).toThrow();
    expect(() => splitSheet(".a { color: red; }}")).toThrow();
  });

  it("counts as off the first screen only the classes no other sheet names", () => {
    const dialogs = OFF_SCREEN_SHEETS[0]!;
    expect(offScreenClasses([
      [dialogs, ".mp-row, .mp-view .mp-shared { color: red } @media print { .mp-printed {} }"],
      ["chrome/chrome.css", ".mp-shared:hover {} .mp-view {}"],
    ])).toEqual(["mp-printed", "mp-row"]);
  });
});
