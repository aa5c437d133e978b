// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { mountRoot } from "../src/chrome/root";

describe("mountRoot", () => {
  it("takes the #app element as the root", () => {
    document.body.innerHTML = '<div id="app"></div>';
    const root = mountRoot(document);
    expect(root.id).toBe("app");
    expect(root.classList.contains("mp-app")).toBe(true);
    expect(document.body.classList.contains("mp-app")).toBe(false);
  });

  it("falls back to the body when the entry document has no #app", () => {
    document.body.innerHTML = "";
    expect(mountRoot(document)).toBe(document.body);
    expect(document.body.classList.contains("mp-app")).toBe(true);
  });
});
