// The Markdown language the editor's notes are read in, as the floors have it: the library's package with
// GFM and the editor's own syntax, parsed whole by the library (not in the editor's chunks), and the
// library's default syntax styles. What the editor's live preview and its other extensions come on top of.
import { commonmarkLanguage, markdown } from "@codemirror/lang-markdown";
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { GFM } from "@lezer/markdown";
import { mirelpadSyntax } from "../../web/src/markdown/markdown_extensions";

export function markdownFloor(): Extension {
  return [markdown({ base: commonmarkLanguage, extensions: [GFM, mirelpadSyntax] }),
    syntaxHighlighting(defaultHighlightStyle)];
}
