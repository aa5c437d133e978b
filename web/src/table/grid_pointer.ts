/** The mouse on the grid: cells, hover controls, resizing, moving rows and columns. */
import { type CellPos, type CellRect } from "./table_model";
import { DEFAULT_WIDTH, fitSizes } from "../view/table_sizes";
import { GridSelection } from "./grid_selection";
import { NO_HOVER, type Hover, zoom, el } from "./grid_drawing";
import { MAX_FIT_WIDTH } from "./grid_sizes";

const MIN_WIDTH = 48;
const MIN_HEIGHT = 24;

interface Drag {
  end(cancelled: boolean): void;
}

let runningDrag: Drag | null = null;

/** How far above the table the pointer shows the controls that sit there (the insert buttons reach 21 px). */
const ABOVE_TABLE = 24;
/** The controls that follow the pointer (the drop line follows a drag of its own). */
/** The widths of the row handle (with its border), the insert button and the add-column button (see the CSS). */
const HANDLE_WIDTH = 16;
const INSERT_WIDTH = 14;
const ADD_COL_WIDTH = 14;
const HOVER_CONTROLS = ["rowHandle", "colHandle", "insertRow", "insertCol", "insertLine", "addRow", "addCol", "sizeCol",
  "sizeRow"] as const;

export abstract class GridPointer extends GridSelection {
  // Provided by the layers above.
  protected abstract contextMenu(event: MouseEvent): void;

  protected listen(): void {
    // Both editors measure in the frame after a key in a cell: the document's pass first lays the grid out
    // once, and the cell's pass after it reads a layout that is still clean (the other way round the cell's
    // redrawn caret makes the document's pass lay the grid out a second time).
    this.dom.addEventListener("keydown", () => {
      if (this.active) this.view.requestMeasure();
    }, true);
    this.dom.addEventListener("keydown", (event) => {
      if (event.target !== this.dom) return;
      // A key for the open cell the grid was scrolled away from goes into it, brought back into view.
      if (!this.selection && this.reopenParked(true)) return;
      if (this.selection) this.selectionKey(event);
      else if ((event.ctrlKey || event.metaKey) && /^[yz]$/i.test(event.key)) {
        event.preventDefault();
        this.history(event.key.toLowerCase() === "y" || event.shiftKey ? "redo" : "undo");
      }
    });
    this.dom.addEventListener("paste", (event) => {
      if (this.selection && event.target === this.dom) this.paste(event);
    });
    this.dom.addEventListener("focusout", (event) => {
      const next = event.relatedTarget as Element | null;
      if (next && (this.dom.contains(next) || next.closest(".mp-popup-menu"))) return;
      this.forgetParked();
      if (!document.querySelector(".mp-popup-menu")) this.clearSelection();
    });
    this.dom.addEventListener("mousedown", (event) => this.mouseDown(event));
    // The hover controls lie over the grid beside its scroller: a sideways wheel over one (a row's resize strip
    // spans the rows' width) scrolls the grid as it does over the cells.
    for (const control of Object.values(this.controls)) {
      control.addEventListener("wheel", (event) => {
        if (event.deltaX === 0 || Math.abs(event.deltaY) > Math.abs(event.deltaX)) return;
        event.preventDefault();
        this.scroller.scrollLeft += event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaX * 40 : event.deltaX;
      }, { passive: false });
    }
    this.dom.addEventListener("mousemove", (event) => {
      if (event.buttons === 0 && !runningDrag) this.updateHover(event);
    });
    this.dom.addEventListener("mouseleave", () => {
      this.pointer = null;
      if (!runningDrag) this.setHover(NO_HOVER);
    });
    this.view.contentDOM.addEventListener("mousemove", this.onMoveAbove);
    this.dom.addEventListener("dblclick", (event) => this.doubleClick(event));
    this.dom.addEventListener("contextmenu", (event) => this.contextMenu(event));
    this.scroller.addEventListener("scroll", () => this.setHover(NO_HOVER), { passive: true });
  }

  protected cellFromEvent(event: MouseEvent): CellPos | null {
    // Not the spacers that stand for the rows and columns not made.
    const td = (event.target as Element).closest?.("td[data-col], th[data-col]") as HTMLElement | null;
    if (!td || !this.table.contains(td)) return null;
    return { row: Number(td.dataset.row), col: Number(td.dataset.col) };
  }

  protected mouseDown(event: MouseEvent): void {
    if (event.button !== 0) return;
    const target = event.target as Element;
    const c = this.controls;
    if (target.closest(".cm-table-resize")) return this.startResize(event);
    if (target.closest(".cm-table-row-handle")) return this.startLineDrag(event, "row");
    if (target.closest(".cm-table-col-handle")) return this.startLineDrag(event, "col");
    const { insertRow, insertCol } = this.hover;
    if (c.insertRow.contains(target)) return this.clickControl(event, () => this.insertRowAt(insertRow, 0));
    if (c.insertCol.contains(target)) return this.clickControl(event, () => this.insertColumnAt(insertCol, 0));
    if (c.addRow.contains(target)) return this.clickControl(event, () => this.insertRowAt(this.model.rows.length, 0));
    if (c.addCol.contains(target)) return this.clickControl(event, () => this.insertColumnAt(this.model.columns, 0));
    let cell = this.cellFromEvent(event);
    let inEditor = this.active !== null && this.active.td.contains(target);
    // The open cell's editor grows over the cells below it while typing goes on: a Shift+click there is
    // aimed at the cell the grid has under it.
    if (event.shiftKey && inEditor && !this.withinOpenCell(event)) {
      cell = this.cellAtPoint(event.clientX, event.clientY);
      inEditor = false;
    }
    if (!cell) return;
    if (event.shiftKey && !inEditor) {
      event.preventDefault();
      const anchor = this.selection?.anchor ?? this.activeCell ?? cell;
      this.setSelection(anchor, cell);
      return;
    }
    if (!inEditor) {
      event.preventDefault();
      this.activate(cell.row, cell.col, { x: event.clientX, y: event.clientY }, true);
    }
    this.trackCellDrag(cell);
  }

  /** Whether a press lies inside the open cell's own box (not on its editor grown over the cells below). */
  protected withinOpenCell(event: MouseEvent): boolean {
    const box = this.active?.td.getBoundingClientRect();
    return !!box && event.clientX >= box.left && event.clientX < box.right && event.clientY >= box.top &&
      event.clientY < box.bottom;
  }

  /** The cell of the grid at a point, by the rows' and columns' boxes. */
  protected cellAtPoint(x: number, y: number): CellPos | null {
    const row = this.rowAtY(y);
    if (row < 0) return null;
    for (let col = 0; col < this.model.columns; col++) {
      const box = this.colBox(col);
      if (box && x >= box.left && x < box.right) return { row, col };
    }
    return null;
  }

  protected clickControl(event: MouseEvent, run: () => void): void {
    event.preventDefault();
    this.setHover(NO_HOVER);
    run();
    // The press gave no element the focus (a cell editor open before has gone with the rebuild), so the
    // new line's cell takes it: the keys typed next go there.
    const opened = this.active;
    if (opened) this.activate(opened.row, opened.col, "end", true);
  }

  /** Dragging from one cell to another turns into a rectangle of selected cells. */
  protected trackCellDrag(start: CellPos): void {
    const move = (event: MouseEvent) => {
      const cell = this.cellFromEvent(event);
      if (!cell || (cell.row === start.row && cell.col === start.col && !this.selection)) return;
      this.dom.classList.add("is-dragging");
      this.setSelection(start, cell);
    };
    const up = () => {
      this.dom.classList.remove("is-dragging");
      window.removeEventListener("mousemove", move, true);
      window.removeEventListener("mouseup", up, true);
    };
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", up, true);
  }

  /** Row and column boxes, in client pixels. */
  protected rowBox(r: number): DOMRect | null {
    return this.rowsEls[r]?.getBoundingClientRect() ?? null;
  }

  protected colBox(c: number): DOMRect | null {
    return this.columnBox(c);
  }

  /** The row whose box holds y (binary search: a CSV table may have thousands of rows). */
  protected rowAtY(y: number): number {
    const rows = [0, ...Array.from({ length: this.shown.to - this.shown.from }, (_, i) => this.shown.from + i)];
    let low = 0;
    let high = rows.length - 1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      const box = this.rowBox(rows[mid]!);
      if (!box) return -1;
      if (y < box.top) high = mid - 1;
      else if (y >= box.bottom) low = mid + 1;
      else return rows[mid]!;
    }
    return -1;
  }

  /**
   * The controls above the table (column handles and insert buttons) sit over the line before it, so the
   * table keeps a paragraph's distance to the text above: the pointer there shows them as it does over the
   * table itself, while presses there stay the line's.
   */
  protected readonly onMoveAbove = (event: MouseEvent): void => {
    if (event.buttons !== 0 || runningDrag || this.dom.contains(event.target as Node)) return;
    const table = this.table.getBoundingClientRect();
    const above = event.clientY >= table.top - ABOVE_TABLE && event.clientY < table.top;
    if (above && event.clientX >= table.left - ABOVE_TABLE && event.clientX <= table.right + ABOVE_TABLE) {
      this.hoverAbove = true;
      this.updateHover(event);
    } else if (this.hoverAbove) {
      this.hoverAbove = false;
      this.setHover(NO_HOVER);
    }
  };

  protected updateHover(event: { clientX: number; clientY: number }): void {
    this.pointer = { clientX: event.clientX, clientY: event.clientY };
    const x = event.clientX;
    const y = event.clientY;
    const table = this.table.getBoundingClientRect();
    const visible = this.scroller.getBoundingClientRect();
    const hover: Hover = { ...NO_HOVER };
    const insideX = x >= table.left && x <= table.right && x >= visible.left && x <= visible.right;
    const insideY = y >= table.top && y <= table.bottom;
    // Before the rows' start (where the row handles sit: left, or right when the columns run from the right)
    // the row still counts, and above the table the column.
    if (insideY && (this.rtl ? x >= table.left : x <= table.right)) hover.row = this.rowAtY(y);
    if (insideX && y <= table.bottom) {
      for (let c = 0; c < this.model.columns; c++) {
        const box = this.colBox(c)!;
        if (x >= box.left && x < box.right) hover.col = c;
      }
    }
    // Beside the table where its row handles sit (a table narrower than its scroller stands at the right
    // when its columns run from the right, its handles right of it).
    if (this.rtl ? x > Math.min(visible.right, table.right) : x < Math.max(visible.left, table.left)) {
      const near = this.rowAtY(y);
      for (const r of [near - 1, near, near + 1]) {
        const box = this.rowBox(r);
        if (box && r >= 0 && Math.abs(y - box.bottom) <= 7) hover.insertRow = r + 1;
      }
    }
    if (y < table.top && x >= visible.left && x <= visible.right) {
      for (let c = 0; c <= this.model.columns; c++) {
        if (Math.abs(x - this.columnStart(c, table)) <= 7) hover.insertCol = c;
      }
    }
    if (insideY && x >= visible.left && x <= visible.right) {
      for (let c = 0; c < this.model.columns; c++) if (Math.abs(x - this.columnEnd(c)) <= 4) hover.sizeCol = c;
    }
    if (hover.sizeCol < 0 && x >= table.left && x <= table.right) {
      const near = this.rowAtY(y);
      for (const r of [near - 1, near, near + 1]) {
        const box = this.rowBox(r);
        if (box && r >= 0 && Math.abs(y - box.bottom) <= 4) hover.sizeRow = r;
      }
    }
    if (hover.insertRow >= 0) hover.row = -1;
    if (hover.insertCol >= 0) hover.col = -1;
    if (hover.row < 0 && hover.col < 0 && this.onWayToAddButton(x, y, table, visible)) {
      hover.row = this.hover.row;
      hover.col = this.hover.col;
    }
    this.setHover(hover);
  }

  /**
   * The add buttons lie outside the table, where no row or column is hovered: on the way from the table to
   * a shown one (across the gap before it) and on it, the row and column stay the ones hovered last, so the
   * button stays and can be clicked.
   */
  protected onWayToAddButton(x: number, y: number, table: DOMRect, visible: DOMRect): boolean {
    const { addRow, addCol } = this.controls;
    if (addRow.classList.contains("is-visible")) {
      const button = addRow.getBoundingClientRect();
      if (x >= button.left && x <= button.right && y >= Math.min(visible.bottom, table.bottom) && y <= button.bottom) {
        return true;
      }
    }
    if (addCol.classList.contains("is-visible")) {
      const button = addCol.getBoundingClientRect();
      const across = this.rtl ? x <= Math.max(visible.left, table.left) && x >= button.left
        : x >= Math.min(visible.right, table.right) && x <= button.right;
      if (y >= button.top && y <= button.bottom && across) return true;
    }
    return false;
  }

  protected override hoverShown(): boolean {
    return Object.values(this.hover).some((index) => index >= 0);
  }

  protected override setHover(hover: Hover): void {
    this.hover = hover;
    // Hiding needs no boxes: a key that hides the controls (see holdRow) would otherwise lay the page out in
    // the middle of its own update, the first key after every click into a cell.
    if (!this.hoverShown()) {
      for (const name of HOVER_CONTROLS) this.controls[name].classList.remove("is-visible");
      return;
    }
    const c = this.controls;
    const gutter = this.gutter.getBoundingClientRect();
    const table = this.table.getBoundingClientRect();
    const visible = this.scroller.getBoundingClientRect();
    const place = (node: HTMLElement, shown: boolean, left = 0, top = 0, width?: number, height?: number) => {
      node.classList.toggle("is-visible", shown);
      if (!shown) return;
      node.style.left = `${left - gutter.left}px`;
      node.style.top = `${top - gutter.top}px`;
      if (width !== undefined) node.style.width = `${width}px`;
      if (height !== undefined) node.style.height = `${height}px`;
    };
    const vLeft = Math.max(visible.left, table.left);
    const vRight = Math.min(visible.right, table.right);
    // The row controls hang before the rows' start, `gap` from it, and the add-column button after the last
    // column: mirrored when the columns run from the right, so what they add lands beside them.
    const beforeRows = (gap: number, width: number) => this.rtl ? vRight + gap : vLeft - gap - width;
    const rowBox = hover.row >= 0 ? this.rowBox(hover.row) : null;
    place(c.rowHandle!, rowBox !== null, beforeRows(2, HANDLE_WIDTH),
      rowBox ? (rowBox.top + rowBox.bottom) / 2 - 9 : 0);
    const colBox = hover.col >= 0 ? this.colBox(hover.col) : null;
    const colMid = colBox ? Math.min(Math.max((colBox.left + colBox.right) / 2, vLeft + 9), vRight - 9) : 0;
    place(c.colHandle!, colBox !== null, colMid - 9, table.top - 10 - 7);
    const insertRowY = hover.insertRow >= 0 ? this.rowBox(hover.insertRow - 1)!.bottom : 0;
    place(c.insertRow!, hover.insertRow >= 0, beforeRows(8, INSERT_WIDTH), insertRowY - 7);
    const insertColX = hover.insertCol >= 0 ? this.columnStart(hover.insertCol, table) : 0;
    place(c.insertCol!, hover.insertCol >= 0, insertColX - 7, table.top - 14 - 7);
    if (hover.insertRow >= 0) place(c.insertLine!, true, vLeft, insertRowY - 1, vRight - vLeft, 2);
    else if (hover.insertCol >= 0) place(c.insertLine!, true, insertColX - 1, table.top, 2, table.height);
    else place(c.insertLine!, false);
    const bottom = Math.min(visible.bottom, table.bottom);
    place(c.addRow!, hover.row >= 0 || hover.col >= 0, vLeft, bottom + 4, vRight - vLeft);
    const addColLeft = this.rtl ? vLeft - 4 - ADD_COL_WIDTH : vRight + 4;
    place(c.addCol!, hover.row >= 0 || hover.col >= 0, addColLeft, table.top, undefined,
      Math.min(table.height, visible.height));
    const sizeColBox = hover.sizeCol >= 0 ? this.colBox(hover.sizeCol) : null;
    place(c.sizeCol!, sizeColBox !== null, sizeColBox ? this.columnEnd(hover.sizeCol) - 4 : 0, table.top, 8,
      table.height);
    const sizeRowBox = hover.sizeRow >= 0 ? this.rowBox(hover.sizeRow) : null;
    // Over the part of the table in view only: a strip as wide as a wide table reached past the grid's scroller,
    // and the note itself then scrolled sideways under the wheel, the grid out of sight.
    place(c.sizeRow!, sizeRowBox !== null, vLeft, sizeRowBox ? sizeRowBox.bottom - 4 : 0, vRight - vLeft, 8);
  }

  /**
   * Follows the pointer until the button is released (done(false)) or Escape is pressed (done(true)). One
   * drag runs at a time: starting one ends any other. The hover controls hide, unless the caller hides them
   * itself once the pointer really moves.
   */
  protected track(move: (event: MouseEvent) => void, done: (cancelled: boolean) => void, hide = true): Drag {
    const up = () => drag.end(false);
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      drag.end(true);
    };
    const drag: Drag = {
      end: (cancelled) => {
        window.removeEventListener("mousemove", move, true);
        window.removeEventListener("mouseup", up, true);
        window.removeEventListener("keydown", key, true);
        if (runningDrag === drag) runningDrag = null;
        done(cancelled);
      },
    };
    runningDrag?.end(true);
    runningDrag = drag;
    if (hide) this.setHover(NO_HOVER);
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", up, true);
    window.addEventListener("keydown", key, true);
    return drag;
  }

  /** The x of the boundary before column c as the columns run (c = the column count: the table's end). */
  protected columnStart(c: number, table: DOMRect): number {
    if (c >= this.model.columns) return this.rtl ? table.left : table.right;
    const box = this.colBox(c)!;
    return this.rtl ? box.right : box.left;
  }

  /** The x of a column's end edge, where its resize strip lies. */
  protected columnEnd(c: number): number {
    const box = this.colBox(c)!;
    return this.rtl ? box.left : box.right;
  }

  protected startResize(event: MouseEvent): void {
    event.preventDefault();
    const isCol = this.hover.sizeCol >= 0;
    const index = isCol ? this.hover.sizeCol : this.hover.sizeRow;
    if (index < 0) return;
    const z = zoom();
    const startX = event.clientX;
    const startY = event.clientY;
    const before = this.sizes && { w: [...this.sizes.w], h: [...this.sizes.h] };
    let started = false;
    let startSize = 0;
    const move = (e: MouseEvent) => {
      const dx = (e.clientX - startX) / z;
      const dy = (e.clientY - startY) / z;
      if (!started) {
        if (Math.hypot(dx * z, dy * z) < 2) return;
        started = true;
        this.setHover(NO_HOVER);
        document.body.classList.add("mp-table-resizing", isCol ? "is-col" : "is-row");
        const fitted = fitSizes(this.sizes ?? { w: [], h: [] }, this.model.columns, this.model.rows.length);
        if (isCol && !fitted.w.some((w) => w !== null)) {
          fitted.w = this.measuredWidths().map((w) => Math.max(MIN_WIDTH, Math.ceil(w) + 1));
        }
        this.sizes = fitted;
        startSize = isCol ? fitted.w[index] ?? DEFAULT_WIDTH : this.rowBox(index)!.height / z;
      }
      // A column grows toward its end: rightward, or leftward where the columns run from the right.
      if (isCol) this.sizes!.w[index] = Math.max(MIN_WIDTH, Math.round(startSize + (this.rtl ? -dx : dx)));
      else this.sizes!.h[index] = Math.max(MIN_HEIGHT, Math.round(startSize + dy));
      this.applySizes();
    };
    // A press that does not move leaves the strip shown, so its second press makes a double-click there.
    this.track(move, (cancelled) => {
      document.body.classList.remove("mp-table-resizing", "is-col", "is-row");
      if (!started) return;
      if (cancelled) {
        this.sizes = before;
        this.applySizes();
      } else this.saveSizes();
    }, false);
  }

  protected doubleClick(event: MouseEvent): void {
    if (!(event.target as Element).closest(".cm-table-resize")) return;
    event.preventDefault();
    const { sizeCol, sizeRow } = this.hover;
    const sizes = fitSizes(this.sizes ?? { w: [], h: [] }, this.model.columns, this.model.rows.length);
    if (sizeCol >= 0) {
      if (!sizes.w.some((w) => w !== null))
        sizes.w = this.measuredWidths().map((w) => Math.max(MIN_WIDTH, Math.ceil(w) + 1));
      sizes.w[sizeCol] = this.naturalWidth(sizeCol);
    } else if (sizeRow >= 0) sizes.h[sizeRow] = null;
    else return;
    this.sizes = sizes;
    this.applySizes();
    this.saveSizes();
  }

  /** The width a column needs to show its widest cell on one line, in unzoomed pixels. */
  protected naturalWidth(col: number): number {
    const z = zoom();
    const probe = el("div", "cm-table-cell cm-table-measure");
    probe.style.cssText = `position:absolute;visibility:hidden;white-space:${
      this.dialect.kind === "csv" ? "pre" : "nowrap"
    };width:auto`;
    this.dom.append(probe);
    let widest = 0;
    for (let r = 0; r < this.model.rows.length; r++) {
      probe.textContent = this.dialect.unescape(this.model.rows[r]!.cells[col]?.raw ?? "");
      widest = Math.max(widest, probe.getBoundingClientRect().width);
    }
    probe.remove();
    const td = this.cellElement(0, col);
    const style = td ? getComputedStyle(td) : null;
    const extra = style
      ? (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0) +
        (parseFloat(style.borderRightWidth) || 0)
      : 0;
    return Math.min(MAX_FIT_WIDTH, Math.max(MIN_WIDTH, Math.ceil((widest + extra + 2) / z)));
  }

  protected startLineDrag(event: MouseEvent, axis: "row" | "col"): void {
    event.preventDefault();
    const pressed = axis === "row" ? this.hover.row : this.hover.col;
    if (pressed < 0) return;
    const startX = event.clientX;
    const startY = event.clientY;
    const shiftKey = event.shiftKey;
    let range: [number, number] | null = null;
    let ghost: HTMLElement | null = null;
    let target = -1;
    const rect = this.selectedRect();
    const lastRow = this.model.rows.length - 1;
    const lastCol = this.model.columns - 1;
    const move = (e: MouseEvent) => {
      if (!range) {
        if (Math.hypot(e.clientX - startX, e.clientY - startY) < 4) return;
        range = this.movingRange(axis, pressed, rect, lastRow, lastCol);
        if (!range) return drag.end(true);
        ghost = this.makeGhost(axis, range);
        this.dom.classList.add("is-moving-lines");
      }
      const [from, to] = range;
      target = this.dropTarget(axis, e.clientX, e.clientY);
      const box = this.table.getBoundingClientRect();
      const gutter = this.gutter.getBoundingClientRect();
      if (axis === "row") ghost!.style.top = `${e.clientY - gutter.top - 10}px`;
      else ghost!.style.left = `${e.clientX - gutter.left - 10}px`;
      const line = this.controls.dropLine!;
      const hidden = target >= from && target <= to + 1;
      line.classList.toggle("is-visible", !hidden);
      if (!hidden) {
        if (axis === "row") {
          const y = target <= lastRow ? this.rowBox(target)!.top : box.bottom;
          Object.assign(line.style, { left: `${box.left - gutter.left}px`, top: `${y - gutter.top - 1}px`,
            width: `${box.width}px`, height: "2px" });
        } else {
          const x = this.columnStart(target, box);
          Object.assign(line.style, { left: `${x - gutter.left - 1}px`, top: `${box.top - gutter.top}px`, width: "2px",
            height: `${box.height}px` });
        }
      }
    };
    const finish = (cancelled: boolean) => {
      ghost?.remove();
      this.controls.dropLine!.classList.remove("is-visible");
      this.dom.classList.remove("is-moving-lines");
      for (const cell of Array.from(this.table.querySelectorAll(".is-moving"))) cell.classList.remove("is-moving");
      if (cancelled) return;
      if (!range) {
        this.selectLine(axis, pressed, shiftKey);
        return;
      }
      const [from, to] = range;
      if (axis === "row") this.moveRows(from, to, target);
      else this.moveColumns(from, to, target);
    };
    const drag = this.track(move, finish);
  }

  protected movingRange(axis: "row" | "col", pressed: number, rect: CellRect | null, lastRow: number, lastCol: number):
    | [number, number]
    | null {
    let range: [number, number] = [pressed, pressed];
    if (rect && axis === "row" && rect.left === 0 && rect.right >= lastCol && pressed >= rect.top &&
      pressed <= rect.bottom) range = [rect.top, rect.bottom];
    if (rect && axis === "col" && rect.top === 0 && rect.bottom >= lastRow && pressed >= rect.left &&
      pressed <= rect.right) range = [rect.left, rect.right];
    if (axis === "row") {
      range[0] = Math.max(1, range[0]);
      if (range[0] > range[1]) return null;
    } else if (range[0] === 0 && range[1] >= lastCol) return null;
    return range;
  }

  protected makeGhost(axis: "row" | "col", [from, to]: [number, number]): HTMLElement {
    const ghost = el("div", "cm-table-ghost");
    const table = el("table", "cm-table");
    const gutter = this.gutter.getBoundingClientRect();
    const rows = (axis === "row" ? this.rowsEls.slice(from, to + 1) : this.rowsEls).filter(Boolean);
    for (const tr of rows) {
      const copy = el("tr");
      const cells = Array.from(tr.children).filter((cell) => (cell as HTMLElement).dataset.col !== undefined);
      cells.forEach((cell) => {
        const c = Number((cell as HTMLElement).dataset.col);
        if (axis === "col" && (c < from || c > to)) return;
        cell.classList.add("is-moving");
        const clone = cell.cloneNode(true) as HTMLElement;
        const box = cell.getBoundingClientRect();
        clone.style.width = `${box.width}px`;
        clone.style.height = `${box.height}px`;
        copy.append(clone);
      });
      table.append(copy);
    }
    ghost.append(table);
    const first = axis === "row" ? this.rowBox(from)! : this.colBox(from)!;
    ghost.style.left = `${first.left - gutter.left}px`;
    ghost.style.top = `${(axis === "row" ? first.top : this.table.getBoundingClientRect().top) - gutter.top}px`;
    this.gutter.append(ghost);
    return ghost;
  }

  protected dropTarget(axis: "row" | "col", x: number, y: number): number {
    if (axis === "row") {
      for (let r = 1; r < this.model.rows.length; r++) {
        const box = this.rowBox(r);
        if (box && (box.top + box.bottom) / 2 > y) return r;
      }
      return this.model.rows.length;
    }
    // The first column whose middle lies past the pointer as the columns run.
    for (let c = 0; c < this.model.columns; c++) {
      const box = this.colBox(c)!;
      const middle = (box.left + box.right) / 2;
      if (this.rtl ? middle < x : middle > x) return c;
    }
    return this.model.columns;
  }

  protected selectLine(axis: "row" | "col", index: number, extend: boolean): void {
    const lastRow = this.model.rows.length - 1;
    const lastCol = this.model.columns - 1;
    const anchorLine = extend && this.selection
      ? (axis === "row" ? this.selection.anchor.row : this.selection.anchor.col) : index;
    if (axis === "row") this.setSelection({ row: anchorLine, col: 0 }, { row: index, col: lastCol });
    else this.setSelection({ row: 0, col: anchorLine }, { row: lastRow, col: index });
  }

  protected observedResize(): void {
    // A row that grew or shrank (a cell closed, a text from elsewhere) moves the controls' places under a
    // pointer that has not moved.
    if (this.pointer && !runningDrag && this.hoverShown()) this.updateHover(this.pointer);
    const width = this.dom.getBoundingClientRect().width;
    if (Math.abs(width - this.measuredFor) < 1) return;
    // A grid made narrower may need its scrolling sideways again.
    this.scroller.classList.remove("lets-cell-grow");
    this.measure();
  }
}
