import "./style.css";
import { startEditor } from "./startup";

startEditor(document);
