// Files that esbuild bundles beside the scripts.
declare module "*.css";

// The release notes and their pictures, gathered from publishing/release-notes at build time.
declare module "mirelpad:release-notes" {
  export const files: Record<string, string>;
  export const pictures: Record<string, string>;
}
