import "./style.css";
import { agentParts } from "./document/agent_commands";
import { chromeParts } from "./chrome/chrome_parts";
import { startEditor } from "./bridge/startup";

startEditor(document, chromeParts(agentParts()));
