import type { NativeApi } from "../bridge/nativeApi";

export function SkinView({ onBack }: { api: NativeApi; onBack: () => void }) {
  return (
    <section className="skin-view">
      <button type="button" className="back-button" onClick={onBack}>
        Назад
      </button>
    </section>
  );
}
