import { texts } from "../../core/texts";
import { FolderIcon } from "../icons";
import { SettingRow } from "./SettingRow";

/** The folder the game goes to, with the button that opens the folder dialog. */
export function GameFolderRow({
  folder,
  disabled,
  onChoose,
}: {
  folder: string;
  disabled: boolean;
  onChoose: () => void;
}) {
  return (
    <SettingRow icon={<FolderIcon />} title={texts.settings.folder} description={texts.settings.folderNote(folder)}>
      <button type="button" className="secondary-button" disabled={disabled} onClick={onChoose}>
        {texts.settings.chooseFolder}
      </button>
    </SettingRow>
  );
}
