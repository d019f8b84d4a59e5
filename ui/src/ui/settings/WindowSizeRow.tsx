import { LauncherSettingsBounds as Bounds } from "../../bridge/generated";
import { texts } from "../../core/texts";
import { MonitorIcon } from "../icons";
import { SettingRow } from "./SettingRow";

// A size field's text as a number: an emptied or unreadable field is NaN, which the save's
// normalisation counts as 0.
const fieldNumber = (text: string) => (text.trim() === "" ? Number.NaN : Number(text));
const fieldText = (value: number) => (Number.isFinite(value) ? String(value) : "");

/** The game window's width and height, as typed; the save puts them in range. */
export function WindowSizeRow({
  width,
  height,
  onChange,
}: {
  width: number;
  height: number;
  onChange: (change: { width: number } | { height: number }) => void;
}) {
  return (
    <SettingRow icon={<MonitorIcon />} title={texts.settings.windowSize} description={texts.settings.windowSizeNote}>
      <div className="size-inputs">
        <input
          type="number"
          aria-label={texts.settings.width}
          min={Bounds.minWidth}
          max={Bounds.maxWidth}
          step={1}
          value={fieldText(width)}
          onChange={(event) => onChange({ width: fieldNumber(event.target.value) })}
        />
        <span aria-hidden="true">×</span>
        <input
          type="number"
          aria-label={texts.settings.height}
          min={Bounds.minHeight}
          max={Bounds.maxHeight}
          step={1}
          value={fieldText(height)}
          onChange={(event) => onChange({ height: fieldNumber(event.target.value) })}
        />
      </div>
    </SettingRow>
  );
}
