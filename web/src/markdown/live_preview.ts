/**
 * The live preview of Markdown: markup is hidden or replaced by widgets wherever the selection does not
 * touch it, so the user edits plain Markdown but reads it rendered. Inline decorations (`LivePreview`) are
 * built for the visible ranges only; block widgets (`BlockPreview`) for the whole parsed text, rebuilt only
 * around what a change or the selection touched, and far from the cursor after the frame (`farBlocks`).
 */
import { Prec, type EditorState, type Extension } from "@codemirror/state";
import type { DecorationSet } from "@codemirror/view";
import type { Tree } from "@lezer/common";
import "./live_preview.css";
import { blockDecorations } from "./block_builder";
import { BlockPreview, settleBlocks } from "./block_preview";
import { farBlocks } from "./far_blocks";
import { InlineBuilder } from "./inline_builder";
import { LivePreview, walkBlocks } from "./inline_preview";
import { linkHandler } from "./link_follow";
import { linkDefinitions } from "./link_references";
import { decorationSet } from "./preview_marks";
import { previewPaging } from "./preview_paging";
import { foldToggles, previewContextOf, previewFocus, revealHold } from "./preview_state";
import { focusTracker, holdOnPointer, releaseHold } from "./reveal_events";
import { sectionPreview } from "./section_preview";
import { selectionLayer } from "./selection_layer";
import { typesetAheadPlugin } from "./typeset_ahead";
import { noteWidgetHeights } from "./widget_heights";

export { BlockPreview } from "./block_preview";
export { hiddenLine } from "./inline_builder";
export { LivePreview } from "./inline_preview";
export { previewFocus, previewFocusEffect, rebuildPreview, tableWidget, holdRevealEffect, foldToggles,
  revealHold } from "./preview_state";
export type { TableWidgetFactory } from "./preview_state";
export { CLICK_RUN_MS, releaseHold } from "./reveal_events";

/** The preview's block and inline decorations that the blocks of `tree` in [from, to] give, as two sets. */
export function previewDecorations(state: EditorState, tree: Tree, from: number,
  to: number): [DecorationSet, DecorationSet] {
  const builder = new InlineBuilder(state, previewContextOf(state));
  walkBlocks(builder, tree, from, to);
  return [decorationSet(blockDecorations(state, tree, from, to)), decorationSet(builder.out)];
}

/** The whole preview: decorations, widgets, the focus flag and the fold toggles. */
export function livePreview(isShown: () => boolean = () => true): Extension {
  return [previewFocus, foldToggles, revealHold, linkDefinitions, holdOnPointer, releaseHold, focusTracker(isShown),
    BlockPreview,
    settleBlocks, farBlocks((state) => state.field(BlockPreview).pending), LivePreview,
    sectionPreview(previewDecorations), typesetAheadPlugin, Prec.high(previewPaging), linkHandler, selectionLayer(),
    noteWidgetHeights];
}
