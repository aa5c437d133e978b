/**
 * The spell menu on the page's popup menu: the events it takes are marked as the page's other menus mark
 * theirs, so the edit menu stays closed for a right-click on a marked word.
 */
import { PopupMenu, closePopup, menuEventTaken, takeMenuEvent } from "../kit/popup_menu";
import type { SpellMenus } from "./spell_marks";

export const spellPopupMenus: SpellMenus = {
  open: (items, x, y, options) => void new PopupMenu(items, x, y, options),
  closeAll: () => closePopup(),
  taken: menuEventTaken,
  take: takeMenuEvent,
};
