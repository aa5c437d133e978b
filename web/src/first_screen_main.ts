import { paintFirstScreen } from "./bridge/first_screen";
import { startPageModules } from "./bridge/page_modules";

// Run from the end of the entry document's body, before the modules: takes the copy of the first screen the
// shell wrote in for the editor (or removes it when it does not show in this window), then starts the page's
// modules, which start even when there was no copy.
const script = document.currentScript;
let painted = false;
try {
  painted = paintFirstScreen(window);
} finally {
  startPageModules(window, script, painted);
}
