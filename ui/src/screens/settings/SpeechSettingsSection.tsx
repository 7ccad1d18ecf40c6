import { useEffect, useId, useState, useSyncExternalStore } from "react";

import { useBridge } from "../../bridge/hooks";
import {
  kEngineChoices,
  kEngineLabel,
  kKeepLoadedChoices,
  kKeepLoadedLabel,
  SpeechSettingsController,
  type Choice,
  type EngineSetting,
  type KeepModelLoaded,
} from "./speechSettings";

interface ChoiceRowProps<T extends string> {
  label: string;
  choices: Choice<T>[];
  value: T | null;
  disabled: boolean;
  onChange: (value: T) => void;
}

function ChoiceRow<T extends string>({ label, choices, value, disabled, onChange }: ChoiceRowProps<T>) {
  const id = useId();
  return (
    <div className="choice-row">
      <label htmlFor={id} className="choice-label">
        {label}
      </label>
      <select id={id} className="choice-select" value={value ?? ""} disabled={disabled} onChange={(e) => onChange(e.target.value as T)}>
        {value === null && <option value="" />}
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </div>
  );
}

// `engineChanged`: the model box asks about the new engine's model.
export function SpeechSettingsSection({ engineChanged }: { engineChanged: () => void }) {
  const bridge = useBridge();
  const [controller] = useState(() => new SpeechSettingsController(bridge, engineChanged));
  useEffect(() => {
    void controller.start();
    return () => controller.stop();
  }, [controller]);
  const view = useSyncExternalStore(controller.watch, controller.getView);
  const settings = view.settings;
  const disabled = settings === null || view.saving;
  return (
    <section className="settings-section" aria-label="Speech">
      <h3 className="section-title">Speech</h3>
      <ChoiceRow<EngineSetting>
        label={kEngineLabel}
        choices={kEngineChoices}
        value={settings?.engine ?? null}
        disabled={disabled}
        onChange={(engine) => void controller.setEngine(engine)}
      />
      <ChoiceRow<KeepModelLoaded>
        label={kKeepLoadedLabel}
        choices={kKeepLoadedChoices}
        value={settings?.keep_model_loaded ?? null}
        disabled={disabled}
        onChange={(keep) => void controller.setKeepLoaded(keep)}
      />
      {view.error !== null && <p className="setup-error">{view.error}</p>}
    </section>
  );
}
