/**
 * The window's chrome as the start-up wires it in: the title bar with its tab strip, the keymap that turns
 * key presses into page actions or chords for the shell, the content width with its handles and the
 * keyboard mode.
 */
import { ChromeBar } from "../chrome/chrome_bar";
import { ContentWidthController, installKeyboardMode, type WidthView } from "../chrome/zoom_width";
import { copyToClipboard } from "../chrome/menus";
import { APP_ACTION_CHORDS, chordLabel, chordOfEvent, normalizePageChord, pageKeymap, resolveChord, type KeyPlatform,
  type PageKeymap } from "../editing/keymap";
import type { DocumentView } from "../document/document_view";
import type { ChromeParts, Editor } from "./chrome_start";
import type { JsonObject } from "../bridge/shell_messages";

const WIDTH_ACTIONS = new Set(["widthNarrower", "widthWider", "widthFull"]);

function widthView(view: DocumentView): WidthView {
  return { host: view.host, scroller: view.view.scrollDOM, content: view.view.contentDOM,
    keepScroll: () => view.keepScroll() };
}

function keyPlatform(editor: Editor | null): KeyPlatform {
  return editor?.ui.host?.platform === "macos" ? "macos" : "other";
}

/** The chord bound to an action now: from the settings' keymap when it names it, else the default. */
function actionChord(editor: Editor, keymap: PageKeymap, action: string): string | null {
  const settingsKeymap = editor.ui.settings?.keymap;
  if (settingsKeymap && typeof settingsKeymap === "object" && action in settingsKeymap) {
    const bound = (settingsKeymap as JsonObject)[action];
    return typeof bound === "string" ? normalizePageChord(bound) : null;
  }
  for (const [chord, name] of keymap.editor) if (name === action) return chord;
  return APP_ACTION_CHORDS.find(([name]) => name === action)?.[1] ?? null;
}

/** The label of the chord bound to an action now, for the page's menus and bars. */
export function actionHint(editor: Editor, message: JsonObject | null, action: string): string | null {
  return chordLabel(actionChord(editor, pageKeymap(message, keyPlatform(editor)), action), keyPlatform(editor));
}

/** The agent-change state and commands of a document, for the menus. */
export function agentState(editor: Editor) {
  return (docId: string): { canUndo: boolean; canRedo: boolean; run: (action: string) => void } | null => {
    const view = editor.documents.get(docId);
    if (!view) return null;
    return {
      canUndo: view.outsideStep("undo").outcome !== "none",
      canRedo: view.outsideStep("redo").outcome !== "none",
      run: (action) => editor.ui.applyCommand({ action }),
    };
  };
}

/** Adds the chrome to the page parts; the others' resolver and actions stay behind it. */
export function chromeParts(base: ChromeParts = {}): ChromeParts {
  let editor: Editor | null = null;
  let width: ContentWidthController | null = null;
  let bar: ChromeBar | null = null;
  let cached: { message: JsonObject | null; platform: KeyPlatform; keymap: PageKeymap } | null = null;
  const keymapOf = (message: JsonObject | null): PageKeymap => {
    const platform = keyPlatform(editor);
    if (!cached || cached.message !== message || cached.platform !== platform) {
      cached = { message, platform, keymap: pageKeymap(message, platform) };
    }
    return cached.keymap;
  };
  let lastKeymapMessage: JsonObject | null = null;

  return {
    ...base,
    resolveChord: (event, message) => {
      lastKeymapMessage = message;
      const keymap = keymapOf(message);
      const platform = keyPlatform(editor);
      if (bar?.handleKey(event, chordOfEvent(event, platform))) return { kind: "handled" };
      return resolveChord(event, keymap, platform) ?? base.resolveChord?.(event, message) ?? null;
    },
    runAction: (action, ed) => {
      if (WIDTH_ACTIONS.has(action)) return width?.runAction(action) ?? false;
      return base.runAction?.(action, ed) ?? false;
    },
    mountChrome: (ed) => {
      editor = ed;
      ed.exposeDebug("contentWidth", () => width);
      ed.exposeDebug("titleBar", () => bar);
      const views = (): WidthView[] => [...ed.documents.values()].map(widthView);
      width = new ContentWidthController({
        container: ed.root,
        views,
        activeView: () => {
          const view = ed.activeView();
          return view ? widthView(view) : null;
        },
        send: (message) => ed.bridge.send(message),
      });
      installKeyboardMode();
      bar = new ChromeBar({
        root: ed.root,
        ui: ed.ui,
        shellCall: ed.shellCall,
        chordOf: (action) => actionChord(ed, keymapOf(lastKeymapMessage), action),
        focusEditor: () => ed.activeView()?.view.focus(),
        agent: agentState(ed),
        copyText: (text) => void copyToClipboard(text).catch(() => {}),
        toggleSettings: ed.settings ? () => ed.settings!.toggle() : null,
        renderHtml: (tabId) => {
          const view = ed.documents.get(tabId);
          if (view) {
            const on = view.renderHtmlShown;
            return { on, toggle: () => view.setRenderHtml(!on) };
          }
          // Before its view exists a document shows HTML as the setting says, as every new view starts; a
          // toggle then waits for the view.
          if (!ed.documentsPending()) return null;
          const on = ed.ui.settings?.renderHtml !== false;
          return { on, toggle: () => ed.afterDocuments(() => ed.documents.get(tabId)?.setRenderHtml(!on)) };
        },
        panes: ed.panes,
      });
      return {
        onMessage: (message) => {
          if (message.type === "layout") {
            const given = message.contentWidth;
            width?.set(typeof given === "number" && Number.isFinite(given) ? given : null, false);
          } else if (message.type === "captionHover") {
            bar?.captionHover(message);
          }
        },
        geometryChanged: () => width?.position(),
        keepsFocus: () => bar?.keyboardActive() ?? false,
      };
    },
  };
}
