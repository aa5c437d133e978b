import "./style.css";
import { agentParts } from "./agent_commands";
import { startEditor } from "./startup";

startEditor(document, agentParts());
