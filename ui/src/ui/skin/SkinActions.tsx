import { texts } from "../../core/texts";
import { MessageBoxes } from "../PageParts";

/** The page's messages above its save and remove buttons. */
export function SkinActions({
  errorText,
  successText,
  canSave,
  canRemove,
  saving,
  onSave,
  onRemove,
}: {
  errorText: string;
  successText: string;
  canSave: boolean;
  canRemove: boolean;
  /** True while a save runs: the save button says so. */
  saving: boolean;
  onSave: () => void;
  onRemove: () => void;
}) {
  return (
    <>
      <MessageBoxes error={errorText} success={successText} />
      <div className="button-row skin-actions">
        <button type="button" className="primary-button" disabled={!canSave} onClick={onSave}>
          {saving ? texts.skin.saving : texts.skin.save}
        </button>
        <button type="button" className="secondary-button" disabled={!canRemove} onClick={onRemove}>
          {texts.skin.remove}
        </button>
      </div>
    </>
  );
}
