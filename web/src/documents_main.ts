import { agentParts } from "./startup/agent_commands";
import { editingParts } from "./startup/editing_parts";
import { attachDocuments } from "./startup/startup";
import type { StartedChrome } from "./startup/chrome_start";

/** The documents' script: joins the document views and their tools to the chrome the first script started. */
export function startDocuments(started: StartedChrome): void {
  attachDocuments(started, editingParts(agentParts()));
}
