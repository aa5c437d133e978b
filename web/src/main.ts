import "./style.css";
import { mountRoot } from "./root";

mountRoot(document);
