// Files that esbuild bundles beside the scripts.
declare module "*.css";

// The release notes and their pictures, gathered from publishing/release-notes at build time.
declare module "mirelpad:release-notes" {
  export const files: Record<string, string>;
  export const pictures: Record<string, string>;
}

// The classes that only the sheets of the parts never on a first screen name (first_screen_css.mjs).
declare module "mirelpad:off-screen-classes" {
  const classes: string[];
  export default classes;
}
