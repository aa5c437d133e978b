export const RELEASE_NOTES_MODULE: string;
export const releaseNotesFolder: string;
export function releaseNotesModuleSource(folder?: string): string;
