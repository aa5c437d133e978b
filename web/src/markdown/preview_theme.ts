/** The highlight styles of the two modes, drawn from the theme's colour variables. */
import { HighlightStyle } from "@codemirror/language";
import { tags as t } from "@lezer/highlight";
import { markdownTags } from "./markdown_extensions";

const codeStyles = [
  { tag: t.keyword, color: "var(--code-keyword)" },
  { tag: [t.string, t.regexp], color: "var(--code-string)" },
  { tag: t.comment, color: "var(--code-comment)", fontStyle: "italic" },
  { tag: [t.number, t.bool, t.null, t.atom], color: "var(--code-number)" },
  { tag: t.function(t.variableName), color: "var(--code-function)" },
  { tag: [t.typeName, t.className, t.namespace, t.tagName], color: "var(--code-type)" },
  { tag: [t.propertyName, t.attributeName], color: "var(--code-property)" },
  { tag: [t.operator, t.punctuation, t.bracket], color: "var(--code-punctuation)" },
  { tag: [t.variableName, t.definition(t.variableName)], color: "var(--code-variable)" },
  { tag: [t.meta, t.annotation], color: "var(--code-meta)" },
  { tag: t.invalid, color: "var(--code-invalid)" },
];

export const markdownHighlightStyle = HighlightStyle.define([
  { tag: t.heading, color: "var(--heading)", fontWeight: "700" },
  { tag: t.emphasis, fontStyle: "italic", color: "var(--italic, inherit)" },
  { tag: t.strong, fontWeight: "700", color: "var(--bold, inherit)" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: t.link, color: "var(--link)" },
  { tag: [t.url, t.processingInstruction, t.contentSeparator], color: "var(--text-faint)" },
  { tag: markdownTags.highlight, class: "cm-highlight-text" },
  { tag: markdownTags.math, color: "var(--math)" },
  { tag: t.monospace, fontFamily: "var(--mp-used-font-mono)" },
  ...codeStyles,
]);

export const plainHighlightStyle = HighlightStyle.define([
  { tag: t.heading, color: "var(--code-type)", fontWeight: "600" },
  ...codeStyles,
]);
