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
  },
});
