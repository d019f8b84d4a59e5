import { CheckCircleIcon, PlayIcon } from "./icons";
import { LoadingBar, StatusCard } from "./StatusCard";

export function PreparingLaunchCard() {
  return (
    <StatusCard
      icon={<PlayIcon size={28} />}
      title="Готовим запуск"
      text="Проверяем установку, Java и одноразовый игровой допуск"
    >
      <LoadingBar />
    </StatusCard>
  );
}

export function GameRunningCard() {
  return (
    <StatusCard
      icon={<CheckCircleIcon size={28} />}
      title="Minecraft запускается"
      text="Java уже запущена. Загрузка модов продолжается; окно игры появится автоматически."
    />
  );
}
