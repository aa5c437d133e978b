/**
 * The shadow of a card that floats over the documents (the first-start card, the privacy card), drawn from a
 * picture of it. The engine here composes no layers on the GPU, so a blurred box shadow is blurred again on
 * every paint of what lies under it: some 3 ms of each frame of a grid or a note scrolling beneath the card.
 * The picture is the style sheet's shadow, made once for the card's size: a canvas blurs as a box shadow
 * does (a Gaussian of half the blur radius), and the card's own shape is cut out of it, as a box shadow is
 * never drawn under its box. Until the picture is there, and where none can be made, the box shadow stays.
 */

/** The style sheet's card shadow: `0 12px 40px #00000038`. */
const OFFSET_Y = 12;
const BLUR = 40;
const COLOR = "#00000038";
/** How far the picture reaches past the card: the blur's reach and the offset, with room to spare. */
const PAD = BLUR + OFFSET_Y + 16;
/** A card being resized keeps its box shadow until its size has held this long. */
const SETTLE_MS = 120;
/**
 * Until the page has been loaded this long no picture is made: a card shown as the window starts would
 * make it (10-17 ms) while the documents' script and the first document's text are on their way to the screen.
 */
const PAGE_START_MS = 2000;

type Size = { width: number; height: number };

/** What a picture is made for: the card's size at the screen's pixel ratio. */
const pictureKey = (box: Size): string => `${box.width}x${box.height}@${devicePixelRatio}`;

/** Draws the shadow of a rounded box of that size into a canvas PAD wider on each side; null without a canvas. */
function drawShadow(size: Size, radius: number, scale: number): HTMLCanvasElement | null {
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil((size.width + 2 * PAD) * scale);
  canvas.height = Math.ceil((size.height + 2 * PAD) * scale);
  const context = canvas.getContext?.("2d");
  if (!context || typeof context.roundRect !== "function") return null;
  context.scale(scale, scale);
  // The box goes far to the left, off the canvas, and only its shadow is thrown back onto it. The shadow's
  // blur and offset are in canvas pixels: the scale does not reach them.
  const away = size.width + 2 * PAD + BLUR * 4;
  context.shadowColor = COLOR;
  context.shadowBlur = BLUR * scale;
  context.shadowOffsetX = away * scale;
  context.shadowOffsetY = OFFSET_Y * scale;
  context.fillStyle = "#000";
  context.beginPath();
  context.roundRect(PAD - away, PAD, size.width, size.height, radius);
  context.fill();
  context.shadowColor = "transparent";
  context.globalCompositeOperation = "destination-out";
  context.beginPath();
  context.roundRect(PAD, PAD, size.width, size.height, radius);
  context.fill();
  return canvas;
}

/** Gives the card its shadow from a picture, made again whenever the card's size changes. */
export function paintCardShadow(card: HTMLElement): void {
  if (typeof ResizeObserver !== "function") return;
  let drawn = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  const draw = (): void => {
    timer = null;
    const box = card.getBoundingClientRect();
    const key = pictureKey(box);
    if (box.width === 0 || box.height === 0 || key === drawn) return;
    const style = getComputedStyle(card);
    const canvas = drawShadow(box, parseFloat(style.borderTopLeftRadius) || 0, devicePixelRatio || 1);
    if (!canvas) return;
    drawn = key;
    // The picture's box is placed against the card's padding box, inside its border.
    card.style.setProperty("--mp-card-shadow", `url(${canvas.toDataURL()})`);
    card.style.setProperty("--mp-card-shadow-left", `${-PAD - (parseFloat(style.borderLeftWidth) || 0)}px`);
    card.style.setProperty("--mp-card-shadow-top", `${-PAD - (parseFloat(style.borderTopWidth) || 0)}px`);
    card.style.setProperty("--mp-card-shadow-width", `${box.width + 2 * PAD}px`);
    card.style.setProperty("--mp-card-shadow-height", `${box.height + 2 * PAD}px`);
    card.classList.add("has-shadow-picture");
  };
  new ResizeObserver(() => {
    // A card shown again at the size it had keeps its picture.
    if (pictureKey(card.getBoundingClientRect()) === drawn) return void card.classList.add("has-shadow-picture");
    card.classList.remove("has-shadow-picture");
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(draw, Math.max(SETTLE_MS, PAGE_START_MS - performance.now()));
  }).observe(card);
}
