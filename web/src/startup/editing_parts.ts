/**
 * The editing tools as the documents' start-up wires them in: the format command runner behind the keymap,
 * the edit menu (also at the end of the spelling menu) and the format bar; the one format bar and link popup
 * of the page; paste as plain text.
 */
import type { EditorView } from "@codemirror/view";
import type { DocumentParts, Editor } from "./chrome_start";
import type { JsonObject } from "../bridge/shell_messages";
import { action_hint, agentState } from "./chrome_parts";
import { edit_menu_items, editorActions, open_edit_menu, open_edit_menu_at_caret,
  type EditMenuTarget } from "../chrome/edit_menu";
import { menu_from_keyboard } from "../kit/menu_key";
import { menu_event_taken, popup_open } from "../kit/popup_menu";
import type { DocumentView } from "../document/document_view";
import { onLanguageChange } from "../state/language";
import { FormatBar } from "../editing/format_bar";
import { clear_formatting, is_block_type, is_inline_style, set_block_type,
  toggle_inline_style } from "../editing/formatting";
import { LinkPopup } from "../editing/link_popup";
import { paste_plain_text, read_clipboard } from "../editing/paste_handler";
import { spellClient, type SpellMenuItem } from "../spell/spell_marks";
import "../editing/editing.css";

/** The formatting edit an action makes now; undefined when the action is not a formatting one. */
function formatSpec(view: EditorView, action: string) {
  if (is_inline_style(action)) return toggle_inline_style(view.state, action);
  if (is_block_type(action)) return set_block_type(view.state, action);
  if (action === "clear") return clear_formatting(view.state);
  return undefined;
}

function isFormatAction(action: string): boolean {
  return is_inline_style(action) || is_block_type(action) || action === "link";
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
    readClipboard: () => read_clipboard(ed.ui.chromeActive, (method) => ed.shellCall(method)),
    agent: agentState(ed)(view.id),
    hint: (action) => action_hint(ed, keymapMessage, action),
  });

  /** Runs a formatting action on a view in markdown mode; gives whether it was one. */
  const runFormat = (view: EditorView, action: string): boolean => {
    if (action === "link") {
      if (!isMarkdown(view) || view.state.readOnly) return true;
      formatBar.hide();
      linkPopup.open(view);
      return true;
    }
    if (!is_inline_style(action) && !is_block_type(action) && action !== "clear") return false;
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
    hint: (action) => (editor ? action_hint(editor, keymapMessage, action) : null),
    busy: () => linkPopup.isOpen || popup_open(),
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
      if (editor && !menu_event_taken(event)) {
        const target = editTarget(editor, view);
        if (menu_from_keyboard(event)) open_edit_menu_at_caret(target);
        else open_edit_menu(target, event.clientX, event.clientY);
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
          paste_plain_text(view.view, () => read_clipboard(ed.ui.chromeActive, (method) => ed.shellCall(method)));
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
          return edit_menu_items(editTarget(ed, view), x, y).filter((item): item is SpellMenuItem =>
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
