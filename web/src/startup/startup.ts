/**
 * The documents' half of the page's start-up (the chrome's is in chrome_start.ts): the document views and
 * the shell messages about them, the page's own questions (close check, recovery offers), the change history
 * and the page actions on the active document. The real page loads this half after the chrome's first frame;
 * `startEditor` starts both halves at once.
 */
import { ChangeHistoryDialog, historyDiffView } from "../settings/change_history_dialog";
import { CloseCheck } from "../document/close_check";
import type { DiffViewBuilder } from "../kit/dialog_request";
import { DocumentView, type DocumentApp, type DocumentOptions } from "../document/document_view";
import { modeFieldsOf } from "../state/file_types";
import { onLanguageChange } from "../state/language";
import { setLocalFileBase } from "../markdown/link_target";
import { RecoveryOfferFlow, type RecoveryCause } from "../document/recovery_offers";
import { isRecord, type JsonObject, type ShellMessage } from "../bridge/shell_messages";
import { spellClient } from "../spell/spell_marks";
import { spellPopupMenus } from "../spell/spell_popup";
import { setFlashSeconds } from "../view/change_flash";
import { currentZoom } from "../chrome/zoom_width";
import { openFind } from "../editing/find_panel";
import { typeHeldKeys } from "../document/typed_keys";
import type { HeldKey } from "../bridge/early_keys";
import {
  PAGE_ACTIONS,
  modalOpen,
  startChrome,
  type ChromeParts,
  type DocumentParts,
  type Editor,
  type StartedChrome,
} from "./chrome_start";

export type { ChromeHooks, ChromeParts, DocumentParts, Editor, PageParts, ResolvedChord,
  StartedChrome } from "./chrome_start";
export { PAGE_ACTIONS, cycleRegions } from "./chrome_start";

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

/** Both halves at once: the chrome, then the documents with nothing to wait for. */
export function startEditor(doc: Document = document, parts: ChromeParts = {},
  documentParts: DocumentParts = {}): Editor {
  const started = startChrome(doc, parts);
  attachDocuments(started, documentParts);
  return started.editor;
}

/** Joins the documents to a started chrome; the shell's messages that waited for them follow. */
export function attachDocuments(started: StartedChrome, parts: DocumentParts = {}): void {
  const { editor, body } = started;
  const { root, documents, activeView, ui, bridge, shellCall, panes } = editor;
  spellClient.send = (message) => bridge.send(message);
  spellClient.menus ??= spellPopupMenus;

  // 6. The page's own questions: close check and recovery offers.
  const dialogs = () => started.dialogs;
  const diffView = (): DiffViewBuilder | null => parts.diffView ?? historyDiffView;
  const closeCheck = new CloseCheck(shellCall, dialogs, diffView, (docId) => activate(docId));
  const recoveryOffers = new RecoveryOfferFlow(shellCall, dialogs, diffView);

  // 7. What every document view receives.
  let options = documentOptions(ui.settings);
  const platform = (): string | null => (typeof ui.host?.platform === "string" ? ui.host.platform : null);
  // The restore has already said so in the document's note bar; the user goes on in the text.
  const historyDialog = new ChangeHistoryDialog<DocumentView>({
    parent: root,
    platform,
    onClose: (view) => {
      if (view.id === started.activeId()) view.view.focus();
    },
  });
  const app: DocumentApp = {
    options: () => options,
    writeAcks: () => ui.host?.writeAcks === true,
    extensions: parts.extensions ?? [],
    send: (message) => bridge.send(message),
    shellCall: (method, params) => shellCall(method, params),
    geometryChanged: () => started.chrome().geometryChanged?.(),
    undoOutside: (view) => void view.runOutsideStep("undo"),
    showHistory: (view, note) => historyDialog.open(view, note),
    platform,
    agentChanged: (view) => {
      if (view.id !== started.activeId() && ui.tabs.markChanged(view.id)) ui.tabsChanged();
      closeCheck.refresh(view.id);
    },
    recoveryAction: (view, action) => recoveryOffers.run(view, action),
    writeErrorChanged: (view, error) => {
      if (ui.tabs.setWriteError(view.id, error)) ui.tabsChanged();
    },
    saveAs: (view) => {
      view.flush();
      shellCall("saveDialog", { tabId: view.id }).catch((error: unknown) =>
        console.warn("[mirelpad] save as failed", error)
      );
    },
    ...(parts.merge ? { merge: parts.merge } : {}),
    ...(parts.makeHistory ? { makeHistory: parts.makeHistory } : {}),
  };

  function activate(docId: string): void {
    const view = documents.get(docId);
    if (!view) return;
    started.setActive(docId);
    ui.tabs.activate(docId);
    root.dataset.activeMode = view.mode.mode;
    panes.render();
    // A tab chosen by keyboard in the tab strip keeps the focus there, so the next arrow goes on.
    if (!started.chrome().keepsFocus?.()) view.view.focus();
    else view.settlePreviewFocus();
    started.documentShown();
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
    if (started.activeId() === docId) {
      started.setActive(null);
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
    // The shell stops waiting at the request's deadline and reports that the request did not run, so one that
    // comes later (behind a long run of others, or after a stall) is not run.
    const deadline = message.deadline;
    if (typeof deadline === "number" && Date.now() > deadline) {
      return respond({ error: `"${op}" came after the shell had stopped waiting; it was not run.` });
    }
    if (!view) return respond({ error: `No document with docId "${docId}"` });
    const runAgentOp = parts.runAgentOp;
    if (!runAgentOp) return respond({ error: `The editor cannot run "${op}" yet.` });
    // The shell says whether it still waits: one it has answered "did not answer" never runs, however late
    // its word comes through a busy main loop.
    waitingForGo.set(String(reqId), () => {
      void Promise.resolve()
        .then(() => runAgentOp(view, op, message.args as JsonObject))
        .then(
          (result) => respond({ result: result ?? null }),
          (error: unknown) => respond({ error: error instanceof Error ? error.message : String(error) }),
        );
    });
    bridge.send({ type: "requestTaken", reqId });
  }

  /** The requests taken and waiting for the shell's word, by reqId. */
  const waitingForGo = new Map<string, () => void>();

  function goRequest(message: ShellMessage): void {
    const reqId = String(message.reqId);
    const run = waitingForGo.get(reqId);
    waitingForGo.delete(reqId);
    if (run && message.run === true) run();
  }

  // A new zoom makes the text larger inside editors whose boxes keep their sizes: each is told, so that its
  // line numbers and caret follow the new line heights at once.
  let measuredZoom = currentZoom();
  const followZoom = (): void => {
    if (currentZoom() === measuredZoom) return;
    measuredZoom = currentZoom();
    for (const view of documents.values()) view.followZoom(measuredZoom);
  };

  const handle = (message: ShellMessage): void => {
    const view = typeof message.docId === "string" ? documents.get(message.docId) : undefined;
    switch (message.type) {
      case "open":
        return openDocument(message);
      case "recoveryDone":
        view?.endRecovery();
        recoveryOffers.withdraw(message.docId as string);
        return;
      case "mode":
        if (!view) return;
        view.setMode(modeFieldsOf(message));
        if (view.id === started.activeId()) root.dataset.activeMode = view.mode.mode;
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
        if (typeof message.seq === "number")
          view?.writeFailed(message.seq, typeof message.error === "string" ? message.error : "");
        return;
      case "sendText":
        return view?.sendText();
      case "linkTargetsChanged":
        return view?.linkTargetsChanged(message.targets as string[]);
      case "saved":
        return view?.saved(message.path as string, message.dir as string | null);
      case "settings":
        if (typeof message.spellcheck === "boolean") spellClient.setEnabled(message.spellcheck);
        setFlashSeconds(message.flashSeconds, root);
        followZoom();
        return;
      case "request":
        return answerRequest(message);
      case "requestGo":
        return goRequest(message);
      case "spellResult":
        return spellClient.onResult(message);
      case "spellSuggestResult":
        return spellClient.onSuggestResult(message);
      case "spellChanged":
        return spellClient.onChanged();
      default:
        return;
    }
  };

  // 8. UI state listeners: the document options and where local files are.
  const followSettings = (): void => {
    setFlashSeconds(ui.settings?.flashSeconds, root);
    const next = documentOptions(ui.settings);
    if (!sameOptions(next, options)) {
      options = next;
      for (const view of documents.values()) view.applyOptions();
    }
  };
  const followHost = (): void => setLocalFileBase(ui.host?.fileUrlBase, ui.host?.platform);
  ui.subscribe((topic) => {
    if (topic === "settings") followSettings();
    if (topic === "host") followHost();
  });
  // What the chrome took before this half had loaded.
  if (ui.settings) setFlashSeconds(ui.settings.flashSeconds, root);
  if (ui.host) followHost();
  onLanguageChange(() => {
    for (const view of documents.values()) {
      view.bar.render();
      if (view.offer) view.offerRecovery(view.offer);
    }
  });

  function runCommand(action: string): void {
    if (action === "agentHistory" || action === "find" || action === "findReplace") {
      const view = activeView();
      if (!view || modalOpen(root)) return;
      if (action === "agentHistory") historyDialog.open(view);
      else openFind(view.view, action === "findReplace");
      return;
    }
    if (PAGE_ACTIONS.has(action) && !modalOpen(root)) started.runAction(action);
  }

  const typeKeys = (keys: HeldKey[]): void => {
    const view = activeView();
    if (view) typeHeldKeys(view, keys);
  };

  started.attach({ handle, runCommand, activate, typeKeys }, parts);
}
