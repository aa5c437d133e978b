/**
 * Where a small popup goes beside the selection: the link popup prefers below it, the format bar above. The
 * preferred side wins when it fits or the other side does not; the popup never leaves the window.
 */

export interface Box {
  left: number;
  top: number;
  bottom: number;
}

export interface PopupPlace {
  left: number;
  top: number;
  side: "above" | "below";
}

export interface PlaceRequest {
  start: Box;
  end: Box;
  width: number;
  height: number;
  gap: number;
  prefer: "above" | "below";
  windowWidth: number;
  windowHeight: number;
  scrollerTop: number;
}

const EDGE = 4;

export function placePopup(request: PlaceRequest): PopupPlace {
  const { start, end, width, height, gap, windowWidth, windowHeight } = request;
  const belowTop = Math.max(start.bottom, end.bottom) + gap;
  const aboveTop = Math.min(start.top, end.top) - gap - height;
  const fits = {
    below: belowTop + height <= windowHeight - EDGE,
    above: aboveTop >= Math.max(EDGE, request.scrollerTop),
  };
  const other = request.prefer === "above" ? "below" : "above";
  const side = fits[request.prefer] || !fits[other] ? request.prefer : other;
  const top = side === "below" ? belowTop : aboveTop;
  return {
    left: Math.max(EDGE, Math.min(start.left, windowWidth - width - EDGE)),
    top: Math.max(EDGE, Math.min(top, windowHeight - height - EDGE)),
    side,
  };
}

/** Puts a fixed-position popup element at its place beside the view's selection. */
export function placeAtSelection(
  element: HTMLElement,
  start: Box,
  end: Box,
  options: { gap: number; prefer: "above" | "below"; scrollerTop: number },
): void {
  const place = placePopup({
    start,
    end,
    width: element.offsetWidth,
    height: element.offsetHeight,
    windowWidth: window.innerWidth,
    windowHeight: window.innerHeight,
    ...options,
  });
  element.style.left = `${Math.round(place.left)}px`;
  element.style.top = `${Math.round(place.top)}px`;
  element.dataset.side = place.side;
}
