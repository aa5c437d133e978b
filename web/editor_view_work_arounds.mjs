// Work-arounds in the editor library's view (@codemirror/view), applied by the page's build (build.mjs). Each
// replaces exactly one place of the library's code; a build whose library no longer has that place stops, for
// the work-around to be looked at again.

/**
 * The editor library's source with its work-arounds:
 * - The web engine's optimizing compiler loses the length of a widget's tile built from a decoration when
 *   the tile's maker is called without its last argument (the DOM to reuse): the tile gets no length, and the
 *   editor's walk over its tiles then never ends (the page hung for good after a jump into a long note of
 *   widgets). Every call passes that argument.
 * - A wrapped line longer than the editor's margin is drawn only around what is in view, the rest standing in
 *   as gaps; which part is in view comes from the line's height. A line not yet drawn has a height guessed
 *   from the stretch of the document around it, and among many short lines a line of a million characters
 *   is guessed one row high: it was drawn whole, and the engine took seconds to minutes to lay it out (for
 *   good in a narrow pane). Where the part in view is found, the line counts at least a quarter of the height
 *   its own length gives (a quarter, so that a line of narrow or zero-width characters, which is really lower,
 *   is still drawn where it shows); the gaps keep the height the editor knows.
 */
export function editorViewWorkArounds(source, file) {
  const edits = [
    ["WidgetTile.of(widget, this.view, to - from, flags)",
      "WidgetTile.of(widget, this.view, to - from, flags, undefined)"],
    [
      "let marginHeight = (margin / this.heightOracle.lineLength) * this.heightOracle.lineHeight;",
      "let marginHeight = (margin / this.heightOracle.lineLength) * this.heightOracle.lineHeight;\n" +
      "                let viewHeight = Math.max(line.height, this.heightOracle.heightForLine(structure.total) / 4);",
    ],
    [
      "let spaceFrac = ((this.visibleBottom - this.visibleTop) / 2 + marginHeight) / line.height;",
      "let spaceFrac = ((this.visibleBottom - this.visibleTop) / 2 + marginHeight) / viewHeight;",
    ],
    [
      "top = (this.visibleTop - line.top - marginHeight) / line.height;\n" +
      "                    bot = (this.visibleBottom - line.top + marginHeight) / line.height;",
      "top = (this.visibleTop - line.top - marginHeight) / viewHeight;\n" +
      "                    bot = (this.visibleBottom - line.top + marginHeight) / viewHeight;",
    ],
  ];
  for (const [from, to] of edits) {
    if (source.split(from).length !== 2) throw new Error(`${file}: the editor's code has changed at: ${from}`);
    source = source.replace(from, to);
  }
  return source;
}
