// Files that esbuild bundles beside the scripts.
declare module "*.css";
