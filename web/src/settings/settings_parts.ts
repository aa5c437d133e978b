/**
 * The settings dialog, the first-start panel and what's new as the start-up wires them in: created before
 * the chrome, so that its settings button and chord reach the dialog, and opened by the shell's
 * "settings" command.
 */
import "./settings.css";
import { files, pictures } from "mirelpad:release-notes";
import type { Editor, PageParts } from "../bridge/startup";
import type { JsonObject } from "../bridge/shell_messages";
import { FirstStart } from "./first_start";
import { ReleaseNotes } from "./release_notes";
import { SettingsDialog } from "./settings_dialog";
import { WhatsNew } from "./whats_new";

export function settingsParts(base: PageParts): PageParts {
  return {
    ...base,
    mountChrome: (ed: Editor) => {
      const call = (method: string, params?: JsonObject): Promise<unknown> => ed.shellCall(method, params);
      const focusEditor = (): void => ed.activeView()?.view.focus();
      const documents = ed.root.querySelector<HTMLElement>(".mp-documents") ?? ed.root;
      let whatsNew: WhatsNew | null = null;
      const firstStart = new FirstStart({
        container: documents, ui: ed.ui, call, onClose: focusEditor, onHidden: () => whatsNew?.check(),
      });
      whatsNew = new WhatsNew({
        container: documents,
        ui: ed.ui,
        notes: new ReleaseNotes({ files, pictures }),
        call,
        onClose: focusEditor,
        blocked: () => firstStart.isShown(),
        frame: () => ed.root.querySelector(".mp-titlebar")?.getBoundingClientRect().bottom ?? 0,
      });
      const news = whatsNew;
      const dialog = new SettingsDialog({
        parent: ed.root,
        ui: ed.ui,
        call,
        onClose: focusEditor,
        whatsNew: { available: () => news.notes() !== null, open: () => news.open() },
      });
      ed.settings = dialog;
      ed.ui.subscribe((topic, argument) => {
        if (topic === "command" && argument === "settings") dialog.toggle();
      });
      return base.mountChrome?.(ed) ?? {};
    },
  };
}
