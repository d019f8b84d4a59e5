import { useId } from "react";

import { extraMemoryLabel, memoryChoices, memoryLabel, safeLimitText, safeRamLimitMb } from "../../core/settings";
import { texts } from "../../core/texts";
import { ChipIcon } from "../icons";
import { SettingRow } from "./SettingRow";

/** The game's memory: the amounts this machine can spare, under a line naming the safe limit. */
export function MemoryRow({
  totalMemoryMb,
  ramMb,
  onChange,
}: {
  /** Null while the machine's memory is unknown. */
  totalMemoryMb: number | null;
  ramMb: number;
  onChange: (ramMb: number) => void;
}) {
  const memoryNote = useId();
  const limit = safeRamLimitMb(totalMemoryMb);
  const choices = memoryChoices(limit);
  const offered = choices.map((mb) => ({ mb, label: memoryLabel(mb) }));
  if (!choices.includes(ramMb)) {
    // A loaded amount the list lacks is shown as it is, not as whichever choice comes first.
    offered.push({ mb: ramMb, label: extraMemoryLabel(ramMb, choices) });
    offered.sort((a, b) => a.mb - b.mb);
  }

  return (
    <SettingRow
      icon={<ChipIcon />}
      title={texts.settings.memory}
      description={safeLimitText(limit)}
      descriptionId={memoryNote}
    >
      <select
        aria-label={texts.settings.memory}
        aria-describedby={memoryNote}
        value={String(ramMb)}
        onChange={(event) => onChange(Number(event.target.value))}
      >
        {offered.map(({ mb, label }) => (
          <option key={mb} value={String(mb)}>
            {label}
          </option>
        ))}
      </select>
    </SettingRow>
  );
}
