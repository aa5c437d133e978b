/**
 * The editor's edit menu: undo and redo, the clipboard, the link under the pointer, formatting and inserting
 * blocks, select all and the document's agent changes. The formatting commands and the link popup are
 * handed in through `editorActions`; an entry whose action is missing shows disabled.
 */
import { redo, redoDepth, selectAll, undo, undoDepth } from "@codemirror/commands";
import type { EditorState, TransactionSpec } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { syntaxTree } from "@codemirror/language";
import { PopupMenu, type MenuItem } from "../kit/popup_menu";
import { agentChangeItems, copyToClipboard } from "./menus";
import { followLink, linkAt } from "../markdown/link_follow";
import { markdownToHtml } from "../markdown/html_render";
import { definitionsIn } from "../markdown/link_references";
import { text } from "../state/language";
import { findSelection } from "../editing/find_panel";
import { clipboardPlainText, pasteFormatted, type ClipboardContent } from "../editing/paste_handler";

export type BlockKind = "table" | "rule" | "code";

const BLOCKS: Record<BlockKind, { text: string; cursor: number }> = {
  table: { text: "|  |  |\n| --- | --- |\n|  |  |", cursor: 2 },
  rule: { text: "---", cursor: 3 },
  code: { text: "```\n\n```", cursor: 4 },
};

/**
 * Puts a block on the cursor's line: in place of a blank line (after a line break when the line above has
 * text), else after the line behind a blank line; a line break follows it, and the cursor lands inside.
 */
export function insertBlock(state: EditorState, kind: BlockKind): TransactionSpec {
  const block = BLOCKS[kind];
  const line = state.doc.lineAt(state.selection.main.head);
  const blank = line.text.trim() === "";
  let from: number;
  let to: number;
  let before: string;
  if (blank) {
    from = line.from;
    to = line.to;
    const above = line.number > 1 ? state.doc.line(line.number - 1) : null;
    before = above && above.text.trim() !== "" ? "\n" : "";
  } else {
    from = to = line.to;
    before = "\n\n";
  }
  const insert = `${before}${block.text}\n`;
  return {
    changes: { from, to, insert },
    selection: { anchor: from + before.length + block.cursor },
    scrollIntoView: true,
    userEvent: "input",
  };
}

/** The page's editor actions, set once by the start-up. */
export interface EditorActions {
  /** Runs a formatting action ("bold", "heading2", "link", ...) on the view. */
  format?: (view: EditorView, action: string) => void;
  /** Opens the link popup's form for the link at the selection. */
  editLink?: (view: EditorView) => void;
}

export const editorActions: EditorActions = {};

/** What the edit menu needs of a document and of the page around it. */
export interface EditMenuTarget {
  view: EditorView;
  markdown: boolean;
  readClipboard: () => Promise<ClipboardContent>;
  agent: { canUndo: boolean; canRedo: boolean; run: (action: string) => void } | null;
  hint: (action: string) => string | null;
}

function replaceSelection(view: EditorView, insert: string): void {
  view.dispatch(view.state.replaceSelection(insert), { scrollIntoView: true, userEvent: "input.paste" });
}

function paste(target: EditMenuTarget, plain: boolean): void {
  target.readClipboard().then(
    (content) => {
      target.view.focus();
      if (!plain && pasteFormatted(target.view, content.text, content.html, target.markdown)) return;
      replaceSelection(target.view, clipboardPlainText(content));
    },
    (error: unknown) => console.warn("[mirelpad] paste failed", error),
  );
}

function browserCommand(view: EditorView, command: "cut" | "copy"): void {
  view.focus();
  document.execCommand(command);
}

/** The text of a Markdown link's label, for "Remove link". */
function linkNodeAt(view: EditorView, pos: number): { from: number; to: number; label: string } | null {
  for (let node: ReturnType<ReturnType<typeof syntaxTree>["resolveInner"]> | null = syntaxTree(view.state).resolveInner(
    pos, 1,
  ); node; node = node.parent) {
    if (node.name !== "Link") continue;
    const marks = node.getChildren("LinkMark");
    const open = marks[0];
    const close = marks[1];
    if (!open || !close) return null;
    return { from: node.from, to: node.to, label: view.state.doc.sliceString(open.to, close.from) };
  }
  return null;
}

function linkItems(target: EditMenuTarget, pos: number): MenuItem[] {
  const { view } = target;
  const at = linkAt(view, pos) ? pos : view.state.selection.main.head;
  const link = linkAt(view, at);
  if (!link) return [];
  const node = linkNodeAt(view, at);
  const readOnly = view.state.readOnly;
  return [
    { label: text("ui.editmenu.open_link"), action: () => followLink(view, link.kind, link.target) },
    { label: text("ui.editmenu.copy_link_address"), action: () => void copyToClipboard(link.target).catch(() => {}) },
    {
      label: text("ui.editmenu.edit_link"),
      disabled: readOnly || !node || !editorActions.editLink,
      action: () => {
        if (!node) return;
        view.dispatch({ selection: { anchor: Math.min(node.from + 1, node.to) } });
        editorActions.editLink?.(view);
      },
    },
    {
      label: text("ui.editmenu.remove_link"),
      disabled: readOnly || !node,
      action: () =>
        node && view.dispatch({ changes: { from: node.from, to: node.to, insert: node.label }, userEvent: "input" }),
    },
    "separator",
  ];
}

const FORMAT_ACTIONS: [string, string][] = [
  ["bold", "ui.editmenu.bold"], ["italic", "ui.editmenu.italic"], ["strikethrough", "ui.editmenu.strikethrough"],
  ["highlight", "ui.editmenu.highlight"], ["inlineCode", "ui.editmenu.inline_code"], ["link", "ui.editmenu.link"],
];
const BLOCK_ACTIONS: [string, string][] = [
  ["bulletList", "ui.editmenu.bullet_list"], ["numberedList", "ui.editmenu.numbered_list"],
  ["taskList", "ui.editmenu.task_list"], ["quote", "ui.editmenu.quote"],
];

function formatItem(target: EditMenuTarget, action: string, label: string): MenuItem {
  const { view } = target;
  const format = editorActions.format;
  return {
    label,
    hint: target.hint(action),
    disabled: view.state.readOnly || !format,
    action: () => format?.(view, action),
  };
}

function formatSubmenu(target: EditMenuTarget): MenuItem {
  const item = ([action, key]: [string, string]): MenuItem => formatItem(target, action, text(key));
  const headings = [1, 2, 3, 4, 5, 6].map((n) => formatItem(target, `heading${n}`, text(`ui.editmenu.heading_${n}`)));
  return {
    label: text("ui.editmenu.format"),
    submenu: [
      ...FORMAT_ACTIONS.map(item), "separator", ...headings,
      formatItem(target, "normalText", text("ui.editmenu.normal_text")),
      "separator", ...BLOCK_ACTIONS.map(item),
    ],
  };
}

function insertSubmenu(target: EditMenuTarget): MenuItem {
  const { view } = target;
  const readOnly = view.state.readOnly;
  const block = (kind: BlockKind) => () => {
    view.dispatch(insertBlock(view.state, kind));
    view.focus();
  };
  return {
    label: text("ui.editmenu.insert"),
    submenu: [
      { label: text("ui.editmenu.table"), disabled: readOnly, action: block("table") },
      formatItem(target, "link", text("ui.editmenu.link")),
      { label: text("ui.editmenu.horizontal_rule"), disabled: readOnly, action: block("rule") },
      { label: text("ui.editmenu.code_block"), disabled: readOnly, action: block("code") },
    ],
  };
}

export function editMenuItems(target: EditMenuTarget, x: number, y: number): MenuItem[] {
  const { view, markdown } = target;
  const { state } = view;
  const readOnly = state.readOnly;
  const selection = state.selection.main;
  const empty = selection.empty;
  const pointer = view.posAtCoords({ x, y }) ?? selection.head;
  const items: MenuItem[] = [
    { label: text("ui.editmenu.undo"), hint: "Ctrl+Z", disabled: readOnly || undoDepth(state) === 0,
      action: () => undo(view) },
    { label: text("ui.editmenu.redo"), hint: "Ctrl+Y", disabled: readOnly || redoDepth(state) === 0,
      action: () => redo(view) },
    "separator",
    { label: text("ui.editmenu.cut"), hint: "Ctrl+X", disabled: empty || readOnly,
      action: () => browserCommand(view, "cut") },
    { label: text("ui.editmenu.copy"), hint: "Ctrl+C", disabled: empty, action: () => browserCommand(view, "copy") },
    { label: text("ui.editmenu.paste"), hint: "Ctrl+V", disabled: readOnly, action: () => paste(target, false) },
    { label: text("ui.editmenu.paste_plain_text"), hint: target.hint("pastePlainText"), disabled: readOnly,
      action: () => paste(target, true) },
  ];
  if (markdown) {
    items.push({
      label: text("ui.editmenu.copy_rich_text"),
      disabled: empty,
      action: () => {
        const selected = state.sliceDoc(selection.from, selection.to);
        void copyToClipboard(selected, markdownToHtml(selected, false, definitionsIn(state))).catch(() => {});
      },
    });
  }
  items.push("separator");
  if (markdown) items.push(...linkItems(target, pointer));
  items.push(
    {
      label: text("ui.editmenu.find_selection"),
      hint: target.hint("find"),
      disabled: empty || state.doc.lineAt(selection.from).number !== state.doc.lineAt(selection.to).number,
      action: () => findSelection(view),
    },
    "separator",
  );
  if (markdown) items.push(formatSubmenu(target), insertSubmenu(target), "separator");
  items.push({ label: text("ui.editmenu.select_all"), hint: "Ctrl+A", action: () => selectAll(view) });
  if (target.agent) {
    const agent = target.agent;
    items.push(
      "separator",
      ...agentChangeItems(
        { canUndo: agent.canUndo, canRedo: agent.canRedo,
          hints: { undo: target.hint("undoAgentChange"), redo: target.hint("redoAgentChange"),
            history: target.hint("agentHistory") } },
        { undoAgentChange: () => agent.run("undoAgentChange"), redoAgentChange: () => agent.run("redoAgentChange"),
          agentHistory: () => agent.run("agentHistory") },
      ),
    );
  }
  return items;
}

/** Opens the edit menu at the pointer; the view gets the focus back when the menu closes by choice. */
export function openEditMenu(target: EditMenuTarget, x: number, y: number): PopupMenu {
  return new PopupMenu(editMenuItems(target, x, y), x, y, {
    label: text("ui.menu.edit"),
    scroller: target.view.scrollDOM,
    returnFocus: target.view.contentDOM,
  });
}

/** The point under the caret where a menu asked for by keyboard opens, or null while the caret is out of sight. */
export function caretMenuPoint(view: EditorView): { x: number; y: number } | null {
  const head = view.state.selection.main.head;
  const caret = view.coordsAtPos(head, 1) ?? view.coordsAtPos(head, -1);
  if (!caret) return null;
  const shown = view.scrollDOM.getBoundingClientRect();
  if (caret.bottom <= shown.top || caret.top >= shown.bottom) return null;
  const x = Math.min(Math.max(caret.left, shown.left), shown.right);
  return { x, y: Math.min(caret.bottom, shown.bottom) };
}

/**
 * Opens the edit menu at the caret, as the menu key and Shift+F10 ask; a caret scrolled out of sight is
 * brought into view first (the menu then opens once the view has moved).
 */
export function openEditMenuAtCaret(target: EditMenuTarget): void {
  const open = (point: { x: number; y: number }): void => void openEditMenu(target, point.x, point.y);
  const point = caretMenuPoint(target.view);
  if (point) return open(point);
  const view = target.view;
  view.dispatch({ effects: EditorView.scrollIntoView(view.state.selection.main.head, { y: "nearest" }) });
  // The view scrolls in its next measures (lines drawn for the first time may move it again); the menu opens
  // once the scroll position holds still, since scrolling on would close it.
  let frames = 0;
  let last = Number.NaN;
  const settle = (): void => {
    const top = view.scrollDOM.scrollTop;
    const point = caretMenuPoint(view);
    if ((top !== last || !point) && ++frames < SETTLE_FRAMES) {
      last = top;
      requestAnimationFrame(settle);
      return;
    }
    const shown = view.scrollDOM.getBoundingClientRect();
    open(point ?? { x: shown.left, y: shown.top });
  };
  requestAnimationFrame(settle);
}

/** How many frames a menu waits at most for the view to stop scrolling to the caret. */
const SETTLE_FRAMES = 30;
