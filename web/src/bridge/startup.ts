/**
 * The editor page's start-up: builds the page's singletons in order, routes every shell message to the part
 * that handles it, installs the global key, wheel and context-menu handlers, then connects and says "ready".
 */
import { ChangeHistoryDialog, history_diff_view } from "../settings/change_history_dialog";
import { CloseCheck } from "../document/close_check";
import { DialogQueue } from "../chrome/dialog_queue";
import { PanesView } from "../chrome/panes_view";
import type { DialogAsker, DiffViewBuilder } from "../chrome/dialog_request";
import { DocumentView, type DocumentApp, type DocumentOptions, type MergeThreeWay } from "../document/document_view";
import type { OutsideHistory } from "../document/change_note_bar";
import { modeFieldsOf } from "../state/file_types";
import { HostBridge } from "./host_bridge";
import { takeFirstLink } from "./first_link";
import { chooseLanguage, onLanguageChange, setHostLocale, setLanguage } from "../state/language";
import { applyTheme, paletteMessage } from "../chrome/palette";
import { apply_color_choices } from "../markdown/preview_theme";
import { setLocalFileBase } from "../markdown/link_target";
import { RecoveryOfferFlow, type RecoveryCause } from "../document/recovery_offers";
import { mountRoot } from "../chrome/root";
import { ShellCallClient, type ShellCallOptions } from "./shell_call";
import { isRecord, type JsonObject, type ShellMessage } from "./shell_messages";
import { UiState, type SettingsNormalizer } from "../state/ui_state";
import { WheelZoom } from "../chrome/wheel_zoom";
import { spellClient } from "../editing/spell_marks";
import { spellPopupMenus } from "../editing/spell_popup";
import { set_zoom } from "../chrome/zoom_width";
import { set_flash_seconds } from "../editing/change_flash";
import { open_find } from "../editing/find_panel";
import { menu_event_taken } from "../chrome/popup_menu";
import type { Extension } from "@codemirror/state";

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
 * Parts of the page that the start-up wires in when they exist. Each is optional: without it the page goes
 * on, and the place where it would act says so (a dialog the page cannot show is answered "cancel").
 */
export interface PageParts {
  dialogs?: DialogAsker & { onMessage?: (message: ShellMessage) => void };
  diffView?: DiffViewBuilder;
  merge?: MergeThreeWay;
  makeHistory?: (view: DocumentView) => OutsideHistory;
  normalizeSettings?: SettingsNormalizer;
  runAgentOp?: (view: DocumentView, op: string, args: JsonObject) => Promise<unknown> | unknown;
  resolveChord?: (event: KeyboardEvent, keymap: JsonObject | null) => ResolvedChord;
  runAction?: (action: string, editor: Editor) => boolean;
  editMenu?: (event: MouseEvent, view: DocumentView) => void;
  mountChrome?: (editor: Editor) => ChromeHooks;
  /** Editor extensions every document view gets (the format bar). */
  extensions?: Extension[];
}

export interface Editor {
  root: HTMLElement;
  documents: Map<string, DocumentView>;
  activeView: () => DocumentView | null;
  bridge: HostBridge;
  shell: ShellCallClient;
  ui: UiState;
  shellCall: (method: string, params?: JsonObject, options?: ShellCallOptions) => Promise<unknown>;
  handle: (message: ShellMessage) => void;
  closeCheck: CloseCheck;
  recoveryOffers: RecoveryOfferFlow;
  panes: PanesView;
  /** The settings dialog, once the page has one. */
  settings?: { toggle: () => void; show: (target: string) => void; isOpen: () => boolean };
}

/** Actions the page runs itself, when the shell's "command" names one. */
export const PAGE_ACTIONS: ReadonlySet<string> = new Set([
  "find", "findReplace", "widthNarrower", "widthWider", "widthFull", "undoAgentChange", "redoAgentChange",
  "agentHistory", "bold", "italic", "strikethrough", "highlight", "inlineCode", "heading1", "heading2", "heading3",
  "heading4", "heading5", "heading6", "normalText", "bulletList", "numberedList", "taskList", "quote", "link",
  "pastePlainText", "toggleLineNumbers", "toggleWordCount",
]);

const SETTING_TOGGLES: Record<string, string> = { toggleLineNumbers: "lineNumbers", toggleWordCount: "wordCount" };
const WIDTH_HANDLE_RETRY_MS = 50;

function documentOptions(settings: JsonObject | null): DocumentOptions {
  return {
    lineNumbers: settings?.lineNumbers === true,
    wordCount: settings?.wordCount === true,
    renderHtml: settings?.renderHtml !== false,
  };
}

function sameOptions(a: DocumentOptions, b: DocumentOptions): boolean {
  return a.lineNumbers === b.lineNumbers && a.wordCount === b.wordCount && a.renderHtml === b.renderHtml;
}

export function startEditor(doc: Document = document, parts: PageParts = {}): Editor {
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
  const shell = new ShellCallClient((message) => bridge.send(message));
  const shellCall = (method: string, params?: JsonObject, options?: ShellCallOptions): Promise<unknown> =>
    shell.call(method, params, options);
  const ui = new UiState(root, shell, parts.normalizeSettings);
  spellClient.send = (message) => bridge.send(message);
  spellClient.menus ??= spellPopupMenus;

  // 6. The dialog queue, and the page's own questions: close check and recovery offers.
  const dialogQueue = parts.dialogs ?? new DialogQueue(doc, { send: (message) => bridge.send(message) });
  const dialogs = (): DialogAsker | null => dialogQueue;
  const diffView = (): DiffViewBuilder | null => parts.diffView ?? history_diff_view;
  const closeCheck = new CloseCheck(shellCall, dialogs, diffView, (docId) => activate(docId));
  const recoveryOffers = new RecoveryOfferFlow(shellCall, dialogs, diffView);

  // The panes lay the documents out; the shell owns the layout and answers each change with a tab state.
  const panes = new PanesView({
    parent: body,
    tabs: ui.tabs,
    hosts: () => documents,
    activeDoc: () => activeId,
    shellCall: (method, params) => shellCall(method, params),
    onFocusTab: (tabId) => {
      if (documents.has(tabId)) activate(tabId);
    },
    reportTabOrder: () => void ui.reportTabOrder(),
    focusEditor: () => activeView()?.view.focus(),
  });

  // 7. What every document view receives.
  let options = documentOptions(null);
  let chrome: ChromeHooks = {};
  let keymapMessage: JsonObject | null = null;
  const platform = (): string | null => (typeof ui.host?.platform === "string" ? ui.host.platform : null);
  // The restore has already said so in the document's note bar; the user goes on in the text.
  const historyDialog = new ChangeHistoryDialog<DocumentView>({
    parent: root,
    platform,
    onClose: (view) => {
      if (view.id === activeId) view.view.focus();
    },
  });
  const app: DocumentApp = {
    options: () => options,
    writeAcks: () => ui.host?.writeAcks === true,
    extensions: parts.extensions ?? [],
    send: (message) => bridge.send(message),
    geometryChanged: () => chrome.geometryChanged?.(),
    undoOutside: (view) => void view.runOutsideStep("undo"),
    showHistory: (view, note) => historyDialog.open(view, note),
    platform,
    agentChanged: (view) => {
      if (view.id !== activeId && ui.tabs.markChanged(view.id)) ui.tabsChanged();
      closeCheck.refresh(view.id);
    },
    recoveryAction: (view, action) => recoveryOffers.run(view, action),
    ...(parts.merge ? { merge: parts.merge } : {}),
    ...(parts.makeHistory ? { makeHistory: parts.makeHistory } : {}),
  };

  /** Runs a change of the page's look that may move the text; a change that says it changed nothing moved none. */
  function keepScroll(change: () => boolean): void {
    const restores = [...documents.values()].map((view) => view.keepScroll());
    if (!change()) return;
    for (const restore of restores) restore();
  }

  function activate(docId: string): void {
    const view = documents.get(docId);
    if (!view) return;
    activeId = docId;
    ui.tabs.activate(docId);
    root.dataset.activeMode = view.mode.mode;
    panes.render();
    // A tab chosen by keyboard in the tab strip keeps the focus there, so the next arrow goes on.
    if (!chrome.keepsFocus?.()) view.view.focus();
    const placeHandles = (): void => app.geometryChanged(view);
    requestAnimationFrame(placeHandles);
    setTimeout(placeHandles, WIDTH_HANDLE_RETRY_MS);
  }

  function openDocument(message: ShellMessage): void {
    const docId = message.docId as string;
    const recovery = isRecord(message.recovery)
      ? { text: message.recovery.text as string, cause: message.recovery.cause as RecoveryCause }
      : null;
    const version = typeof message.version === "number" ? message.version : null;
    const textId = typeof message.textId === "number" ? message.textId : null;
    const existing = documents.get(docId);
    if (existing) {
      existing.path = message.path as string | null;
      existing.dir = message.dir as string | null;
      existing.external(message.text as string, version, null, textId);
      if ("mode" in message) existing.setMode(modeFieldsOf(message));
      if (recovery) existing.offerRecovery(recovery);
      return;
    }
    const view = new DocumentView(docId, message.text as string, message.path as string | null,
      message.dir as string | null, body, app, message.viewState, modeFieldsOf(message), version, textId);
    documents.set(docId, view);
    if (recovery) view.offerRecovery(recovery);
    panes.render();
  }

  function closeDocument(docId: string): void {
    if (historyDialog.current?.id === docId) historyDialog.close(null);
    closeCheck.withdraw(docId);
    recoveryOffers.withdraw(docId);
    documents.get(docId)?.destroy();
    documents.delete(docId);
    if (activeId === docId) {
      activeId = null;
      delete root.dataset.activeMode;
    }
  }

  function answerRequest(message: ShellMessage): void {
    const reqId = message.reqId;
    const docId = message.docId as string;
    const op = message.op as string;
    const view = documents.get(docId);
    const respond = (outcome: { result: unknown } | { error: string }): void =>
      bridge.send({ type: "response", reqId, ...outcome });
    if (!view) return respond({ error: `No document with docId "${docId}"` });
    if (!parts.runAgentOp) return respond({ error: `The editor cannot run "${op}" yet.` });
    Promise.resolve()
      .then(() => parts.runAgentOp!(view, op, message.args as JsonObject))
      .then(
        (result) => respond({ result: result ?? null }),
        (error: unknown) => respond({ error: error instanceof Error ? error.message : String(error) }),
      );
  }

  function answerDialog(message: ShellMessage): void {
    if (dialogQueue.onMessage) return dialogQueue.onMessage(message);
    const dialogId = message.dialogId;
    if (typeof dialogId === "string" || typeof dialogId === "number") {
      console.warn("[mirelpad] a dialog that the page cannot show", message);
      bridge.send({ type: "dialogResult", dialogId, choice: "cancel" });
    }
  }

  function applyShellSettings(message: ShellMessage): void {
    if (typeof message.spellcheck === "boolean") spellClient.setEnabled(message.spellcheck);
    keepScroll(() => {
      set_flash_seconds(message.flashSeconds, root);
      if (set_zoom(message.zoom, doc)) requestAnimationFrame(() => chrome.geometryChanged?.());
      if ("colors" in message) apply_color_choices(root, message.colors);
      return true;
    });
  }

  const handle = (message: ShellMessage): void => {
    const view = typeof message.docId === "string" ? documents.get(message.docId) : undefined;
    switch (message.type) {
      case "host":
        return ui.applyHost(message);
      case "windowState":
        return ui.applyWindowState(message);
      case "tabState":
        return ui.applyTabState(message);
      case "settingsChanged":
        return ui.applySettingsChanged(message);
      case "updateState":
        return ui.applyUpdateState(message);
      case "command":
        return ui.applyCommand(message);
      case "shellReply":
        return shell.reply(message);
      case "dialog":
        return answerDialog(message);
      case "open":
        return openDocument(message);
      case "recoveryDone":
        view?.endRecovery();
        recoveryOffers.withdraw(message.docId as string);
        return;
      case "mode":
        if (!view) return;
        view.setMode(modeFieldsOf(message));
        if (view.id === activeId) root.dataset.activeMode = view.mode.mode;
        return;
      case "show":
        return activate(message.docId as string);
      case "close":
        return closeDocument(message.docId as string);
      case "external": {
        if (!view) return;
        const before = view.text;
        const version = typeof message.version === "number" ? message.version : null;
        const { conflicts } = view.external(message.text as string, version, message.ackSeq as number | null);
        if (message.reason === "close") closeCheck.ask(view, before, conflicts);
        else closeCheck.refresh(view.id);
        return;
      }
      case "written":
        return view?.written(message.seq as number);
      case "writeFailed":
        if (typeof message.seq === "number") view?.writeFailed(message.seq);
        return;
      case "sendText":
        return view?.sendText();
      case "saved":
        return view?.saved(message.path as string, message.dir as string | null);
      case "theme":
        // The shell names the theme again as the window starts: the same theme is no change of the text's place.
        keepScroll(() => {
          const changed = applyTheme(root, message.mode as "light" | "dark", message.name);
          if (!("colors" in message)) return changed;
          apply_color_choices(root, message.colors);
          return true;
        });
        return;
      case "settings":
        return applyShellSettings(message);
      case "keymap":
        keymapMessage = message;
        return;
      case "request":
        return answerRequest(message);
      case "spellResult":
        return spellClient.onResult(message);
      case "spellSuggestResult":
        return spellClient.onSuggestResult(message);
      case "spellChanged":
        return spellClient.onChanged();
      case "fileDrag":
        return panes.onFileDrag(message);
      case "layout":
      case "captionHover":
        return chrome.onMessage?.(message);
      default:
        return;
    }
  };

  // 8. UI state listeners: commands, document options, the language.
  const followLanguage = (): void => {
    setHostLocale(ui.host?.locale ?? null);
    setLanguage(chooseLanguage(ui.settings?.language, ui.host?.locale ?? null));
  };
  ui.subscribe((topic, argument) => {
    if (topic === "command") runCommand(argument as string);
    if (topic === "settings") {
      set_flash_seconds(ui.settings?.flashSeconds, root);
      const next = documentOptions(ui.settings);
      if (!sameOptions(next, options)) {
        options = next;
        for (const view of documents.values()) view.applyOptions();
      }
    }
    if (topic === "settings" || topic === "host") followLanguage();
    if (topic === "tabs") panes.render();
    if (topic === "host") setLocalFileBase(ui.host?.fileUrlBase, ui.host?.platform);
  });
  onLanguageChange(() => {
    for (const view of documents.values()) {
      view.bar.render();
      if (view.offer) view.offerRecovery(view.offer);
    }
  });

  function runCommand(action: string): void {
    const setting = SETTING_TOGGLES[action];
    if (setting) {
      const current = ui.settings?.[setting];
      if (typeof current !== "boolean") return;
      shellCall("updateSettings", { [setting]: !current }).catch((error: unknown) =>
        console.warn(`[mirelpad] ${setting} failed`, error),
      );
      return;
    }
    if (action === "agentHistory" || action === "find" || action === "findReplace") {
      const view = activeView();
      if (!view || modalOpen(root)) return;
      if (action === "agentHistory") historyDialog.open(view);
      else open_find(view.view, action === "findReplace");
      return;
    }
    if (PAGE_ACTIONS.has(action) && !modalOpen(root)) parts.runAction?.(action, editor);
  }

  const editor: Editor = {
    root, documents, activeView, bridge, shell, ui, shellCall, handle, closeCheck, recoveryOffers, panes,
  };

  chrome = parts.mountChrome?.(editor) ?? {};
  installGlobalHandlers(doc, editor, parts, () => keymapMessage);

  // 9. The debug handle.
  const exposeDebugHandle = (): void => {
    (window as unknown as { mirelpad: unknown }).mirelpad = {
      documents, activeView, ui, shellCall, openCalls: () => shell.openCalls,
    };
  };
  if (!bridge.insideHost) exposeDebugHandle();
  else ui.subscribe((topic) => { if (topic === "host" && ui.host?.instance) exposeDebugHandle(); });

  // 10. Connect, then "ready" and "palette"; both wait in the connect queue until the connect settles. A
  // bridge the page's first script opened has connected and said "ready" already: it hands on what the
  // shell has sent since.
  bridge.connect(handle);
  if (!firstLink) bridge.send({ type: "ready" });
  bridge.send(paletteMessage());
  return editor;
}

/** While one of these is open the page's actions wait: the user is busy there. */
function modalOpen(root: HTMLElement): boolean {
  return root.querySelector(".mp-settings-modal.is-open, .mp-history-dialog, .mp-whatsnew.is-modal") !== null;
}

type Region = "tabs" | "editor" | "firststart" | "whatsnew";

function installGlobalHandlers(
  doc: Document,
  editor: Editor,
  parts: PageParts,
  keymap: () => JsonObject | null,
): void {
  const win = doc.defaultView ?? window;
  const regionElement = (region: Region): HTMLElement | null => {
    if (region === "editor") return editor.activeView()?.view.contentDOM ?? null;
    const selector = region === "tabs" ? ".mp-titlebar" : region === "firststart" ? ".mp-firststart:not([hidden])" : "section.mp-whatsnew:not([hidden])";
    return editor.root.querySelector<HTMLElement>(selector);
  };

  win.addEventListener(
    "keydown",
    (event) => {
      if (event.isComposing || modalOpen(editor.root)) return;
      if (event.key === "F6" && !event.ctrlKey && !event.altKey && !event.metaKey) {
        if (doc.querySelector(".mp-dialog, .mp-popup-menu")) return;
        if (cycleRegions(doc, regionElement, event.shiftKey ? -1 : 1)) {
          event.preventDefault();
          event.stopPropagation();
        }
        return;
      }
      const resolved = parts.resolveChord?.(event, keymap()) ?? null;
      if (!resolved) return;
      event.preventDefault();
      event.stopPropagation();
      if (resolved.kind === "handled") return;
      if (resolved.kind === "editor") {
        editor.ui.applyCommand({ action: resolved.action });
      } else {
        editor.activeView()?.flush();
        editor.bridge.send({ type: "shortcut", key: resolved.chord });
      }
    },
    true,
  );

  editor.root.addEventListener("contextmenu", (event) => {
    // The start-up script keeps the browser's own menu away from every context menu, so only a menu of the
    // page that took the event counts.
    if (menu_event_taken(event) || !parts.editMenu) return;
    if (!editor.ui.chromeActive && editor.ui.host?.editorMenu !== true) return;
    const target = (event.target as HTMLElement | null)?.closest?.(".mp-view");
    const view = target ? editor.documents.get((target as HTMLElement).dataset.docId ?? "") : undefined;
    if (!view) return;
    event.preventDefault();
    parts.editMenu(event, view);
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
