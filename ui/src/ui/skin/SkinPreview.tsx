import { useContext, useEffect, useRef } from "react";

import type { SkinModel } from "../../bridge/generated";
import { PREVIEW_HEIGHT, PREVIEW_WIDTH, skinParts } from "../../core/skin";
import { texts } from "../../core/texts";
import { SkinImagingContext } from "../skinImaging";

/** The skin's flat front view, redrawn whenever the image or the arm model changes. */
export function SkinPreview({ source, model }: { source: string | null; model: SkinModel }) {
  const imaging = useContext(SkinImagingContext);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const element = canvas.current;
    const drawing = element ? imaging.preview(element) : null;
    if (!drawing) return;
    drawing.clearRect(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    if (source === null) return;
    // An image that arrives after the source or model changed again belongs to an older view.
    let wanted = true;
    imaging
      .load(source)
      .then((image) => {
        if (!wanted) return;
        drawing.imageSmoothingEnabled = false;
        drawing.clearRect(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
        for (const { source: from, target: to } of skinParts(model)) drawing.drawImage(image, ...from, ...to);
      })
      // An image that does not load leaves the canvas empty; the page has nothing better to show.
      .catch(() => undefined);
    return () => {
      wanted = false;
    };
  }, [imaging, source, model]);

  return (
    <canvas
      ref={canvas}
      width={PREVIEW_WIDTH}
      height={PREVIEW_HEIGHT}
      role="img"
      aria-label={texts.skin.preview}
    />
  );
}

/** The preview group: the drawn skin over the line that says what it shows. */
export function SkinPreviewPanel({
  source,
  model,
  caption,
}: {
  source: string | null;
  model: SkinModel;
  caption: string;
}) {
  return (
    <div className="skin-preview">
      <SkinPreview source={source} model={model} />
      <p>{caption}</p>
    </div>
  );
}
