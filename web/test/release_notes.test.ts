// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { files, pictures } from "mirelpad:release-notes";
import {
  ReleaseNotes,
  compareVersions,
  inlineMarkdown,
  parseReleaseNote,
  splitLastLink,
  whatsNewMode,
} from "../src/settings/release_notes";

const note = (version: string, privacy = false, body = "- One\n"): string =>
  `---\nversion: "${version}"\nprivacy_changed: ${
    privacy ? "TRUE" : "false"
  }\nprivacy_line: 'See [the notice](https://x.example/p)'\n---\n${body}`;

describe("compareVersions", () => {
  it.each([
    ["1.0.1-beta", "1.0.1", 0],
    ["1.2", "1.2.0", 0],
    ["1.10.0", "1.9.9", 1],
    ["1.0.0", "1.0.1+build", -1],
    ["1.x.3", "1.0.3", 0],
  ])("%s against %s", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe("release notes", () => {
  it("reads the front matter and joins continued highlights", () => {
    const parsed = parseReleaseNote(
      `\ufeff${note("1.0.1", true, "Intro\n\n- **First**  thing\n  goes on\n   * Second\n-\n+ Third\n")}`,
    );
    expect(parsed).toEqual({
      version: "1.0.1",
      date: null,
      privacyChanged: true,
      privacyLine: "See [the notice](https://x.example/p)",
      highlights: ["**First** thing goes on", "Second", "Third"],
    });
  });

  it("counts notes without a closing line, a version or highlights as missing", () => {
    expect(parseReleaseNote("---\nversion: 1.0.1\n- One\n")).toBeNull();
    expect(parseReleaseNote("---\ndate: 2026\n---\n- One\n")).toBeNull();
    expect(parseReleaseNote(note("1.0.1", false, "Just text\n"))).toBeNull();
  });

  it("takes English when the language has none, and a note counts only for the version it names", () => {
    const notes = new ReleaseNotes({ files: { "1.0.1.en.md": note("1.0.1"), "1.0.2.de.md": note("1.0.3") },
      pictures: {} });
    expect(notes.notes("1.0.1", "de")?.version).toBe("1.0.1");
    expect(notes.notes("1.0.2", "de")).toBeNull();
  });

  it("lists the privacy changes after the seen version, newest first", () => {
    const notes = new ReleaseNotes({
      files: { "1.0.0.en.md": note("1.0.0", true), "1.0.1.en.md": note("1.0.1", true), "1.0.2.en.md": note("1.0.2"),
        "1.1.0.en.md": note("1.1.0", true) },
      pictures: {},
    });
    expect(notes.privacy_changes("1.0.2", "1.0.0", "en").map((n) => n.version)).toEqual(["1.0.1"]);
    expect(notes.privacy_changes("1.1.0", "0.9.0", "en").map((n) => n.version)).toEqual(["1.1.0", "1.0.1", "1.0.0"]);
  });

  it("decides between the full dialog, the privacy card and nothing", () => {
    const notes = parseReleaseNote(note("1.0.1"));
    expect(whatsNewMode(notes, "1.0.0", true, false)).toBe("full");
    expect(whatsNewMode(notes, null, true, false)).toBe("none");
    expect(whatsNewMode(notes, "1.0.0", false, false)).toBe("none");
    expect(whatsNewMode(notes, "1.0.0", false, true)).toBe("privacy");
    expect(whatsNewMode(null, "1.0.0", true, true)).toBe("privacy");
  });

  it("ships notes for the running version in English and German", () => {
    const config = JSON.parse(
      readFileSync(path.resolve(__dirname, "../../native/app/assets/mirelpad.config.json"), "utf8"),
    );
    const shipped = new ReleaseNotes({ files, pictures });
    for (const language of ["en", "de"]) {
      expect(files[`${config.version}.${language}.md`], language).toBeDefined();
      expect(shipped.notes(config.version, language)?.highlights.length).toBeGreaterThan(0);
    }
  });

  it("ships a promotion in both languages whose two pictures are among the built-in ones", () => {
    const shipped = new ReleaseNotes({ files, pictures });
    for (const language of ["en", "de"]) {
      expect(files[`promo.${language}.md`], language).toBeDefined();
      const promo = shipped.promotion(language);
      expect(promo?.imageLight).toBe(pictures["spot-support-light.svg"]);
      expect(promo?.imageDark).toBe(pictures["spot-support-dark.svg"]);
      expect(promo!.imageLight).not.toBe(promo!.imageDark);
      expect(promo!.imageLight.startsWith("data:image/svg+xml;base64,")).toBe(true);
    }
    expect(shipped.promotion("de")?.label).toBe("Mirelpad unterstützen");
  });
});

describe("the promotion", () => {
  const promo = (url: string, fields = "image_dark: art/dark.svg"): ReleaseNotes =>
    new ReleaseNotes({
      files: {
        "promo.en.md": `---\n${fields}\nbutton_label: Try it\nbutton_url: ${url}\nad: true\n---\nA  fine\nthing.\n`,
      },
      pictures: { "art/dark.svg": "data:image/svg+xml;base64,AA==" },
    });

  it("takes a dark picture alone for both looks", () => {
    expect(promo("https://maker.example/x?ref=app").promotion("de")).toEqual({
      body: "A fine thing.",
      label: "Try it",
      url: "https://maker.example/x?ref=app",
      ad: true,
      imageLight: "data:image/svg+xml;base64,AA==",
      imageDark: "data:image/svg+xml;base64,AA==",
    });
  });

  it.each([
    "https://maker.example/x?utm_source=app",
    "https://maker.example/x?FBCLID=1",
    "http://maker.example/x",
  ])("leaves out %s", (url) => {
    expect(promo(url).promotion("en")).toBeNull();
  });

  it("leaves out pictures outside the built-in assets or with ..", () => {
    expect(promo("https://maker.example/", "image_dark: ../dark.svg").promotion("en")).toBeNull();
    expect(promo("https://maker.example/", "image_light: art/other.svg").promotion("en")).toBeNull();
  });
});

describe("inline Markdown of highlights", () => {
  it("keeps bold, code and https links and nothing else", () => {
    const opened: string[] = [];
    const box = document.createElement("p");
    box.append(
      ...inlineMarkdown("**New** `mrpad` [site](https://a.example) [old](http://b.example) *not*",
        (a) => opened.push(a)),
    );
    expect(box.innerHTML).toContain("<strong>New</strong> <code>mrpad</code>");
    expect(box.querySelectorAll("a")).toHaveLength(1);
    expect(box.textContent).toContain("old *not*");
    box.querySelector("a")!.click();
    expect(opened).toEqual(["https://a.example"]);
  });

  it("splits the last link off a privacy line", () => {
    expect(splitLastLink("Read [a](https://a) and [b](https://b)")).toEqual({ rest: "Read [a](https://a) and",
      link: { text: "b", url: "https://b" } });
  });
});
