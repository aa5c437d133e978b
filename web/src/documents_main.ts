import { agentParts } from "./document/agent_commands";
import { editingParts } from "./editing/editing_parts";
import { attachDocuments } from "./bridge/startup";
import type { StartedChrome } from "./bridge/chrome_start";

/** The documents' script: joins the document views and their tools to the chrome the first script started. */
export function startDocuments(started: StartedChrome): void {
  attachDocuments(started, editingParts(agentParts()));
}
