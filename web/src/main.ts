import "./style.css";
import { agentParts } from "./document/agent_commands";
import { startEditor } from "./bridge/startup";

startEditor(document, agentParts());
