import type { NativeApi } from "../bridge/nativeApi";
import { NoteIcon } from "./icons";

export function StudioButton(_: { api: NativeApi }) {
  return (
    <button type="button" className="nav-item">
      <NoteIcon />
      Студия музыки
    </button>
  );
}
