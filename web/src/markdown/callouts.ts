/** Callouts: blockquotes whose first line names a type in "[!" "]", with their icons, colours and folding. */
import { textOr } from "../state/language";

interface CalloutType {
  icon: string;
  colour: string;
  label: string;
}

const TYPES: Record<string, CalloutType> = {
  note: { icon: "pencil", colour: "--callout-blue", label: "Note" },
  abstract: { icon: "clipboard", colour: "--callout-cyan", label: "Abstract" },
  info: { icon: "info", colour: "--callout-blue", label: "Info" },
  todo: { icon: "checkCircle", colour: "--callout-blue", label: "Todo" },
  tip: { icon: "flame", colour: "--callout-cyan", label: "Tip" },
  success: { icon: "check", colour: "--callout-green", label: "Success" },
  question: { icon: "help", colour: "--callout-orange", label: "Question" },
  warning: { icon: "alert", colour: "--callout-orange", label: "Warning" },
  failure: { icon: "x", colour: "--callout-red", label: "Failure" },
  danger: { icon: "zap", colour: "--callout-red", label: "Danger" },
  bug: { icon: "bug", colour: "--callout-red", label: "Bug" },
  example: { icon: "list", colour: "--callout-purple", label: "Example" },
  quote: { icon: "quote", colour: "--callout-gray", label: "Quote" },
};

const ALIASES: Record<string, string> = {
  summary: "abstract",
  tldr: "abstract",
  hint: "tip",
  important: "tip",
  check: "success",
  done: "success",
  help: "question",
  faq: "question",
  caution: "warning",
  attention: "warning",
  fail: "failure",
  missing: "failure",
  error: "danger",
  cite: "quote",
};

export interface ResolvedCallout {
  type: string;
  icon: string;
  colour: string;
  label: string;
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function resolveCallout(written: string): ResolvedCallout {
  const lower = written.toLowerCase();
  const own = TYPES[lower];
  if (own)
    return { type: lower, icon: own.icon, colour: own.colour, label: textOr(`editor.icons.${lower}`, own.label) };
  const alias = ALIASES[lower];
  const base = TYPES[alias ?? "note"]!;
  return { type: alias ?? lower, icon: base.icon, colour: base.colour, label: capitalised(written) };
}

export interface CalloutLine {
  type: string;
  /** "+" or "-" when the callout folds, else "". */
  fold: string;
  /** Where the title starts, counted from the line start. */
  titleAt: number;
  title: string;
}

const FIRST_LINE = /^([ \t]*>[ \t]*)\[!([A-Za-z0-9_-]+)\]([+-]?)([ \t]*)(.*)$/;

export function calloutLine(line: string): CalloutLine | null {
  const match = FIRST_LINE.exec(line);
  if (!match) return null;
  const titleAt = match[1]!.length + 2 + match[2]!.length + 1 + match[3]!.length + match[4]!.length;
  return { type: match[2]!, fold: match[3]!, titleAt, title: match[5]! };
}

/** Whether a foldable callout is folded: "-" unless toggled, "+" only when toggled. */
export function isFolded(fold: string, toggled: boolean): boolean {
  return (fold === "-" && !toggled) || (fold === "+" && toggled);
}
