import { useId, useRef, type ChangeEvent } from "react";

import { texts } from "../../core/texts";
import { UploadIcon } from "../icons";

/** The file row: a hidden file input behind a button that opens it. */
export function SkinFileRow({
  disabled,
  onChange,
}: {
  disabled: boolean;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
}) {
  const fileInput = useRef<HTMLInputElement>(null);
  const fileId = useId();
  const fileLabelId = useId();
  return (
    <div className="skin-file">
      <label className="eyebrow" htmlFor={fileId} id={fileLabelId}>
        {texts.skin.file}
      </label>
      <input
        ref={fileInput}
        id={fileId}
        type="file"
        accept="image/png,.png"
        hidden
        disabled={disabled}
        onChange={onChange}
      />
      <button
        type="button"
        disabled={disabled}
        aria-describedby={fileLabelId}
        onClick={() => fileInput.current?.click()}
      >
        <UploadIcon size={18} />
        {texts.skin.choose}
      </button>
    </div>
  );
}
