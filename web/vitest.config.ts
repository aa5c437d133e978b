import { defineConfig } from "vitest/config";
import { RELEASE_NOTES_MODULE, releaseNotesModuleSource } from "./release_notes_files.mjs";

const RESOLVED = `\0${RELEASE_NOTES_MODULE}`;

export default defineConfig({
  plugins: [
    {
      name: "release-notes",
      resolveId: (id: string) => (id === RELEASE_NOTES_MODULE ? RESOLVED : null),
      load: (id: string) => (id === RESOLVED ? releaseNotesModuleSource() : null),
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
