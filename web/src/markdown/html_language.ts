/**
 * The HTML language that Markdown nests in its HTML blocks and tags, loaded on first need. The Markdown
 * support imports the HTML support at once, and that brings the HTML, CSS and JavaScript grammars with it:
 * about a seventh of the page's first script, parsed and run before the window can show anything, for text
 * that most notes never hold. The page's bundle hands the Markdown support this module in place of the HTML
 * support (web/build.mjs); its parser skips HTML until the real one has loaded, and the editor parses the
 * skipped text again once it has, as it does for the languages of fenced code.
 */
import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { Language, LanguageSupport, ParseContext, defineLanguageFacet } from "@codemirror/language";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { Parser, type Input, type PartialParse, type TreeFragment } from "@lezer/common";

type HtmlModule = typeof import("@codemirror/lang-html");
type HtmlConfig = Parameters<HtmlModule["html"]>[0];
type InputHandler = Parameters<typeof EditorView.inputHandler.of>[0];

let loaded: HtmlModule | null = null;
let loading: Promise<HtmlModule> | null = null;

/** Starts loading the HTML support once; gives the promise of it. */
export function loadHtml(): Promise<HtmlModule> {
  loading ??= import("@codemirror/lang-html").then((module) => (loaded = module));
  return loading;
}

/** The real support of one configuration, once it has loaded. */
class LoadedHtml {
  private support: LanguageSupport | null = null;
  private handlers: readonly InputHandler[] | null = null;

  constructor(private readonly config: HtmlConfig) {}

  get(): LanguageSupport | null {
    if (!this.support && loaded) this.support = loaded.html(this.config);
    return this.support;
  }

  /** The input handlers the support adds (closing tags typed in an HTML block). */
  inputHandlers(): readonly InputHandler[] {
    const support = this.get();
    if (!support) return [];
    this.handlers ??= EditorState.create({ extensions: support.support }).facet(EditorView.inputHandler);
    return this.handlers;
  }
}

class LazyHtmlParser extends Parser {
  constructor(private readonly html: LoadedHtml) {
    super();
  }

  createParse(input: Input, fragments: readonly TreeFragment[],
    ranges: readonly { from: number; to: number }[]): PartialParse {
    const real = this.html.get();
    if (real) return real.language.parser.startParse(input, fragments, ranges);
    return ParseContext.getSkippingParser(loadHtml()).startParse(input, fragments, ranges);
  }
}

/**
 * The HTML support for the Markdown support: a parser that waits for the real one, and the real support's
 * input handlers once it is there. What else the real support adds is completion data, and the page's
 * editors complete nothing.
 */
export function html(config: HtmlConfig = {}): LanguageSupport {
  const real = new LoadedHtml(config);
  const language = new Language(defineLanguageFacet(), new LazyHtmlParser(real), [], "html");
  const handler: InputHandler = (view, from, to, text, insert) =>
    real.inputHandlers().some((handle) => handle(view, from, to, text, insert));
  const support: Extension = EditorView.inputHandler.of(handler);
  return new LanguageSupport(language, support);
}

/** HTML tag completion, once the HTML support has loaded (nothing before: the page's editors complete nothing). */
export function htmlCompletionSource(
  context: CompletionContext,
): CompletionResult | null | Promise<CompletionResult | null> {
  return loaded ? loaded.htmlCompletionSource(context) : null;
}
