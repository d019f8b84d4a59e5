import type { CloseBehavior } from "../../bridge/generated";
import { texts } from "../../core/texts";
import { CheckCircleIcon } from "../icons";
import { SettingRow } from "./SettingRow";

export const CLOSE_BEHAVIORS: ReadonlyArray<{ value: CloseBehavior; label: string }> = [
  { value: "keep-open", label: texts.settings.closeBehaviors["keep-open"] },
  { value: "minimize", label: texts.settings.closeBehaviors.minimize },
  { value: "close", label: texts.settings.closeBehaviors.close },
];

/** What the launcher's window does once the game has started. */
export function CloseBehaviorRow({
  closeBehavior,
  onChange,
}: {
  closeBehavior: CloseBehavior;
  onChange: (closeBehavior: CloseBehavior) => void;
}) {
  return (
    <SettingRow
      icon={<CheckCircleIcon />}
      title={texts.settings.afterLaunch}
      description={texts.settings.afterLaunchNote}
    >
      <select
        aria-label={texts.settings.afterLaunch}
        value={closeBehavior}
        onChange={(event) => onChange(event.target.value as CloseBehavior)}
      >
        {CLOSE_BEHAVIORS.map(({ value, label }) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </SettingRow>
  );
}
