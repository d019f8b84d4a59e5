import type { SkinModel } from "../../bridge/generated";
import { texts } from "../../core/texts";

const MODELS: readonly SkinModel[] = ["classic", "slim"];

/** The arm model's radio buttons. */
export function SkinModelChoice({ model, onChoose }: { model: SkinModel; onChoose: (model: SkinModel) => void }) {
  return (
    <fieldset>
      <legend className="eyebrow">{texts.skin.model}</legend>
      {MODELS.map((value) => (
        <label key={value}>
          <input
            type="radio"
            name="skin-model"
            value={value}
            checked={model === value}
            onChange={() => onChoose(value)}
          />
          {texts.skin.models[value]}
        </label>
      ))}
    </fieldset>
  );
}
