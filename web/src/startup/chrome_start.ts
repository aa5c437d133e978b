/**
 * The first half of the page's start-up, all the first script holds: the root, the link to the shell, the UI
 * state, the panes view with its tab strips and the window's chrome, the global key, wheel and context-menu
 * handlers. The title bar and its tabs paint from this alone. The documents (the editor with its languages,
 * the preview, the table view, spell checking) arrive with a script of their own; until they have, every
 * shell message meant for them waits, in order, and so does every page action on them.
 */
import { DialogQueue } from "../chrome/dialog_queue";
import { PanesView } from "../chrome/panes_view";
import type { DialogAsker, DiffViewBuilder } from "../kit/dialog_request";
import type { DocumentView, MergeThreeWay } from "../document/document_view";
import type { OutsideHistory } from "../document/change_note_bar";
import { HostBridge } from "../bridge/host_bridge";
import { takeFirstKeys, takeFirstLink } from "../bridge/first_link";
import { takeFirstScreen } from "../bridge/first_screen";
import { keepFirstScreen, shownDocument, takeOverFirstScreen } from "./first_screen_keeper";
import { chooseLanguage, setHostLocale, setLanguage } from "../state/language";
import { applyTheme, applyColorChoices, paletteMessage } from "../kit/palette";
import { applyUsedFonts } from "../chrome/font_stacks";
import { mountRoot } from "../chrome/root";
import { ShellCallClient, type ShellCallOptions } from "../bridge/shell_call";
import type { JsonObject, ShellMessage } from "../bridge/shell_messages";
import { UiState } from "../state/ui_state";
import { normalizeSettings } from "../settings/settings_model";
import { WheelZoom } from "../chrome/wheel_zoom";
import { startFramesAtKeys } from "../chrome/key_frames";
import { setZoom } from "../chrome/zoom_width";
import { menuEventTaken, popupOpen } from "../kit/popup_menu";
import { installMenuKey, menuFromKeyboard } from "../kit/menu_key";
import type { Extension } from "@codemirror/state";
import { EarlyKeys, heldKeyOf, replayedKeys, type HeldChord, type HeldKey } from "../bridge/early_keys";
import { bindsChordWithoutModifier } from "../editing/keymap";

/**
 * A key press as the page keymap resolves it: a page action, a chord the shell handles, or a press the
 * title bar has already acted on.
 */
export type ResolvedChord =
  | { kind: "editor"; action: string }
  | { kind: "forward"; chord: string }
  | { kind: "handled" }
  | null;

/** What the window's chrome adds to the start-up: its own shell messages and the documents' geometry. */
export interface ChromeHooks {
  onMessage?: (message: ShellMessage) => void;
  geometryChanged?: () => void;
  keepsFocus?: () => boolean;
}

/**
 * The parts the first script wires in. Each is optional: without it the page goes on, and the place where
 * it would act says so (a dialog the page cannot show is answered "cancel").
 */
export interface ChromeParts {
  dialogs?: DialogAsker & { onMessage?: (message: ShellMessage) => void };
  resolveChord?: (event: KeyboardEvent, keymap: JsonObject | null) => ResolvedChord;
  runAction?: (action: string, editor: Editor) => boolean;
  mountChrome?: (editor: Editor) => ChromeHooks;
}

/** The parts the documents' script wires in once it has loaded. */
export interface DocumentParts {
  diffView?: DiffViewBuilder;
  merge?: MergeThreeWay;
  makeHistory?: (view: DocumentView) => OutsideHistory;
  /** Runs an agent's operation; the answer is a value or a promise of one. */
  runAgentOp?: (view: DocumentView, op: string, args: JsonObject) => unknown;
  /** Asked for a key press the chrome's parts left unresolved. */
  resolveChord?: (event: KeyboardEvent, keymap: JsonObject | null) => ResolvedChord;
  runAction?: (action: string, editor: Editor) => boolean;
  editMenu?: (event: MouseEvent, view: DocumentView) => void;
  /** Editor extensions every document view gets (the format bar). */
  extensions?: Extension[];
  /** Runs once the documents have joined the page, before the messages that waited for them. */
  mountDocuments?: (editor: Editor) => void;
  /** Each keymap the shell sends. */
  keymapChanged?: (message: JsonObject) => void;
}

export type PageParts = ChromeParts & DocumentParts;

export interface Editor {
  root: HTMLElement;
  documents: Map<string, DocumentView>;
  activeView: () => DocumentView | null;
  bridge: HostBridge;
  shell: ShellCallClient;
  ui: UiState;
  shellCall: (method: string, params?: JsonObject, options?: ShellCallOptions) => Promise<unknown>;
  handle: (message: ShellMessage) => void;
  panes: PanesView;
  /** The settings dialog, once the page has one. */
  settings?: { toggle: () => void; show: (target: string) => void; isOpen: () => boolean };
  /** Whether the documents' part of the page is still to join, or to take the messages that waited for it. */
  documentsPending: () => boolean;
  /** Runs `run` once the documents have taken what waited for them, in order (at once when nothing waits). */
  afterDocuments: (run: () => void) => void;
  /** Names a part of the page on the debug handle; `get` gives it as it is then (null before it exists). */
  exposeDebug: (member: DebugMember, get: () => unknown) => void;
}

/** The parts of the page that the debug handle `window.mirelpad` gives, besides the ones the start-up holds. */
export type DebugMember = "contentWidth" | "settingsDialog" | "titleBar" | "firstStart" | "whatsNew" | "formatBar"
  | "linkPopup";
const DEBUG_MEMBERS: readonly DebugMember[] = ["contentWidth", "settingsDialog", "titleBar", "firstStart", "whatsNew",
  "formatBar", "linkPopup"];

/** The documents' half of the start-up, as it hands itself to the chrome's. */
export interface DocumentSide {
  handle: (message: ShellMessage) => void;
  runCommand: (action: string) => void;
  activate: (docId: string) => void;
  /** Types keys pressed before the active document could take them into it, as they were pressed. */
  typeKeys: (keys: HeldKey[]) => void;
}

/** What the documents' half of the start-up finds of the chrome's. */
export interface StartedChrome {
  editor: Editor;
  /** Where the documents live. */
  body: HTMLElement;
  dialogs: DialogAsker & { onMessage?: (message: ShellMessage) => void };
  chrome: () => ChromeHooks;
  /** The keymap the shell sent last. */
  keymap: () => JsonObject | null;
  activeId: () => string | null;
  setActive: (docId: string | null) => void;
  /** Joins the documents: the messages and actions that waited for them follow, in order. */
  attach: (side: DocumentSide, parts: DocumentParts) => void;
  /** Runs a page action through the chrome's parts, else the documents'; gives whether one took it. */
  runAction: (action: string) => boolean;
  /** Calls back once the chrome has taken the shell's first messages and its frame has been painted. */
  afterFirstFrame: (callback: () => void) => void;
  /** Says that a document has been shown: the first screen's copy goes once the page shows the same. */
  documentShown: () => void;
}

/** Actions the page runs itself, when the shell's "command" names one. */
export const PAGE_ACTIONS: ReadonlySet<string> = new Set([
  "find", "findReplace", "widthNarrower", "widthWider", "widthFull", "undoAgentChange", "redoAgentChange",
  "agentHistory", "bold", "italic", "strikethrough", "highlight", "inlineCode", "heading1", "heading2", "heading3",
  "heading4", "heading5", "heading6", "normalText", "bulletList", "numberedList", "taskList", "quote", "link",
  "pastePlainText", "toggleLineNumbers", "toggleWordCount",
]);

const SETTING_TOGGLES: Record<string, string> = { toggleLineNumbers: "lineNumbers", toggleWordCount: "wordCount" };

/** The shell's messages about the documents: they wait for the documents' script. */
const DOCUMENT_MESSAGES: ReadonlySet<string> = new Set([
  "open", "recoveryDone", "mode", "show", "close", "external", "written", "writeFailed", "sendText", "saved",
  "request", "requestGo", "spellResult", "spellSuggestResult", "spellChanged", "linkTargetsChanged",
]);

export function startChrome(doc: Document = document, parts: ChromeParts = {}): StartedChrome {
  // 1-2. The root, the document map and the active document.
  const root = mountRoot(doc);
  const documents = new Map<string, DocumentView>();
  let activeId: string | null = null;
  const activeView = (): DocumentView | null => (activeId ? (documents.get(activeId) ?? null) : null);

  // 3. Where the documents live; the panes view arranges them once it exists.
  const body = doc.createElement("div");
  body.className = "mp-documents";
  root.appendChild(body);

  // 4. The first theme follows the system until the shell names one.
  if (!root.dataset.theme) {
    const dark = typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
    applyTheme(root, dark ? "dark" : "light", root.dataset.themeName);
  }

  const firstLink = takeFirstLink();
  const bridge = firstLink ?? new HostBridge();
  // The copy of the first screen the entry document painted stays over the page until its document shows.
  const win = doc.defaultView;
  const firstScreen = takeFirstScreen(win);
  const takeover = firstScreen && win ? takeOverFirstScreen(firstScreen, win, () => shownDocument(activeView())) : null;
  if (bridge.insideHost && win)
    keepFirstScreen(win, root, () => shownDocument(activeView()), (message) => bridge.send(message));
  const showRoot = bridge.insideHost ? holdRootOutOfLayout(root) : () => {};
  const shell = new ShellCallClient((message) => bridge.send(message));
  const shellCall = (method: string, params?: JsonObject, options?: ShellCallOptions): Promise<unknown> =>
    shell.call(method, params, options);
  const ui = new UiState(root, shell, normalizeSettings);
  const dialogs = parts.dialogs ?? new DialogQueue(doc, { send: (message) => bridge.send(message) });

  // The documents' half, once its script has loaded; until then what is meant for it waits here, and what
  // the shell sent after it, where the order matters to the shell (the answers to its dialogs), waits too.
  let side: DocumentSide | null = null;
  let documentParts: DocumentParts = {};
  const waiting: (() => void)[] = [];
  let replaying = false;
  // What arrives meanwhile goes behind them. Quick ones go on back to back: a task and a frame of their
  // own each held up the first document's open behind them. After a long one (an open) the next waits for
  // a task of its own, so input and painting come between, and so does each document shown: a key may
  // come while it has the focus. The document shown last opens before the other documents whose opens
  // wait right before it (a restored session's tabs): its text comes before their views are made.
  const ownTask = new WeakSet<() => void>();
  // A request of the shell (an agent's call, with its time limit) and what came before it go on without a
  // pause: in a window that is not shown each pause waits for the throttled timer, a second each, and a
  // request behind thirty restored documents would wait for all those seconds.
  const urgent = new WeakSet<() => void>();
  // The document of each waiting open and show.
  const opens = new WeakMap<() => void, string>();
  const shows = new WeakMap<() => void, string>();
  const replayNext = (): void => {
    const began = performance.now();
    for (let first = true;; first = false) {
      const run = waiting[0];
      if (!run) {
        replaying = false;
        return;
      }
      const pause = ownTask.has(run) || performance.now() - began >= REPLAY_SLICE_MS;
      if (!first && pause && !waiting.some((entry) => urgent.has(entry))) break;
      waiting.shift();
      run();
    }
    setTimeout(replayNext, 0);
  };
  const inOrder = (run: () => void): void => {
    if (waiting.length === 0 && !replaying) run();
    else waiting.push(run);
  };
  // While held keys are typed, what they set off runs in its turn among them.
  let typingHeld = false;
  const toDocuments = (run: (documentSide: DocumentSide) => void, inTaskOfItsOwn = false, hurry = false,
    message: ShellMessage | null = null): void => {
    if (side && typingHeld) return run(side);
    const runThen = (): void => {
      run(side!);
      early.release();
    };
    if (inTaskOfItsOwn) ownTask.add(runThen);
    if (hurry) urgent.add(runThen);
    const docId = typeof message?.docId === "string" ? message.docId : null;
    if (message?.type === "open" && docId !== null) opens.set(runThen, docId);
    if (message?.type === "show" && docId !== null) shows.set(runThen, docId);
    if (side) inOrder(runThen);
    else waiting.push(runThen);
  };
  // Keys typed before the active document's view exists wait for it, behind what the page had been given:
  // the document the shell names active, once it is shown (at the start it may show another one first).
  let shellActive: string | null = null;
  const early = new EarlyKeys({
    behind: inOrder,
    ready: () => side !== null && activeView() !== null && (shellActive === null || activeId === shellActive),
    type: (keys) => side?.typeKeys(keys),
    chord: (chord) => {
      typingHeld = true;
      try {
        runChord(editor, chord);
      } finally {
        typingHeld = false;
      }
    },
  });

  // The panes lay the documents out; the shell owns the layout and answers each change with a tab state.
  const panes = new PanesView({
    parent: body,
    tabs: ui.tabs,
    hosts: () => documents,
    activeDoc: () => activeId,
    shellCall: (method, params) => shellCall(method, params),
    onFocusTab: (tabId) => {
      if (documents.has(tabId)) side?.activate(tabId);
    },
    reportTabOrder: () => void ui.reportTabOrder(),
    focusEditor: () => activeView()?.view.focus(),
  });

  let chrome: ChromeHooks = {};
  let keymapMessage: JsonObject | null = null;

  /** Runs a change of the page's look that may move the text; a change that says it changed nothing moved none. */
  function keepScroll(change: () => boolean): void {
    const restores = [...documents.values()].map((view) => view.keepScroll());
    if (!change()) return;
    for (const restore of restores) restore();
  }

  function answerDialog(message: ShellMessage): void {
    if (dialogs.onMessage) return dialogs.onMessage(message);
    const dialogId = message.dialogId;
    if (typeof dialogId === "string" || typeof dialogId === "number") {
      console.warn("[mirelpad] a dialog that the page cannot show", message);
      bridge.send({ type: "dialogResult", dialogId, choice: "cancel" });
    }
  }

  const handle = (message: ShellMessage): void => {
    if (DOCUMENT_MESSAGES.has(message.type))
      return toDocuments((documentSide) => documentSide.handle(message), message.type === "show",
        message.type === "request" || message.type === "requestGo", message);
    switch (message.type) {
      case "host":
        ui.applyHost(message);
        return showRoot();
      case "windowState":
        return ui.applyWindowState(message);
      case "tabState":
        shellActive = typeof message.activeTabId === "string" ? message.activeTabId : null;
        ui.applyTabState(message);
        return early.release();
      case "settingsChanged":
        return ui.applySettingsChanged(message);
      case "updateState":
        return ui.applyUpdateState(message);
      case "command":
        return ui.applyCommand(message);
      case "shellReply":
        return shell.reply(message);
      case "dialog":
        return inOrder(() => answerDialog(message));
      case "theme":
        // The shell names the theme again as the window starts: the same theme is no change of the text's place.
        keepScroll(() => {
          const changed = applyTheme(root, message.mode as "light" | "dark", message.name);
          // The reading theme has a text font of its own.
          if (changed) applyUsedFonts(doc, ui.host?.fontFamilies ?? null);
          if (!("colors" in message)) return changed;
          applyColorChoices(root, message.colors);
          return true;
        });
        return;
      case "settings":
        // The zoom and the colours are the chrome's; spell checking and the change flash the documents'.
        keepScroll(() => {
          if (setZoom(message.zoom, doc)) requestAnimationFrame(() => chrome.geometryChanged?.());
          if ("colors" in message) applyColorChoices(root, message.colors);
          return true;
        });
        return toDocuments((documentSide) => documentSide.handle(message));
      case "keymap":
        keymapMessage = message;
        documentParts.keymapChanged?.(message);
        return;
      case "fileDrag":
        return panes.onFileDrag(message);
      case "layout":
      case "captionHover":
        return chrome.onMessage?.(message);
      default:
        return;
    }
  };

  // 8. UI state listeners: commands and the language.
  const followLanguage = (): void => {
    setHostLocale(ui.host?.locale ?? null);
    setLanguage(chooseLanguage(ui.settings?.language, ui.host?.locale ?? null));
  };
  ui.subscribe((topic, argument) => {
    if (topic === "command") runCommand(argument as string);
    if (topic === "host") applyUsedFonts(doc, ui.host?.fontFamilies ?? null);
    if (topic === "settings" || topic === "host") followLanguage();
    if (topic === "tabs") panes.render();
  });

  function runCommand(action: string): void {
    const setting = SETTING_TOGGLES[action];
    if (!setting) return toDocuments((documentSide) => documentSide.runCommand(action));
    const current = ui.settings?.[setting];
    if (typeof current !== "boolean") return;
    shellCall("updateSettings", { [setting]: !current }).catch((error: unknown) =>
      console.warn(`[mirelpad] ${setting} failed`, error)
    );
  }

  // Parts made later (some only once their script has loaded) name themselves here for the debug handle.
  const debugParts = new Map<DebugMember, () => unknown>();
  const editor: Editor = {
    root,
    documents,
    activeView,
    bridge,
    shell,
    ui,
    shellCall,
    handle,
    panes,
    documentsPending: () => side === null || replaying || waiting.length > 0,
    afterDocuments: (run) => toDocuments(() => run()),
    exposeDebug: (member, get) => void debugParts.set(member, get),
  };

  chrome = parts.mountChrome?.(editor) ?? {};
  const resolveChord = (event: KeyboardEvent, keymap: JsonObject | null): ResolvedChord =>
    parts.resolveChord?.(event, keymap) ?? documentParts.resolveChord?.(event, keymap) ?? null;
  installGlobalHandlers(doc, editor, resolveChord, (event, view) => documentParts.editMenu?.(event, view),
    () => keymapMessage, early);
  // Keys pressed before this script ran, while the window was still blank, come first.
  for (const key of takeFirstKeys()) {
    const resolved = resolveChord(new KeyboardEvent("keydown", key), keymapMessage);
    if (!resolved) early.holdKey(key);
    else if (resolved.kind !== "handled") early.holdChord(resolved);
  }

  // 9. The debug handle.
  const exposeDebugHandle = (): void => {
    const handle: Record<string, unknown> = {
      documents,
      activeView,
      panes,
      ui,
      shellCall,
      openCalls: () => shell.openCalls,
      dialogs,
    };
    for (const member of DEBUG_MEMBERS) {
      Object.defineProperty(handle, member, { enumerable: true, get: () => debugParts.get(member)?.() ?? null });
    }
    (window as unknown as { mirelpad: unknown }).mirelpad = handle;
  };
  if (!bridge.insideHost) exposeDebugHandle();
  else ui.subscribe((topic) => {
      if (topic === "host" && ui.host?.instance) exposeDebugHandle();
    });

  // 10. Connect, then "ready" and "palette"; both wait in the connect queue until the connect settles. A
  // bridge the page's first script opened has connected and said "ready" already: it hands on what the
  // shell has sent since, each message in a task of its own.
  bridge.connect(handle);
  if (!firstLink) bridge.send({ type: "ready" });
  bridge.send(paletteMessage());

  return {
    editor,
    body,
    dialogs,
    chrome: () => chrome,
    keymap: () => keymapMessage,
    activeId: () => activeId,
    setActive: (docId) => {
      activeId = docId;
    },
    runAction: (action) => parts.runAction?.(action, editor) || documentParts.runAction?.(action, editor) || false,
    attach: (documentSide, given) => {
      side = documentSide;
      documentParts = given;
      given.mountDocuments?.(editor);
      if (keymapMessage) given.keymapChanged?.(keymapMessage);
      if (waiting.length === 0) return;
      openShownFirst(waiting, opens, shows);
      replaying = true;
      replayNext();
    },
    afterFirstFrame: (callback) => afterFirstFrame(doc, callback),
    documentShown: () => takeover?.documentShown(),
  };
}

/**
 * Moves the open of the document that the last waiting show shows, and that show, before the opens that
 * wait right before it, when only opens of other documents lie between them: opens of different documents
 * do not depend on each other's order, and the shown document's text then comes before their views are made.
 */
function openShownFirst<T extends object>(waiting: T[], opens: WeakMap<T, string>,
  shows: WeakMap<T, string>): void {
  const showAt = waiting.findLastIndex((entry) => shows.has(entry));
  if (showAt < 0) return;
  const docId = shows.get(waiting[showAt]!);
  let openAt = showAt - 1;
  while (openAt >= 0 && opens.has(waiting[openAt]!) && opens.get(waiting[openAt]!) !== docId) openAt--;
  if (openAt < 0 || opens.get(waiting[openAt]!) !== docId) return;
  let runStart = openAt;
  while (runStart > 0 && opens.has(waiting[runStart - 1]!) && opens.get(waiting[runStart - 1]!) !== docId) runStart--;
  if (runStart === openAt && openAt === showAt - 1) return;
  const [open] = waiting.splice(openAt, 1);
  const [show] = waiting.splice(showAt - 1, 1);
  waiting.splice(runStart, 0, open!, show!);
}

/** How long the root waits for the shell's "host" at most. */
const HOST_WAIT_LIMIT_MS = 500;

/**
 * Keeps the root out of the layout until the shell's "host" has said which font families are installed.
 * The engine lays the page out as soon as it has loaded, before the shell's first messages are handled;
 * with the theme's whole font lists that layout looked up every missing family, tens of milliseconds
 * before the first frame, which lays the page out again anyway. Before "host" the root shows nothing of
 * its own (the title bar waits for "windowState"). Gives the call that shows the root.
 */
function holdRootOutOfLayout(root: HTMLElement): () => void {
  root.toggleAttribute("data-starting", true);
  const show = (): void => root.removeAttribute("data-starting");
  setTimeout(show, HOST_WAIT_LIMIT_MS);
  return show;
}

/** How long the messages that waited for the documents are handed on in one task before the rest wait for the next. */
const REPLAY_SLICE_MS = 4;

/**
 * A window that is not shown paints no frames (the editor started in the background), and a busy engine may
 * hold them back: then the documents load when the frame is this late.
 */
const FIRST_FRAME_LIMIT_MS = 250;

/**
 * Calls back once the frame after the shell's first messages has been painted: those messages wait in tasks
 * queued before this one, and a timer set from a frame's callback runs after that frame's paint.
 */
function afterFirstFrame(doc: Document, callback: () => void): void {
  let called = false;
  const once = (): void => {
    if (called) return;
    called = true;
    callback();
  };
  setTimeout(() => {
    if (doc.visibilityState === "hidden") return once();
    requestAnimationFrame(() => setTimeout(once, 0));
    setTimeout(once, FIRST_FRAME_LIMIT_MS);
  }, 0);
}

/** While one of these is open the page's actions wait: the user is busy there. */
export function modalOpen(root: HTMLElement): boolean {
  return root.querySelector(".mp-settings-modal.is-open, .mp-history-dialog, .mp-whatsnew.is-modal") !== null;
}

type Region = "tabs" | "editor" | "firststart" | "whatsnew";

/** A resolved chord as the page carries it out: a page action here, the others by the shell. */
function runChord(editor: Editor, chord: HeldChord): void {
  if (chord.kind === "editor") return editor.ui.applyCommand({ action: chord.action });
  editor.activeView()?.flush();
  editor.bridge.send({ type: "shortcut", key: chord.chord });
}

/** Whether a key press has nothing to go to: no element has the focus and no dialog or menu is open. */
function nothingFocused(doc: Document, root: HTMLElement): boolean {
  const focused = doc.activeElement;
  const onPage = focused === null || focused === doc.body || focused === doc.documentElement || focused === root;
  return onPage && doc.querySelector(".mp-dialog, .mp-popup-menu") === null;
}

function installGlobalHandlers(
  doc: Document,
  editor: Editor,
  resolveChord: (event: KeyboardEvent, keymap: JsonObject | null) => ResolvedChord,
  editMenu: (event: MouseEvent, view: DocumentView) => void,
  keymap: () => JsonObject | null,
  early: EarlyKeys,
): void {
  const win = doc.defaultView ?? window;
  startFramesAtKeys(doc);
  installMenuKey(win);
  const regionElement = (region: Region): HTMLElement | null => {
    if (region === "editor") return editor.activeView()?.view.contentDOM ?? null;
    const selector = region === "tabs" ? ".mp-titlebar"
      : region === "firststart" ? ".mp-firststart:not([hidden])" : "section.mp-whatsnew:not([hidden])";
    return editor.root.querySelector<HTMLElement>(selector);
  };

  // A key without Ctrl, Alt or Cmd (a character, Backspace, Page Down) is no chord unless the user bound one
  // to such a key, and once the start is over nothing holds it: it goes on without being resolved (the
  // handler runs for every key). F6 is the page's own.
  const plainKey = (event: KeyboardEvent): boolean =>
    early.finished && !event.ctrlKey && !event.altKey && !event.metaKey && event.key !== "F6" &&
    !bindsChordWithoutModifier(keymap(), editor.ui.settings?.keymap);

  win.addEventListener(
    "keydown",
    (event) => {
      // An open menu takes every key itself (its handler comes later on the same window).
      if (popupOpen()) return;
      if (plainKey(event)) return;
      if (event.isComposing || modalOpen(editor.root) || replayedKeys.has(event)) return;
      early.release();
      if (event.key === "F6" && !event.ctrlKey && !event.altKey && !event.metaKey) {
        if (doc.querySelector(".mp-dialog, .mp-popup-menu")) return;
        if (cycleRegions(doc, regionElement, event.shiftKey ? -1 : 1)) {
          event.preventDefault();
          event.stopPropagation();
        }
        return;
      }
      const resolved = resolveChord(event, keymap());
      if (!resolved) {
        // Behind keys that wait, a key waits too, wherever the focus is: it came after them.
        const held = early.holding || (early.takes() && nothingFocused(doc, editor.root)) ? heldKeyOf(event) : null;
        if (!held) return;
        event.preventDefault();
        event.stopPropagation();
        early.holdKey(held);
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      if (resolved.kind === "handled") return;
      if (early.holding) early.holdChord(resolved);
      else runChord(editor, resolved);
    },
    true,
  );

  // On the document, not the root: the engine may aim the menu key's event at the page's outermost element.
  doc.addEventListener("contextmenu", (event) => {
    // The start-up script keeps the browser's own menu away from every context menu, so only a menu of the
    // page that took the event counts.
    if (menuEventTaken(event)) return;
    if (!editor.ui.chromeActive && editor.ui.host?.editorMenu !== true) return;
    const view = menuView(doc, editor, event);
    if (!view) return;
    event.preventDefault();
    editMenu(event, view);
  });

  const wheel = new WheelZoom();
  win.addEventListener(
    "wheel",
    (event) => {
      if (!event.ctrlKey || !(event.target instanceof Node) || !editor.root.contains(event.target)) return;
      event.preventDefault();
      const step = wheel.feed(event.deltaY, event.deltaMode, event.timeStamp);
      if (step !== 0) editor.bridge.send({ type: "zoom", step });
    },
    { capture: true, passive: false },
  );
}

/**
 * The document a context menu belongs to: the one under the pointer, or for the menu key the one whose text
 * has the focus (the engine may aim a keyboard's menu outside it, at a caret scrolled out of sight).
 */
function menuView(doc: Document, editor: Editor, event: MouseEvent): DocumentView | undefined {
  const target = (event.target as HTMLElement | null)?.closest?.(".mp-view");
  const view = target ? editor.documents.get((target as HTMLElement).dataset.docId ?? "") : undefined;
  if (view || !menuFromKeyboard(event)) return view;
  const active = editor.activeView();
  return active && active.view.contentDOM.contains(doc.activeElement) ? active : undefined;
}

/** Moves the focus to the next present region, cyclically; gives whether it moved. */
export function cycleRegions(
  doc: Document,
  regionElement: (region: Region) => HTMLElement | null,
  direction: 1 | -1,
): boolean {
  const order: Region[] = ["tabs", "editor", "firststart", "whatsnew"];
  const present = order
    .map((region) => ({ region, element: regionElement(region) }))
    .filter((entry): entry is { region: Region; element: HTMLElement } => entry.element !== null);
  if (present.length <= 1) return false;
  const focused = doc.activeElement;
  const at = present.findIndex((entry) => entry.element.contains(focused));
  let next: { region: Region; element: HTMLElement } | undefined;
  if (at < 0) next = present.find((entry) => entry.region === "editor") ?? present[0];
  else next = present[(at + direction + present.length) % present.length];
  if (!next) return false;
  next.element.focus();
  return true;
}
