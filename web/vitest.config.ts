import { defineConfig } from "vitest/config";
import { OFF_SCREEN_MODULE, offScreenClasses, pageSheets } from "./first_screen_css.mjs";
import { RELEASE_NOTES_MODULE, releaseNotesModuleSource } from "./release_notes_files.mjs";

const RESOLVED = `\0${RELEASE_NOTES_MODULE}`;
const OFF_SCREEN_RESOLVED = `\0${OFF_SCREEN_MODULE}`;

export default defineConfig({
  plugins: [
    {
      name: "release-notes",
      resolveId: (id: string) => (id === RELEASE_NOTES_MODULE ? RESOLVED : null),
      load: (id: string) => (id === RESOLVED ? releaseNotesModuleSource() : null),
    },
    {
      name: "off-screen-classes",
      resolveId: (id: string) => (id === OFF_SCREEN_MODULE ? OFF_SCREEN_RESOLVED : null),
      load: (id: string) =>
        id === OFF_SCREEN_RESOLVED
          ? `export default ${JSON.stringify(offScreenClasses(pageSheets(new URL("src", import.meta.url).pathname)))};`
          : null,
    },
  ],
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
    // The whole suite runs beside the browser and window suites; on a loaded machine the default 5 s
    // limit fails tests that only build and walk large documents slowly.
    testTimeout: 30_000,
    setupFiles: ["test/katex_settled.ts"],
  },
});
