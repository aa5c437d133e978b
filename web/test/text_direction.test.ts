// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { autoDirection, firstStrongDirection } from "../src/view/text_direction";

describe("text direction", () => {
  it("is the direction of a text's first letter, past digits, marks and blanks", () => {
    const cases: [string, "rtl" | "ltr" | null][] = [
      ["שלום world", "rtl"],
      ["world שלום", "ltr"],
      ["12, 3.5% — مرحبا", "rtl"],
      ["**[ދިވެހި](x)**", "rtl"], // Thaana
      ["«Ελληνικά»", "ltr"],
      ["١٢٣ ٤٥", null], // Arabic-Indic digits are weak
      ["", null],
    ];
    for (const [text, want] of cases) expect(firstStrongDirection(text), text).toBe(want);
  });

  it("runs a rendered table's columns as its first row's text, its cells and other blocks each their own way", () => {
    const root = document.createElement("div");
    root.innerHTML = "<table><tr><th>1</th><th>שם</th><th>Name</th></tr><tr><td>a</td><td>ב</td><td>c</td></tr></table>"
      + "<table><tr><td>Name</td><td>שם</td></tr></table><p>x</p>"
      + "<table><tr><th>#</th><th>1</th></tr><tr><td>שם</td><td>x</td></tr></table><table><tr><td>1</td></tr></table>";
    autoDirection(root);
    expect([...root.querySelectorAll("table")].map((table) => table.getAttribute("dir")))
      .toEqual(["rtl", "ltr", "rtl", "auto"]);
    expect([...root.querySelectorAll("th, td, p")].every((block) => block.getAttribute("dir") === "auto")).toBe(true);
  });
});
