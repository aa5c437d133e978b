/**
 * The editing tools as the documents' start-up wires them in: the format command runner behind the keymap,
 * the edit menu (also at the end of the spelling menu) and the format bar; the one format bar and link popup
 * of the page; paste as plain text.
 */
import type { EditorView } from "@codemirror/view";
import type { DocumentParts, Editor } from "./chrome_start";
import type { JsonObject } from "../bridge/shell_messages";
import { actionHint, agentState } from "./chrome_parts";
import { editMenuItems, editorActions, openEditMenu, openEditMenuAtCaret,
  type EditMenuTarget } from "../chrome/edit_menu";
import { menuFromKeyboard } from "../kit/menu_key";
import { menuEventTaken, popupOpen } from "../kit/popup_menu";
import type { DocumentView } from "../document/document_view";
import { onLanguageChange } from "../state/language";
import { FormatBar } from "../editing/format_bar";
import { clearFormatting, isBlockType, isInlineStyle, setBlockType, toggleInlineStyle } from "../editing/formatting";
import { LinkPopup } from "../editing/link_popup";
import { pastePlainText, readClipboard } from "../editing/paste_handler";
import { spellClient, type SpellMenuItem } from "../spell/spell_marks";
import "../editing/editing.css";

/** The formatting edit an action makes now; undefined when the action is not a formatting one. */
function formatSpec(view: EditorView, action: string) {
  if (isInlineStyle(action)) return toggleInlineStyle(view.state, action);
  if (isBlockType(action)) return setBlockType(view.state, action);
  if (action === "clear") return clearFormatting(view.state);
  return undefined;
}

function isFormatAction(action: string): boolean {
  return isInlineStyle(action) || isBlockType(action) || action === "link";
}

export function editingParts(base: DocumentParts = {}): DocumentParts {
  let editor: Editor | null = null;
  let keymapMessage: JsonObject | null = null;
  const linkPopup = new LinkPopup();
  const documentOf = (view: EditorView) =>
    [...(editor?.documents.values() ?? [])].find((doc) => doc.view === view) ?? null;
  const isMarkdown = (view: EditorView): boolean => documentOf(view)?.previewed ?? false;
  const editTarget = (ed: Editor, view: DocumentView): EditMenuTarget => ({
    view: view.view,
    markdown: view.previewed,
    readClipboard: () => readClipboard(ed.ui.chromeActive, (method) => ed.shellCall(method)),
    agent: agentState(ed)(view.id),
    hint: (action) => actionHint(ed, keymapMessage, action),
  });

  /** Runs a formatting action on a view in markdown mode; gives whether it was one. */
  const runFormat = (view: EditorView, action: string): boolean => {
    if (action === "link") {
      if (!isMarkdown(view) || view.state.readOnly) return true;
      formatBar.hide();
      linkPopup.open(view);
      return true;
    }
    if (!isInlineStyle(action) && !isBlockType(action) && action !== "clear") return false;
    if (!isMarkdown(view) || view.state.readOnly) return true;
    const spec = formatSpec(view, action);
    if (spec) view.dispatch(spec);
    view.focus();
    return true;
  };

  const formatBar = new FormatBar({
    run: (view, action) => void runFormat(view, action),
    isMarkdown,
    enabled: () => editor?.ui.settings?.formatToolbar !== false,
    hint: (action) => (editor ? actionHint(editor, keymapMessage, action) : null),
    busy: () => linkPopup.isOpen || popupOpen(),
  });

  editorActions.format = (view, action) => void runFormat(view, action);
  editorActions.editLink = (view) => {
    formatBar.hide();
    linkPopup.open(view, true);
  };

  return {
    ...base,
    extensions: [...(base.extensions ?? []), formatBar.extension],
    keymapChanged: (message) => {
      keymapMessage = message;
      formatBar.renderLabels();
      base.keymapChanged?.(message);
    },
    editMenu: (event, view) => {
      formatBar.hide();
      if (editor && !menuEventTaken(event)) {
        const target = editTarget(editor, view);
        if (menuFromKeyboard(event)) openEditMenuAtCaret(target);
        else openEditMenu(target, event.clientX, event.clientY);
      }
      base.editMenu?.(event, view);
    },
    runAction: (action, ed) => {
      const view = ed.activeView();
      // A chord pressed in a field of the page (the link popup's, the find panel's) is not meant for the text.
      const field = document.activeElement;
      if ((field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) &&
        (action === "pastePlainText" || isFormatAction(action))) {
        return true;
      }
      if (action === "pastePlainText") {
        if (view)
          pastePlainText(view.view, () => readClipboard(ed.ui.chromeActive, (method) => ed.shellCall(method)));
        return true;
      }
      if (view && runFormat(view.view, action)) return true;
      return base.runAction?.(action, ed) ?? false;
    },
    mountDocuments: (ed) => {
      editor = ed;
      ed.exposeDebug("formatBar", () => formatBar);
      ed.exposeDebug("linkPopup", () => linkPopup);
      formatBar.renderLabels();
      onLanguageChange(() => formatBar.renderLabels());
      // The spelling menu of a document's editor ends with the edit menu's entries and a way to the spell
      // settings; opening it hides the format bar.
      spellClient.host = {
        editItems: (cm, x, y) => {
          const view = documentOf(cm);
          if (!view) return null;
          return editMenuItems(editTarget(ed, view), x, y).filter((item): item is SpellMenuItem =>
            item === "separator" || !("header" in item)
          );
        },
        openSpellSettings: () => ed.settings?.show("spell"),
        menuOpened: () => formatBar.hide(),
      };
      base.mountDocuments?.(ed);
    },
  };
}
