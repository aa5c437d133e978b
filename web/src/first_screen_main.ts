import { paintFirstScreen } from "./bridge/first_screen";

// Run from the entry document's body, before the modules: the copy of the first screen the shell put in.
paintFirstScreen(window);
