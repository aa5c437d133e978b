/**
 * One open document on the page: a CodeMirror view in its own element, its view mode, its write sync with
 * the shell, the note and recovery bars and the report of its view state.
 */
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import {
  ensureSyntaxTree,
  LanguageDescription,
  type LanguageSupport,
} from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import {
  Compartment,
  EditorState,
  Text,
  Transaction,
  type ChangeSpec,
  type Extension,
} from "@codemirror/state";
import {
  drawSelection,
  dropCursor,
  EditorView,
  keymap,
  GutterMarker,
  gutters,
  highlightActiveLineGutter,
  lineNumberWidgetMarker,
  lineNumbers,
  rectangularSelection,
  showPanel,
  type ViewUpdate,
} from "@codemirror/view";
import {
  agentChangeHistory,
  outsideChange,
  stepCandidate,
  stepTransactionSpec,
  type StepCandidate,
  type StepDirection,
} from "./agent_history";
import { announce } from "../kit/announcer";
import { ChangeNoteBar, type OutsideHistory, type OutsideKind, type OutsideRound } from "./change_note_bar";
import { CODE_LANGUAGES, fileNameOf, isProse, resolveMode, spellMode, type ModeFields,
  type ModeInfo } from "../state/file_types";
import { spellExtension } from "../spell/spell_marks";
import { AfterPaint } from "../view/after_paint";
import { MovingTimer } from "../view/moving_timer";
import { lineDirection } from "../view/text_direction";
import { changeFlash, dispatchFlashed } from "../view/change_flash";
import { themeVariant } from "../view/theme_variant";
import { wholeCharacters } from "../view/whole_characters";
import { findExtension } from "../editing/find_panel";
import { type ClipboardContent, pasteHandler } from "../editing/paste_handler";
import { countBar } from "../editing/word_count";
import { caretFollow } from "./caret_follow";
import { scrollRoom } from "./scroll_room";
import { formatClockTime, pluralText, text } from "../state/language";
import { markdownLanguage } from "../markdown/markdown_extensions";
import { type BudgetCheck, noteBudget, previewBudget, previewReturn, scanLines, SLICE_MS,
  tableBudget } from "../markdown/preview_budget";
import { hiddenLine, livePreview, previewFocus, previewFocusEffect, rebuildPreview } from "../markdown/live_preview";
import { markdownHighlightStyle, plainHighlightStyle } from "../markdown/preview_theme";
import { viewHighlighting } from "../markdown/view_highlight";
import { linkTargetsChanged, missingLinks } from "../markdown/missing_links";
import { headingNamed, headingSlug, outline, type HeadingEntry } from "./outline";
import { parseAhead } from "../markdown/parse_ahead";
import { heapRelease } from "./heap_release";
import { pageAhead } from "./page_ahead";
import { recoveryBar, type RecoveryAction, type RecoveryOffer } from "./recovery_offers";
import { isRecord, type JsonObject } from "../bridge/shell_messages";
import { captureViewState, restoreScroll, restoreViewState, ViewStateReporter,
  type ViewState } from "../view/view_state";
import { mergeThreeWay, minimalChanges } from "./merge";
import { documentOf, WriteSync, wholeText } from "./write_sync";
import { DocumentContext, renderHtmlFacet, type DocumentContextValue,
  type MissingLink } from "../view/document_context";
import { csvDialect, sniffDelimiter, type CsvDialect } from "../table/table_model";
import { tableKey, TableSizeStore } from "../view/table_sizes";
import { flushTableWrites, markdownTableExtension, tableModeExtension } from "../table/table_widget";
import { typingAids } from "../editing/typing_aids";
import "./document_view.css";

export const AUTOSAVE_DELAY_MS = 300;
/**
 * While the keys keep coming, the text still goes to the shell this long after the first edit it has not
 * got, so that a web process that ends (a crash, a kill) takes at most the last moment of typing with it.
 */
export const AUTOSAVE_LONGEST_WAIT_MS = 600;
/** How long a report of the text's changed state waits for a frame that does not come (a page not drawn). */
const DIRTY_REPORT_LIMIT_MS = 100;
/** How long the keys of a note's tables may wait for the syntax tree to reach the note's end. */
const TABLE_KEYS_PARSE_MS = 50;

const AGENT_ANNOUNCE_GAP_MS = 5000;
/** How long a view that comes on screen waits for the focus before its preview stops revealing markup. */
const SHOWN_FOCUS_WAIT_MS = 250;
const SCROLL_MARGIN_PX = 24;

export interface DocumentOptions {
  lineNumbers: boolean;
  wordCount: boolean;
  renderHtml: boolean;
}

/** The three-way merge of outside changes: (base, the editor's text, the disk text) -> merged text. */
export type MergeThreeWay = (base: string, local: string, disk: string) => {
  text: string;
  conflicts: number;
  timedOut?: boolean;
};

/** The page services a document view uses. */
export interface DocumentApp {
  options: () => DocumentOptions;
  writeAcks: () => boolean;
  extensions: Extension[];
  send: (message: JsonObject) => void;
  /** A call to the shell that is answered (links are followed and looked up this way). */
  shellCall: (method: string, params: JsonObject) => Promise<unknown>;
  geometryChanged: (view: DocumentView) => void;
  undoOutside: (view: DocumentView) => void;
  /** Opens the change history of a document, with a note to show on top when one is given. */
  showHistory: (view: DocumentView, note?: string) => void;
  agentChanged: (view: DocumentView) => void;
  recoveryAction: (view: DocumentView, action: RecoveryAction) => void;
  /** Asks where to save the document (the save dialog); the shell writes it there. */
  saveAs?: (view: DocumentView) => void;
  /** The document's edits stopped reaching its file (the write's error) or reach it again (null). */
  writeErrorChanged?: (view: DocumentView, error: string | null) => void;
  /** The merge of outside changes; mergeThreeWay unless a test puts its own in. */
  merge?: MergeThreeWay;
  /** The host platform ("linux", "windows", "macos") when known; the undo key named in notes follows it. */
  platform?: () => string | null;
  /** Makes the outside-edit history of a document, where the page has one. */
  makeHistory?: (view: DocumentView) => OutsideHistory;
}

export { DocumentContext, type DocumentContextValue };

export { outsideChange };

export { renderHtmlFacet };

type SlotName = "mode" | "spell" | "notice" | "recovery" | "writeError" | "gutter" | "count" | "renderHtml" | "zoom";
/** The slots that follow from the mode and how the text shows. */
type ShownSlot = "mode" | "spell" | "notice" | "gutter" | "count";

/**
 * The zoom as a theme of the editor. The page's zoom scales the text through the style sheet, inside an editor
 * whose box keeps its size, and CodeMirror re-measures its lines when its box, its content or its theme
 * changes: a theme that changes with the zoom makes it measure at once, so the line numbers and the caret
 * follow the new line heights before the next edit. One theme per factor (there are at most 16).
 */
const ZOOM_THEMES = new Map<number, Extension>();
function zoomTheme(zoom: number): Extension {
  let theme = ZOOM_THEMES.get(zoom);
  if (!theme) {
    theme = EditorView.theme({ ".cm-content": { "--mp-measured-zoom": String(zoom) } });
    ZOOM_THEMES.set(zoom, theme);
  }
  return theme;
}

/** A notice above the text: why it shows as it does. */
function modeNotice(key: string): Extension {
  return showPanel.of(() => {
    const dom = document.createElement("div");
    dom.className = "mp-notice";
    dom.setAttribute("role", "status");
    dom.textContent = text(key);
    return { dom, top: true };
  });
}

/**
 * The bar of a document whose edits do not reach its file (a read-only file, a full disk): the write's error,
 * shown as soon as an automatic save fails, and a button that saves the text elsewhere.
 */
function writeErrorBar(error: string, saveAs: (() => void) | null): Extension {
  return showPanel.of(() => {
    const dom = document.createElement("div");
    dom.className = "mp-notice mp-write-error";
    dom.setAttribute("role", "alert");
    const label = document.createElement("span");
    label.className = "mp-agentbar-text";
    label.textContent = error ? text("editor.doc.edits_do_not_reach_the_file", { error })
      : text("editor.doc.edits_do_not_reach_the_file_plain");
    dom.appendChild(label);
    if (saveAs) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "mp-agentbar-button";
      button.dataset.fk = "writeError:saveAs";
      button.textContent = text("editor.doc.save_as");
      button.addEventListener("click", saveAs);
      dom.appendChild(button);
    }
    return { dom, top: true };
  });
}

/** The number of a block widget's first line (a table, math, front matter), beside the widget. */
class WidgetLineNumber extends GutterMarker {
  constructor(readonly number: number) {
    super();
  }

  override eq(other: GutterMarker): boolean {
    return other instanceof WidgetLineNumber && other.number === this.number;
  }

  override toDOM(): Node {
    return document.createTextNode(String(this.number));
  }
}

// A block drawn with no height (a link's definition, a folded callout's body) has no number beside it.
const widgetLineNumbers = lineNumberWidgetMarker.of((view, _widget, block) =>
  block.height < 1 ? null : new WidgetLineNumber(view.state.doc.lineAt(block.from).number)
);

export class DocumentView {
  readonly id: string;
  path: string | null;
  dir: string | null;
  readonly host: HTMLElement;
  readonly view: EditorView;
  modeInfo: ModeInfo;
  /** A Markdown note shown as source: a line of it is past what the live preview renders in time. */
  private asSource = false;
  /** Where the look at the document's lines for the bounds of its mode goes on after its first slice. */
  private scanFrom: number | null = null;
  readonly sync: WriteSync;
  /** The start of the text the view began with, for sniffing a table's delimiter before the view exists. */
  private initialSample: string;
  sentUntitled: string | null = null;
  dirty = false;
  /** What the shell was last told of `dirty`, and the report that waits for a key's frame to paint. */
  private reportedDirty = false;
  private readonly dirtyReport = new AfterPaint();
  /** A restored view state whose scroll the view has not carried out yet (it waits for the view's size). */
  private unappliedViewState: unknown = null;
  private writeError: string | null = null;
  /** Until the task that built the view has ended, nothing has measured or scrolled it: it shows the text's top. */
  private fresh = true;
  unmergedDisk: string | null = null;
  lastAgentWrite = 0;
  offer: RecoveryOffer | null = null;
  htmlOwn: boolean | null = null;
  readonly history: OutsideHistory | null;
  readonly bar: ChangeNoteBar;
  readonly viewReport: ViewStateReporter;
  private shownOptions: DocumentOptions;
  private language: { fileType: string; support: LanguageSupport } | null = null;
  /** The autosave after the pause in typing. */
  private readonly autosave = new MovingTimer(() => this.save());
  /** When the oldest edit that the shell has not got yet was made. */
  private unsentSince: number | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private focusWait: ReturnType<typeof setTimeout> | null = null;
  private readonly slots: Record<SlotName, Compartment>;
  private destroyed = false;
  /** The column widths and row heights of the document's tables. */
  readonly sizes = new TableSizeStore();
  /** Table mode's dialect, sniffed once for a file type and kept until the type changes. */
  private dialect: { fileType: string | null; dialect: CsvDialect } | null = null;

  constructor(
    docId: string,
    initialText: string,
    path: string | null,
    dir: string | null,
    parent: HTMLElement,
    private readonly app: DocumentApp,
    viewState: unknown,
    fields: ModeFields,
    version: number | null,
    textId: number | null = null,
  ) {
    this.id = docId;
    this.path = path;
    this.dir = dir;
    this.modeInfo = resolveMode(fields, path, initialText);
    const doc = documentOf(initialText);
    this.initialSample = initialText.slice(0, 100000);
    this.asSource = this.overBudget(doc);
    this.shownOptions = { ...app.options() };
    this.slots = {
      mode: new Compartment(),
      spell: new Compartment(),
      notice: new Compartment(),
      recovery: new Compartment(),
      writeError: new Compartment(),
      gutter: new Compartment(),
      count: new Compartment(),
      renderHtml: new Compartment(),
      zoom: new Compartment(),
    };
    this.host = document.createElement("div");
    this.host.className = "mp-view";
    this.host.dataset.docId = docId;
    this.host.inert = true;
    this.applyHostMode();
    parent.appendChild(this.host);

    this.history = app.makeHistory ? app.makeHistory(this) : null;
    this.bar = new ChangeNoteBar({
      history: () => this.history,
      hasUnmergedDisk: () => this.unmergedDisk !== null,
      useDiskVersion: () => this.useDiskVersion(),
      undoOutside: () => app.undoOutside(this),
      showHistory: () => app.showHistory(this),
      focusText: () => this.view.focus(),
      geometryChanged: () => app.geometryChanged(this),
    });

    if (viewState !== null && typeof viewState === "object") {
      this.sizes.load((viewState as { tables?: unknown }).tables);
      // The document's own Render HTML choice comes back with its view state; without it the next report
      // would leave the choice out and the shell would forget it.
      const ownHtml = (viewState as { renderHtml?: unknown }).renderHtml;
      if (typeof ownHtml === "boolean") this.htmlOwn = ownHtml;
    }
    const state = EditorState.create({ doc, extensions: this.extensions() });
    this.sync = new WriteSync(docId, app.writeAcks(), state.doc, version ?? 0, textId);
    this.view = new EditorView({ state, parent: this.host });
    this.viewReport = new ViewStateReporter(
      () => this.captureState(),
      (reported) => app.send({ type: "viewState", docId: this.id, state: reported as unknown as JsonObject }),
    );
    this.loadLanguage();
    this.view.scrollDOM.addEventListener("scroll", () => {
      this.unappliedViewState = null;
      this.viewReport.schedule();
    }, { passive: true });
    if (viewState !== undefined && viewState !== null) {
      restoreViewState(this.view, viewState);
      this.unappliedViewState = viewState;
    }
    this.updateDirty();
    queueMicrotask(() => (this.fresh = false));
  }

  private extensions(): Extension[] {
    const context: DocumentContextValue = {
      docId: this.id,
      dir: () => this.dir,
      sizes: this.sizes,
      sizesChanged: () => this.viewReport.schedule(true),
      tableHeights: new Map(),
      openLink: (kind, target) => this.followLink(kind, target),
      missingLinks: (targets) => this.missingLinks(targets),
      scrollToHeading: (wanted) => {
        const heading = this.headingNamed(wanted);
        if (heading) this.scrollToLine(heading.line);
      },
      scrollToAnchor: (slug) => {
        const heading = this.outline().find((entry) => headingSlug(entry.text) === headingSlug(slug));
        if (heading) this.scrollToLine(heading.line);
      },
    };
    return [
      DocumentContext.of(context),
      history(),
      drawSelection(),
      EditorView.contentAttributes.of({ "aria-label": this.fileName() }),
      dropCursor(),
      rectangularSelection(),
      EditorState.allowMultipleSelections.of(true),
      EditorView.lineWrapping,
      lineDirection,
      this.slots.notice.of(this.noticeSlot()),
      this.slots.recovery.of([]),
      this.slots.writeError.of([]),
      this.bar.extension,
      findExtension(() => this.app.platform?.() ?? null),
      highlightSelectionMatches(),
      keymap.of([
        ...defaultKeymap,
        ...historyKeymap,
        ...searchKeymap.filter((binding) => binding.key !== "Mod-f"),
        { key: "Tab", run: indentMore, shift: indentLess },
      ]),
      this.slots.mode.of(this.modeSlot()),
      parseAhead(() => this.shown()),
      heapRelease(),
      pageAhead,
      caretFollow,
      scrollRoom,
      changeFlash,
      wholeCharacters,
      themeVariant(),
      EditorView.contentAttributes.of({ spellcheck: "false", autocorrect: "off", autocapitalize: "off" }),
      this.slots.spell.of(this.spellSlot()),
      this.slots.gutter.of(this.gutterSlot()),
      this.slots.count.of(this.countSlot()),
      this.slots.renderHtml.of(renderHtmlFacet.of(this.effectiveRenderHtml())),
      this.slots.zoom.of([]),
      agentChangeHistory,
      ...this.app.extensions,
      pasteHandler(() => this.modeInfo.mode === "markdown", () => this.clipboard()),
      EditorView.updateListener.of((update) => this.onUpdate(update)),
    ];
  }

  private modeSlot(): Extension {
    switch (this.modeInfo.mode) {
      case "markdown":
        if (this.asSource)
          return [viewHighlighting(plainHighlightStyle), previewReturn(() => this.showAsSource(false))];
        return [markdownLanguage(), typingAids, missingLinks, viewHighlighting(markdownHighlightStyle),
          livePreview(() => this.shown()), markdownTableExtension,
          previewBudget(() => this.showAsSource(true), noteBudget, this.takeScanFrom())];
      case "plain": {
        const loaded = this.language && this.language.fileType === this.modeInfo.fileType ? this.language.support : [];
        return [viewHighlighting(plainHighlightStyle), loaded];
      }
      case "table": {
        const check = this.budgetCheck()!;
        if (this.asSource)
          return [viewHighlighting(plainHighlightStyle), previewReturn(() => this.showAsSource(false), check)];
        return [tableModeExtension(this.tableDialect()), previewBudget(() => this.showAsSource(true), check)];
      }
    }
  }

  private tableDialect(): CsvDialect {
    const fileType = this.modeInfo.fileType;
    if (this.dialect?.fileType !== fileType) {
      const sample = this.view ? this.view.state.doc.sliceString(0, 100000) : this.initialSample;
      this.dialect = { fileType, dialect: csvDialect(sniffDelimiter(sample, fileType)) };
    }
    return this.dialect!.dialect;
  }

  private spellSlot(): Extension {
    const mode = spellMode(this.modeInfo);
    return mode === "off" ? [] : spellExtension(mode === "words");
  }

  private noticeSlot(): Extension {
    if (this.asSource) {
      return modeNotice(this.modeInfo.mode === "table" ? "editor.doc.this_table_shows_as_text"
        : "editor.doc.this_note_shows_as_source");
    }
    return this.modeInfo.mode === "plain" && this.modeInfo.tooLarge ? modeNotice("editor.doc.this_file_is_too_large")
      : [];
  }

  private gutterSlot(): Extension {
    if (!this.shownOptions.lineNumbers || this.modeInfo.mode === "table") return [];
    // The numbers go with the text rather than staying fixed at the edge; the active line's number is marked.
    // A line the preview draws as no line (a hidden closing fence) shows no number over the next one's.
    const formatNumber = (n: number, state: EditorState): string => (hiddenLine(state, n) ? "" : String(n));
    return [lineNumbers({ formatNumber }), highlightActiveLineGutter(), gutters({ fixed: false }), widgetLineNumbers];
  }

  private countSlot(): Extension {
    if (!this.shownOptions.wordCount) return [];
    const kind = this.asSource ? "plain" : this.modeInfo.mode;
    if (kind !== "table") return countBar({ kind });
    const dialect = this.tableDialect();
    const rows = (source: string): string[][] =>
      dialect.parse(source)?.rows.map((row) => row.cells.map((cell) => dialect.unescape(cell.raw))) ?? [];
    return countBar({ kind, rows });
  }

  private effectiveRenderHtml(): boolean {
    return this.htmlOwn ?? this.shownOptions.renderHtml;
  }

  private applyHostMode(): void {
    this.host.dataset.mode = this.asSource ? "plain" : this.modeInfo.mode;
    this.host.classList.toggle("font-code", this.modeInfo.mode === "plain" && !isProse(this.modeInfo.fileType));
  }

  private onUpdate(update: ViewUpdate): void {
    if (update.docChanged) {
      this.sync.track(update.changes);
      const byUser = update.transactions.some((tr) => tr.docChanged && tr.annotation(outsideChange) === undefined);
      if (byUser) {
        this.scheduleAutosave();
        this.history?.closeRound();
      }
      this.updateDirty(byUser);
    }
    if (update.selectionSet || update.docChanged) this.viewReport.schedule();
  }

  get text(): string {
    return wholeText(this.view.state.doc);
  }

  /** The document the file holds as far as the page knows. */
  get baseDoc(): Text {
    return this.sync.base;
  }

  get mode(): ModeInfo {
    return { ...this.modeInfo };
  }

  /** Whether the text shows as a Markdown preview: in markdown mode, and not shown as source for its depth. */
  get previewed(): boolean {
    return this.modeInfo.mode === "markdown" && !this.asSource;
  }

  get isDirty(): boolean {
    return this.dirty;
  }

  fileName(): string {
    return fileNameOf(this.path) || text("ui.state.untitled");
  }

  setMode(fields: ModeFields): void {
    const next = resolveMode(fields, this.path, this.text);
    const same = next.mode === this.modeInfo.mode && next.fileType === this.modeInfo.fileType &&
      next.tooLarge === this.modeInfo.tooLarge;
    if (same) return;
    this.reshow(() => {
      this.modeInfo = next;
      this.asSource = this.overBudget(this.view.state.doc);
    }, ["mode", "spell", "notice", "gutter", "count"]);
    this.loadLanguage();
  }

  /**
   * What a line past the bounds of the document's mode is: for a note, one the live preview cannot render in
   * time; for a table file, a row (which a quoted field may carry over many lines) with more cells or characters
   * than the grid lays out in time. Plain text has none.
   */
  private budgetCheck(): BudgetCheck | null {
    if (this.modeInfo.mode === "markdown") return noteBudget;
    return this.modeInfo.mode === "table" ? tableBudget(this.tableDialect().delimiter) : null;
  }

  /**
   * Whether the document must show as source from the start: a line of it is past the bounds of its mode. The
   * look takes one slice of time; when a long note's lines are not all looked at in it, the note shows as a
   * preview (which reads such lines as blank) and the rest is looked at in slices from `scanFrom` on, turning
   * the note to source, once, if a line is found. A table file is looked at whole: its mode takes files of at
   * most TABLE_TEXT_LIMIT characters.
   */
  private overBudget(doc: Text): boolean {
    this.scanFrom = null;
    const budget = this.budgetCheck();
    if (budget === null) return false;
    const until = budget.inOrder ? Infinity : performance.now() + SLICE_MS;
    const found = scanLines(doc, 0, doc.length, budget.make(), until);
    if (!found.over) this.scanFrom = found.next;
    return found.over;
  }

  /** Where the look at a new document's lines goes on (see overBudget); taken by the preview made after it. */
  private takeScanFrom(): number | null {
    const from = this.scanFrom;
    this.scanFrom = null;
    return from;
  }

  /** Shows the note as source while a line of it is past the live preview's bounds, and as a preview again after. */
  private showAsSource(on: boolean): void {
    if (this.destroyed || this.asSource === on || this.modeInfo.mode === "plain") return;
    this.reshow(() => (this.asSource = on), ["mode", "notice", "count"]);
  }

  /** Carries out a change of how the text shows: the slots that follow from it are built anew, the scroll and the selection kept. */
  private reshow(change: () => void, slots: readonly ShownSlot[]): void {
    const kept = this.captureState();
    change();
    this.applyHostMode();
    this.view.dispatch({ effects: slots.map((slot) => this.slots[slot].reconfigure(this.shownSlot(slot))) });
    restoreViewState(this.view, kept);
  }

  private shownSlot(slot: ShownSlot): Extension {
    switch (slot) {
      case "mode":
        return this.modeSlot();
      case "spell":
        return this.spellSlot();
      case "notice":
        return this.noticeSlot();
      case "gutter":
        return this.gutterSlot();
      case "count":
        return this.countSlot();
    }
  }

  applyOptions(): void {
    const options = this.app.options();
    const before = this.shownOptions;
    const htmlBefore = this.effectiveRenderHtml();
    this.shownOptions = { ...options };
    const effects = [];
    if (options.lineNumbers !== before.lineNumbers) effects.push(this.slots.gutter.reconfigure(this.gutterSlot()));
    if (options.wordCount !== before.wordCount) effects.push(this.slots.count.reconfigure(this.countSlot()));
    if (this.effectiveRenderHtml() !== htmlBefore) {
      effects.push(this.slots.renderHtml.reconfigure(renderHtmlFacet.of(this.effectiveRenderHtml())));
    }
    if (effects.length > 0) this.view.dispatch({ effects });
  }

  /** The page's zoom changed: the editor measures its lines again at once (see zoomTheme). */
  followZoom(zoom: number): void {
    this.view.dispatch({ effects: this.slots.zoom.reconfigure(zoomTheme(zoom)) });
  }

  /** Whether the document shows HTML rendered: its own choice, else the setting. */
  get renderHtmlShown(): boolean {
    return this.effectiveRenderHtml();
  }

  setRenderHtml(value: boolean): void {
    const before = this.effectiveRenderHtml();
    this.htmlOwn = value;
    if (this.effectiveRenderHtml() !== before) {
      this.view.dispatch({
        effects: this.slots.renderHtml.reconfigure(renderHtmlFacet.of(this.effectiveRenderHtml())),
      });
    }
    this.viewReport.schedule();
  }

  /** Loads the code language of plain mode; it is applied only when the type and mode are still the same. */
  private loadLanguage(): void {
    const { mode, fileType } = this.modeInfo;
    if (mode !== "plain" || fileType === null) return;
    const name = CODE_LANGUAGES[fileType];
    if (!name || this.language?.fileType === fileType) return;
    const description = LanguageDescription.matchLanguageName(languages, name);
    if (!description) return;
    description.load().then(
      (support) => {
        if (this.destroyed || this.modeInfo.mode !== "plain" || this.modeInfo.fileType !== fileType) return;
        this.language = { fileType, support };
        this.view.dispatch({ effects: this.slots.mode.reconfigure(this.modeSlot()) });
      },
      (error: unknown) => console.warn("[mirelpad] could not load the language for", fileType, error),
    );
  }

  private scheduleAutosave(): void {
    const now = Date.now();
    this.unsentSince ??= now;
    const longest = this.unsentSince + AUTOSAVE_LONGEST_WAIT_MS - now;
    this.autosave.set(Math.max(0, Math.min(AUTOSAVE_DELAY_MS, longest)));
  }

  save(): void {
    this.autosave.cancel();
    this.unsentSince = null;
    if (!this.path) {
      const current = this.text;
      if (current !== this.sentUntitled) {
        this.app.send({ type: "changed", docId: this.id, text: current });
        this.sentUntitled = current;
        this.sendWaitingViewState();
      }
      return;
    }
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const message = this.sync.save(this.view.state.doc);
    if (message) {
      this.app.send({ ...message });
      this.sendWaitingViewState();
    }
    this.updateDirty();
  }

  /**
   * The view state that waits for a pause in the typing goes with the text just sent: a page whose process
   * ends before the pause comes back with its caret where that text leaves it, so the next keys land there.
   */
  private sendWaitingViewState(): void {
    const state = this.viewReport.takeWaiting();
    if (state) this.app.send({ type: "viewState", docId: this.id, state: state as unknown as JsonObject });
  }

  /** The shell could not build on the text it holds: it gets the whole text now. */
  sendText(): void {
    this.sync.forgetHeld();
    if (this.path) this.save();
  }

  /** The key of the text the shell holds when that is the text shown, so it need not be sent again. */
  heldTextKey(): string | null {
    return this.path ? this.sync.keyOf(this.view.state.doc) : null;
  }

  flush(): void {
    // A key typed into a table cell reaches the text once it has been painted; a flush takes it now, and
    // the shell hears at once whether the text differs from the file.
    flushTableWrites(this.view);
    this.reportDirty();
    if (this.autosave.pending || this.retryTimer !== null || (this.path !== null && this.dirty)) this.save();
  }

  written(seq: number): void {
    if (!this.sync.written(seq)) return;
    this.showWriteError(null);
    this.updateDirty();
  }

  writeFailed(seq: number, error = ""): void {
    const delay = this.sync.writeFailed(seq);
    if (delay === null) return;
    this.showWriteError(error);
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.save();
    }, delay);
    this.updateDirty();
  }

  /**
   * Takes an outside change of the file; the result says how many disk changes could not be applied.
   * `textId` is given when the text comes in an "open": the shell then holds it under that id.
   */
  external(diskText: string, version: number | null, ackSeq: number | null,
    textId: number | null = null): { conflicts: number } {
    // A key typed into a table cell that waits for its paint is the user's text: it is merged like any other.
    flushTableWrites(this.view);
    const mergeBase = wholeText(this.sync.mergeBase(ackSeq));
    const local = this.text;
    let target = diskText;
    let conflicts = 0;
    let timedOut = false;
    if (local !== mergeBase) {
      // Where both changed one place the user's text stays; the disk text stays on offer in the note bar.
      ({ text: target, conflicts, timedOut = false } = (this.app.merge ?? mergeThreeWay)(mergeBase, local, diskText));
    }
    const diskDoc = Text.of(diskText.split("\n"));
    this.sync.external(diskDoc, version);
    // A merge that ran out of time resolved nothing: the user's text is not saved over the other program's
    // on its own; the user's next edit, or "Use the disk version", decides.
    const differs = target !== diskText;
    const needsSave = differs && !timedOut;
    // The other program's text is about to be written over, or may be: the shell keeps it where a crash or
    // a closed window cannot take it, and offers it again after a restart.
    if (conflicts > 0 && version !== null && this.path) {
      this.app.send({ type: "diskKept", docId: this.id, version });
    }
    this.applyText(target, "external");
    if (textId !== null) {
      // The shell now holds the disk text under the new id; changes from it are known only when the shown
      // text is that text.
      if (differs) this.sync.forgetHeld();
      else this.sync.holds(textId, this.view.state.doc);
    }
    if (needsSave) this.scheduleAutosave();
    this.updateDirty();
    this.unmergedDisk = conflicts > 0 ? diskText : null;
    if (conflicts > 0) {
      this.keepDiskVersion(diskText, target);
      this.showBarNote(pluralText("editor.doc.x_changes_from_disk_could_not", conflicts));
    }
    return { conflicts };
  }

  /**
   * The autosave will write the user's text over the other program's version, so that version is kept as a
   * round of its own (from the disk text to the text the editor keeps): restoring the round brings it back.
   */
  private keepDiskVersion(diskText: string, kept: string): void {
    const history = this.history;
    if (!history) return;
    history.closeRound();
    const round = history.record("external", diskText, kept, Date.now());
    history.closeRound();
    if (round) this.bar.changed();
  }

  /** Shows the error of the last failed write on the document, or takes it away (null). */
  private showWriteError(error: string | null): void {
    if (error === this.writeError) return;
    this.writeError = error;
    const saveAs = this.app.saveAs ? () => this.app.saveAs?.(this) : null;
    this.view.dispatch({
      effects: this.slots.writeError.reconfigure(error === null ? [] : writeErrorBar(error, saveAs)),
    });
    this.app.writeErrorChanged?.(this, error);
  }

  /** The error the document shows because its edits do not reach the file, or null. */
  shownWriteError(): string | null {
    return this.writeError;
  }

  saved(path: string, dir: string | null): void {
    this.showWriteError(null);
    const moved = dir !== this.dir;
    this.path = path;
    this.dir = dir;
    // Images and links resolve against the folder.
    if (moved) this.view.dispatch({ effects: rebuildPreview.of(null) });
    this.save();
  }

  useDiskVersion(): void {
    const disk = this.unmergedDisk;
    this.unmergedDisk = null;
    if (disk === null || disk === this.text) return;
    const changes = minimalChanges(this.text, disk);
    const first = changes[0];
    dispatchFlashed(this.view, {
      changes: this.view.state.changes(changes),
      userEvent: "input.restore",
      ...(first ? { effects: EditorView.scrollIntoView(first.from, { y: "nearest", yMargin: SCROLL_MARGIN_PX }) } : {}),
    });
    this.bar.dismiss();
  }

  applyText(newText: string, kind: OutsideKind): void {
    this.applyChanges(minimalChanges(this.text, newText), kind);
  }

  applyChanges(changes: readonly ChangeSpec[], kind: OutsideKind): void {
    const changeSet = this.view.state.changes(changes as ChangeSpec[]);
    if (changeSet.empty) return;
    // The rounds keep the editor's documents, which share their unchanged parts, not joined texts.
    const before = this.view.state.doc;
    const follow = kind === "external" && this.modeInfo.mode === "plain" && this.endInView();
    const snapshot = this.view.scrollSnapshot().map(changeSet);
    dispatchFlashed(this.view, {
      changes: changeSet,
      ...(snapshot ? { effects: snapshot } : {}),
      annotations: [outsideChange.of(kind), Transaction.addToHistory.of(false)],
      userEvent: kind === "agent" ? "input.agent" : "input.external",
    });
    const after = this.view.state.doc;
    // The changes describe the round only when no filter of the editor altered them.
    const made = changeSet.newLength === after.length ? changeSet : null;
    const round = this.history?.record(kind, before, after, Date.now(), made) ?? null;
    if (round) this.bar.changed();
    this.bar.render();
    if (follow) {
      this.view.dispatch({
        effects: EditorView.scrollIntoView(this.view.state.doc.length, { y: "end", yMargin: SCROLL_MARGIN_PX }),
      });
    }
    if (kind === "agent") {
      const now = Date.now();
      if (now - this.lastAgentWrite > AGENT_ANNOUNCE_GAP_MS) {
        announce(text("editor.doc.announce_agent_change", { file: this.fileName() }));
      }
      this.lastAgentWrite = now;
      this.scheduleAutosave();
      this.app.agentChanged(this);
    }
  }

  private endInView(): boolean {
    const scroller = this.view.scrollDOM;
    const last = this.view.lineBlockAt(this.view.state.doc.length);
    const bottom = this.view.documentTop + last.bottom - scroller.getBoundingClientRect().top;
    return bottom <= scroller.clientHeight + 2;
  }

  /** What undoing (or redoing) the last agent-change step would do now. */
  outsideStep(direction: StepDirection): StepCandidate {
    return stepCandidate(this.view.state, direction);
  }

  /**
   * Undoes or redoes the last agent-change step and says so in the note bar. The transaction is not an
   * outside change, so it autosaves like typing and closes the open round of outside edits.
   */
  runOutsideStep(direction: StepDirection): StepCandidate {
    const candidate = this.outsideStep(direction);
    if (candidate.outcome === "none") {
      this.showBarNote(
        text(direction === "undo" ? "editor.main.no_agent_change_to_undo" : "editor.main.no_agent_change_to_redo"),
      );
      return candidate;
    }
    const { step } = candidate;
    const time = formatClockTime(step.time);
    if (candidate.outcome === "conflict") {
      const who = step.kind === "agent" ? "agent" : "disk";
      this.app.showHistory(this, text(`editor.main.${who}_change_cannot_${direction}`, { time }));
      return candidate;
    }
    dispatchFlashed(this.view, stepTransactionSpec(step, direction));
    let first: number | null = null;
    step.changes.iterChanges((_fromA, _toA, fromB) => (first ??= fromB));
    this.revealChange(first);
    const what = text(step.kind === "agent" ? "editor.main.agent_change" : "editor.main.change_on_disk");
    this.showBarNote(
      text(direction === "undo" ? "editor.main.took_back_the_x_from" : "editor.main.did_the_x_from_x", { what, time }),
    );
    return candidate;
  }

  /**
   * Puts back the text from before a round of outside edits, as an ordinary edit the user can undo; gives
   * whether the text changed.
   */
  restore(round: OutsideRound): boolean {
    const current = this.text;
    if (current === round.before) return false;
    const changes = minimalChanges(current, round.before);
    dispatchFlashed(this.view, { changes: this.view.state.changes(changes), userEvent: "input.restore" });
    this.revealChange(changes[0]?.from ?? null);
    const undoKey = this.app.platform?.() === "macos" ? "Cmd+Z" : "Ctrl+Z";
    this.showBarNote(text("editor.main.restored_text", { time: formatClockTime(round.start), undoKey }));
    return true;
  }

  /** Scrolls a changed place to the centre when it is off screen. */
  private revealChange(at: number | null): void {
    if (at === null) return;
    const coords = this.view.coordsAtPos(at);
    const box = this.view.scrollDOM.getBoundingClientRect();
    if (coords && coords.top >= box.top && coords.bottom <= box.bottom) return;
    this.view.dispatch({ effects: EditorView.scrollIntoView(at, { y: "center" }) });
  }

  offerRecovery(offer: RecoveryOffer): void {
    this.offer = offer;
    this.view.dispatch({
      effects: this.slots.recovery.reconfigure(recoveryBar(offer, (action) => this.app.recoveryAction(this, action))),
    });
  }

  endRecovery(): void {
    if (!this.offer) return;
    this.offer = null;
    this.view.dispatch({ effects: this.slots.recovery.reconfigure([]) });
  }

  /** Follows a link through the shell; one that cannot be followed says why in the note bar. */
  private followLink(kind: string, target: string): void {
    this.app.shellCall("openLink", { tabId: this.id, kind, target }).then(
      (answer) => {
        if (this.destroyed || !isRecord(answer) || answer.ok !== false || typeof answer.reason !== "string") return;
        this.bar.showNote(answer.reason, true);
      },
      (error: unknown) => console.warn("[mirelpad] openLink failed", error),
    );
  }

  /** The clipboard as the program that copied left it, read through the shell. */
  private async clipboard(): Promise<ClipboardContent> {
    const answer = await this.app.shellCall("clipboardRead", {});
    return {
      text: isRecord(answer) && typeof answer.text === "string" ? answer.text : "",
      html: isRecord(answer) && typeof answer.html === "string" ? answer.html : null,
    };
  }

  /** The shell saw the files of these link targets appear or go: their links are looked at again. */
  linkTargetsChanged(targets: readonly string[]): void {
    if (!this.destroyed) this.view.dispatch({ effects: linkTargetsChanged.of(targets) });
  }

  /** Which of the note's file links name no file, as the shell finds them on the disk. */
  private async missingLinks(targets: string[]): Promise<MissingLink[]> {
    const answer = await this.app.shellCall("linkTargets", { tabId: this.id, targets });
    const missing = isRecord(answer) && Array.isArray(answer.missing) ? answer.missing : [];
    return missing.filter((link): link is MissingLink & JsonObject =>
      isRecord(link) && typeof link.target === "string" && typeof link.reason === "string"
    );
  }

  showBarNote(note: string): void {
    this.bar.showNote(note);
  }

  dismissBar(): void {
    this.bar.dismiss();
  }

  /** The headings of a Markdown document, in document order; other modes have none. */
  outline(): HeadingEntry[] {
    return this.mode.mode === "markdown" ? outline(this.view.state) : [];
  }
  /** The heading a wanted text names, in the whole text however far the parse has got. */
  headingNamed(wanted: string): HeadingEntry | null {
    return this.mode.mode === "markdown" ? headingNamed(this.view.state, wanted) : null;
  }

  scrollToLine(n: number): void {
    const doc = this.view.state.doc;
    const line = doc.line(Math.min(Math.max(1, Math.trunc(n)), doc.lines));
    this.view.dispatch({
      effects: EditorView.scrollIntoView(line.from, { y: "start", yMargin: SCROLL_MARGIN_PX }),
    });
  }

  /** The keys of the tables the document shows. */
  tableKeys(): string[] {
    const state = this.view.state;
    if (this.modeInfo.mode === "table") return [tableKey(0, state.doc.line(1).text)];
    if (this.modeInfo.mode !== "markdown") return [];
    const tree = ensureSyntaxTree(state, state.doc.length, TABLE_KEYS_PARSE_MS);
    if (!tree) return [];
    const keys: string[] = [];
    tree.iterate({
      enter: (node) => {
        if (node.name !== "Table") return true;
        keys.push(tableKey(keys.length, state.doc.lineAt(node.from).text));
        return false;
      },
    });
    return keys;
  }

  /**
   * Takes the scroll position before a change of layout and gives what puts it back afterwards. A restored
   * view state not yet carried out is carried out anew: the position the view shows now is not the one
   * the user left.
   */
  keepScroll(): () => void {
    const pending = this.unappliedViewState;
    if (pending !== null) return () => restoreScroll(this.view, pending);
    // Taking a snapshot reads the scroll position, which lays the whole page out before its first frame.
    if (this.fresh) return () => {};
    const snapshot = this.view.scrollSnapshot();
    return () => this.view.dispatch({ effects: snapshot });
  }

  captureState(): ViewState {
    const state = captureViewState(this.view);
    // Without stored sizes there is nothing to keep, and finding the tables parses and walks the whole text
    // (a stall every time a long note's view state is reported).
    const tables = this.sizes.size === 0 ? {} : this.sizes.toJSON(this.tableKeys());
    if (Object.keys(tables).length > 0) state.tables = tables as unknown as JsonObject;
    if (this.htmlOwn !== null) state.renderHtml = this.htmlOwn;
    return state;
  }

  show(): void {
    const wasHidden = !this.shown();
    this.host.classList.add("is-active");
    this.host.inert = false;
    this.view.requestMeasure();
    // The shell's answer to a tab switch brings the focus a moment later; a view that stays without it (the
    // tab was moved to a pane that does not have the focus) must not go on revealing its markup.
    if (wasHidden) {
      if (this.focusWait !== null) clearTimeout(this.focusWait);
      this.focusWait = setTimeout(() => {
        this.focusWait = null;
        this.settlePreviewFocus();
      }, SHOWN_FOCUS_WAIT_MS);
    }
  }

  private shown(): boolean {
    return this.host.classList.contains("is-active");
  }

  /**
   * A view on screen without the focus reveals no markup. Its preview keeps the focus it had while the view
   * was hidden (so that a switch of tabs rebuilds nothing), and is told here when the focus did not come back.
   */
  settlePreviewFocus(): void {
    if (this.destroyed || !this.shown() || this.view.hasFocus || !this.view.state.field(previewFocus, false)) return;
    this.view.dispatch({ effects: previewFocusEffect.of(false) });
  }

  hide(): void {
    this.host.classList.remove("is-active");
    this.host.inert = true;
  }

  /** Drops the view without saving: what the shell has not taken by now goes with it. */
  destroy(): void {
    this.destroyed = true;
    this.autosave.cancel();
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    if (this.focusWait !== null) clearTimeout(this.focusWait);
    this.retryTimer = null;
    this.focusWait = null;
    this.viewReport.stop();
    this.dirtyReport.cancel();
    this.view.destroy();
    this.host.remove();
  }

  /**
   * Follows whether the text differs from the file. After a key the shell hears of it once the key's frame
   * has painted: its answer redraws the tab and the window's title, work that made the first key after a
   * save the slowest to show.
   */
  private updateDirty(afterPaint = false): void {
    const dirty = this.path ? !this.view.state.doc.eq(this.baseDoc) : this.view.state.doc.length > 0;
    if (dirty === this.dirty) return;
    if (!this.path) this.save();
    this.dirty = dirty;
    if (afterPaint) this.dirtyReport.afterPaint(() => this.reportDirty(), DIRTY_REPORT_LIMIT_MS);
    else this.reportDirty();
  }

  /** Tells the shell whether the text differs from the file, unless that is what it was told last. */
  private reportDirty(): void {
    this.dirtyReport.cancel();
    if (this.reportedDirty === this.dirty) return;
    this.reportedDirty = this.dirty;
    this.app.send({ type: "dirty", docId: this.id, dirty: this.dirty });
  }
}
