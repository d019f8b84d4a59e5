// The web view's image facilities as the skin page uses them, behind one small interface: a
// decoder, a drawing surface with a PNG encoder, and the preview's image loading and canvas. The
// page gets the browser's by default; tests put their own in the context.
import { createContext } from "react";

import {
  bytesToBase64,
  declaredImageSize,
  MAX_SKIN_FILE_BYTES,
  MAX_SKIN_PNG_BYTES,
  SKIN_FILE_TYPE,
  SKIN_SIDE,
  SkinFileError,
} from "../core/skin";
import { texts } from "../core/texts";

/** The part of a 2-D context that redraws a decoded file. */
export interface SkinDrawing {
  clearRect(x: number, y: number, width: number, height: number): void;
  drawImage(image: ImageBitmap, dx: number, dy: number): void;
}

/** A square canvas with an alpha channel, and its PNG encoding. */
export interface SkinSurface {
  /** Null when the web view offers no 2-D drawing here. */
  context(): SkinDrawing | null;
  /** Null when the encoder yields nothing. */
  png(): Promise<Blob | null>;
}

/** The part of the preview canvas's 2-D context that draws the skin's parts. */
export interface PreviewDrawing {
  imageSmoothingEnabled: boolean;
  clearRect(x: number, y: number, width: number, height: number): void;
  drawImage(
    image: CanvasImageSource,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
  ): void;
}

export interface SkinImaging {
  decode(file: Blob): Promise<ImageBitmap>;
  surface(side: number): SkinSurface;
  /** Loads an image address (the API host's or a data: address) for drawing. */
  load(source: string): Promise<CanvasImageSource>;
  preview(canvas: HTMLCanvasElement): PreviewDrawing | null;
}

export const browserImaging: SkinImaging = {
  // The file's own pixels: neither premultiplied nor converted to the screen's colours.
  decode: (file) => createImageBitmap(file, { premultiplyAlpha: "none", colorSpaceConversion: "none" }),
  surface(side) {
    // A detached canvas: every web view has one, and nothing of it reaches the document.
    const canvas = document.createElement("canvas");
    canvas.width = side;
    canvas.height = side;
    return {
      context: () => canvas.getContext("2d", { alpha: true }),
      png: () => new Promise((resolve) => canvas.toBlob(resolve, "image/png")),
    };
  },
  load: (source) =>
    new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error("the skin image did not load"));
      image.src = source;
    }),
  preview: (canvas) => canvas.getContext("2d"),
};

export const SkinImagingContext = createContext<SkinImaging>(browserImaging);

/**
 * Checks a chosen file and redraws it as a fresh 64×64 PNG, answering that PNG as base64 text;
 * nothing else the file held reaches the upload. Rejects with the text the player sees, or with
 * the web view's own failure (a file that does not decode).
 */
export async function prepareSkinFile(file: Blob, imaging: SkinImaging): Promise<string> {
  if (file.type !== SKIN_FILE_TYPE || file.size > MAX_SKIN_FILE_BYTES) throw new SkinFileError(texts.skin.wrongFile);
  // The size the file declares decides before any decoder sees it: a tiny file may claim a huge image.
  const size = declaredImageSize(new Uint8Array(await file.arrayBuffer()));
  if (size === null) throw new SkinFileError(texts.skin.wrongFile);
  if (size.width !== SKIN_SIDE || size.height !== SKIN_SIDE) throw new SkinFileError(texts.skin.wrongSize);

  const bitmap = await imaging.decode(file);
  try {
    // The decoder has the last word on what the image is.
    if (bitmap.width !== SKIN_SIDE || bitmap.height !== SKIN_SIDE) throw new SkinFileError(texts.skin.wrongSize);
    const surface = imaging.surface(SKIN_SIDE);
    const drawing = surface.context();
    if (drawing === null) throw new SkinFileError(texts.skin.noCanvas);
    drawing.clearRect(0, 0, SKIN_SIDE, SKIN_SIDE);
    drawing.drawImage(bitmap, 0, 0);
    const png = await surface.png();
    if (png === null) throw new SkinFileError(texts.skin.noEncoding);
    if (png.size > MAX_SKIN_PNG_BYTES) throw new SkinFileError(texts.skin.tooLarge);
    return bytesToBase64(new Uint8Array(await png.arrayBuffer()));
  } finally {
    bitmap.close();
  }
}
