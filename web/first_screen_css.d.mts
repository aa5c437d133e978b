export const OFF_SCREEN_SHEETS: string[];
export const OFF_SCREEN_MODULE: string;
export function splitSheet(css: string): ({ prelude: string; body: string } | { statement: string })[];
export function selectorCanMatch(selectorList: string, offScreen?: ReadonlySet<string>): boolean;
export function offScreenClasses(sheets: [string, string][]): string[];
export function pageSheets(src: string): [string, string][];
export function firstScreenSheet(css: string, offScreen?: ReadonlySet<string>): string;
