import { paintFirstScreen } from "./bridge/first_screen";
import { startPageModules } from "./bridge/page_modules";

// Run from the entry document's body, before the modules: the copy of the first screen the shell put in, then
// the page's modules, which start even when the copy could not be painted.
const script = document.currentScript;
let painted = false;
try {
  painted = paintFirstScreen(window);
} finally {
  startPageModules(window, script, painted);
}
