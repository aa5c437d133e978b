import "./style.css";
// The whole style sheet loads with the first script, the documents' rules too, in the order the cascade was
// written for (the documents' script brings no style of its own that would arrive late).
import "./chrome/chrome.css";
import "./editing/find_panel.css";
import "./editing/editing.css";
import "./settings/settings.css";
import "./settings/change_history_dialog.css";
import "./chrome/dialog_queue.css";
import "./chrome/panes_view.css";
import "./markdown/live_preview.css";
import "./table/table_grid_view.css";
import "./document/document_view.css";
import { chromeParts } from "./startup/chrome_parts";
import { settingsParts } from "./startup/settings_parts";
import { startChrome } from "./startup/chrome_start";

// The title bar and its tabs paint first; the documents' script (the editor, its languages, the preview)
// loads after that frame, and the shell's messages for the documents wait for it.
const started = startChrome(document, settingsParts(chromeParts()));
started.afterFirstFrame(() => {
  import("./documents_main").then(
    ({ startDocuments }) => startDocuments(started),
    (error: unknown) => console.error("Mirelpad: the documents did not load", error),
  );
});
