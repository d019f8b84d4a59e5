import { texts } from "../../core/texts";
import { RefreshIcon } from "../icons";
import { SettingRow } from "./SettingRow";

/** The game files' check, shown but not offered yet. */
export function VerifyFilesRow() {
  return (
    <SettingRow icon={<RefreshIcon />} title={texts.settings.verifyFiles} description={texts.settings.verifyFilesNote}>
      <button type="button" className="secondary-button" disabled>
        {texts.settings.verify}
        <span className="soon">{texts.settings.verifyLater}</span>
      </button>
    </SettingRow>
  );
}
