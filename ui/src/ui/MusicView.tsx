import type { NativeApi } from "../bridge/nativeApi";

export function MusicView({ onBack }: { api: NativeApi; onBack: () => void }) {
  return (
    <section className="music-view">
      <button type="button" className="back-button" onClick={onBack}>
        Назад
      </button>
    </section>
  );
}
