/**
 * The settings dialog, the first-start panel and what's new as the start-up wires them in: the settings
 * button, the chord and the shell's "settings" command reach the dialog through a stand-in created before
 * the chrome. None of them is part of the first frame, so each module loads at its first use: the dialog
 * when it first opens, the first-start panel once the settings show the update mode unset, what's new once
 * the host reports an update or an unconfirmed privacy notice (or the dialog offers its notes).
 */
import "../settings/settings.css";
import type { ChromeParts, Editor } from "./chrome_start";
import type { JsonObject } from "../bridge/shell_messages";
import type { HostInfo } from "../state/ui_state";
import { asksUpdateMode } from "../settings/settings_model";
import type { FirstStart } from "../settings/first_start";
import type { SettingsDialog } from "../settings/settings_dialog";
import type { WhatsNew } from "../settings/whats_new";

/** Whether what's new can have anything to show: without an update or an older confirmed privacy notice it decides "none". */
function whatsNewMayShow(host: HostInfo): boolean {
  return Boolean(host.updatedFrom) || Boolean(host.privacyNoticeSeen && host.privacyNoticeSeen !== host.version);
}

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => (loading ??= load());
}

const report = (what: string) => (error: unknown): void => console.error(`Mirelpad: the ${what} did not load`, error);

export function settingsParts(base: ChromeParts = {}): ChromeParts {
  return {
    ...base,
    mountChrome: (ed: Editor) => {
      const ui = ed.ui;
      const call = (method: string, params?: JsonObject): Promise<unknown> => ed.shellCall(method, params);
      const focusEditor = (): void => ed.activeView()?.view.focus();
      const documents = ed.root.querySelector<HTMLElement>(".mp-documents") ?? ed.root;
      let firstStart: FirstStart | null = null;
      let firstStartWanted = false;
      let whatsNew: WhatsNew | null = null;
      let dialog: SettingsDialog | null = null;
      let askedSettings = false;
      ed.exposeDebug("firstStart", () => firstStart);
      ed.exposeDebug("whatsNew", () => whatsNew);
      ed.exposeDebug("settingsDialog", () => dialog);

      // While the first-start panel loads it stands in the way as much as once it is shown.
      const blocked = (): boolean => (firstStart ? firstStart.isShown() : firstStartWanted);
      const offerWhatsNew = (): void => {
        if (whatsNew) whatsNew.check();
        else if (ui.host && ui.settings && whatsNewMayShow(ui.host)) void loadWhatsNew().catch(report("what's new"));
      };
      const loadWhatsNew = once(async () => {
        const [{ WhatsNew }, { ReleaseNotes }, { files, pictures }] = await Promise.all([
          import("../settings/whats_new"), import("../settings/release_notes"), import("mirelpad:release-notes"),
        ]);
        whatsNew = new WhatsNew({
          container: documents,
          ui,
          notes: new ReleaseNotes({ files, pictures }),
          call,
          onClose: focusEditor,
          blocked,
          frame: () => ed.root.querySelector(".mp-titlebar")?.getBoundingClientRect().bottom ?? 0,
        });
        whatsNew.check();
        return whatsNew;
      });
      const loadFirstStart = once(async () => {
        const { FirstStart } = await import("../settings/first_start");
        firstStart = new FirstStart({
          container: documents,
          ui,
          call,
          onClose: focusEditor,
          onHidden: offerWhatsNew,
        });
        firstStart.check();
        if (!firstStart.isShown()) offerWhatsNew();
        return firstStart;
      });
      const loadDialog = once(async () => {
        const [{ SettingsDialog }, news] = await Promise.all([import("../settings/settings_dialog"), loadWhatsNew()]);
        dialog = new SettingsDialog({
          parent: ed.root,
          ui,
          call,
          onClose: focusEditor,
          whatsNew: { available: () => news.notes() !== null, open: () => news.open() },
        });
        if (ui.host?.settingsSections) dialog.setSections(ui.host.settingsSections);
        return dialog;
      });

      const withDialog = (use: (dialog: SettingsDialog) => void): void =>
        void loadDialog().then(use, report("settings dialog"));
      ed.settings = {
        toggle: () => withDialog((d) => d.toggle()),
        show: (target: string) => withDialog((d) => d.show(target)),
        isOpen: () => dialog?.isOpen() ?? false,
      };
      ui.subscribe((topic, argument) => {
        if (topic === "command" && argument === "settings") ed.settings!.toggle();
        if (topic === "host" && !ui.settings && !askedSettings) {
          askedSettings = true;
          call("getSettings").then((answer) => ui.storeSettings(answer), () => {});
        }
        if (topic !== "host" && topic !== "settings") return;
        if (!firstStartWanted && asksUpdateMode(ui.settings)) {
          firstStartWanted = true;
          void loadFirstStart().catch(report("first-start panel"));
        }
        if (!whatsNew && !blocked()) offerWhatsNew();
      });
      return base.mountChrome?.(ed) ?? {};
    },
  };
}
