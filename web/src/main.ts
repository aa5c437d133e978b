import "./style.css";
import { agentParts } from "./document/agent_commands";
import { chromeParts } from "./chrome/chrome_parts";
import { editingParts } from "./editing/editing_parts";
import { settingsParts } from "./settings/settings_parts";
import { startEditor } from "./bridge/startup";

startEditor(document, settingsParts(editingParts(chromeParts(agentParts()))));
