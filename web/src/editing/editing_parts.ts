/**
 * The editing tools as the start-up wires them in: the format command runner behind the keymap, the edit
 * menu and the format bar; the one format bar and link popup of the page; paste as plain text.
 */
import type { EditorView } from "@codemirror/view";
import type { Editor, PageParts } from "../bridge/startup";
import type { JsonObject } from "../bridge/shell_messages";
import { action_hint } from "../chrome/chrome_parts";
import { editorActions } from "../chrome/edit_menu";
import { read_clipboard } from "../chrome/menus";
import { popup_open } from "../chrome/popup_menu";
import { onLanguageChange } from "../state/language";
import { FormatBar } from "./format_bar";
import { clear_formatting, is_block_type, is_inline_style, set_block_type, toggle_inline_style } from "./formatting";
import { LinkPopup } from "./link_popup";
import { paste_plain_text } from "./paste_handler";
import { spellClient } from "./spell_marks";
import "./editing.css";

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

export function editingParts(base: PageParts): PageParts {
  let editor: Editor | null = null;
  let keymapMessage: JsonObject | null = null;
  const linkPopup = new LinkPopup();
  const documentOf = (view: EditorView) => [...(editor?.documents.values() ?? [])].find((doc) => doc.view === view) ?? null;
  const isMarkdown = (view: EditorView): boolean => documentOf(view)?.mode.mode === "markdown";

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
    resolveChord: (event, message) => {
      if (message !== keymapMessage) {
        keymapMessage = message;
        formatBar.renderLabels();
      }
      return base.resolveChord?.(event, message) ?? null;
    },
    editMenu: (event, view) => {
      formatBar.hide();
      base.editMenu?.(event, view);
    },
    runAction: (action, ed) => {
      const view = ed.activeView();
      // A chord pressed in a field of the page (the link popup's, the find panel's) is not meant for the text.
      const field = document.activeElement;
      if ((field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) && (action === "pastePlainText" || isFormatAction(action))) {
        return true;
      }
      if (action === "pastePlainText") {
        if (view) paste_plain_text(view.view, () => read_clipboard(ed.ui.chromeActive, (method) => ed.shellCall(method)));
        return true;
      }
      if (view && runFormat(view.view, action)) return true;
      return base.runAction?.(action, ed) ?? false;
    },
    mountChrome: (ed) => {
      editor = ed;
      formatBar.renderLabels();
      onLanguageChange(() => formatBar.renderLabels());
      const hooks = base.mountChrome?.(ed) ?? {};
      if (spellClient.host) spellClient.host.menuOpened = () => formatBar.hide();
      return hooks;
    },
  };
}
