// Parts every side page shows the same way.
import { texts } from "../core/texts";
import { BackIcon } from "./icons";

/** The back button: back to the play page. */
export function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" className="back-button" onClick={onBack}>
      <BackIcon size={17} />
      {texts.common.back}
    </button>
  );
}

/** A page's error box (announced at once) and success box, each only while it has a text. */
export function MessageBoxes({ error, success = "" }: { error: string; success?: string }) {
  return (
    <>
      {error !== "" && (
        <div className="inline-error" role="alert">
          {error}
        </div>
      )}
      {success !== "" && (
        <div className="inline-success" role="status">
          {success}
        </div>
      )}
    </>
  );
}
