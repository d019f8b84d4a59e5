import { texts } from "../core/texts";
import { CheckCircleIcon, PlayIcon } from "./icons";
import { LoadingBar, StatusCard } from "./StatusCard";

export function PreparingLaunchCard() {
  return (
    <StatusCard
      icon={<PlayIcon size={28} />}
      title={texts.launch.preparingTitle}
      text={texts.launch.preparingText}
    >
      <LoadingBar />
    </StatusCard>
  );
}

export function GameRunningCard() {
  return (
    <StatusCard
      icon={<CheckCircleIcon size={28} />}
      title={texts.launch.runningTitle}
      text={texts.launch.runningText}
    />
  );
}
