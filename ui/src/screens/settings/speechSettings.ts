// The speech choices of the settings panel: which engine recognises speech, and how long its model
// stays loaded after a turn. The back end keeps them and answers every change with the settings as
// they then stand; a changed engine takes effect at its next model load.
import { call, type TavroBridge } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";

export type EngineSetting = "auto" | "whisper" | "parakeet";
export type KeepModelLoaded = "always" | "15m" | "5m";

export interface SpeechSettings {
  engine: EngineSetting;
  keep_model_loaded: KeepModelLoaded;
  engine_in_use: string; // "whisper" or "parakeet": what Automatic comes to on this machine
}

export interface Choice<T> {
  value: T;
  label: string;
}

export const kEngineLabel = "Speech recognition";
export const kEngineChoices: Choice<EngineSetting>[] = [
  { value: "auto", label: "Automatic" },
  { value: "whisper", label: "Whisper (large-v3-turbo)" },
  { value: "parakeet", label: "Parakeet (faster on CPU)" },
];

export const kKeepLoadedLabel = "Keep the speech model loaded";
export const kKeepLoadedChoices: Choice<KeepModelLoaded>[] = [
  { value: "always", label: "always" },
  { value: "15m", label: "15 minutes after use" },
  { value: "5m", label: "5 minutes after use" },
];

const isChoice = <T>(choices: Choice<T>[], value: unknown): value is T => choices.some((c) => c.value === value);

// Null for an answer without a known engine and idle time.
export function parseSpeechSettings(answer: unknown): SpeechSettings | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { engine, keep_model_loaded: keep, engine_in_use: inUse } = answer as Record<string, unknown>;
  if (!isChoice(kEngineChoices, engine) || !isChoice(kKeepLoadedChoices, keep)) return null;
  return { engine, keep_model_loaded: keep, engine_in_use: typeof inUse === "string" ? inUse : "" };
}

export const kSettingsUnavailable = "Speech settings are unavailable. Restart Tavro and try again.";

export interface SpeechSettingsView {
  settings: SpeechSettings | null;
  saving: boolean;
  error: string | null;
}

export class SpeechSettingsController {
  private view: SpeechSettingsView = { settings: null, saving: false, error: null };
  private readonly watchers = new Set<() => void>();
  private live = false;

  // `engineChanged` runs after a new engine was stored: the model box then asks about its model.
  constructor(
    private readonly bridge: TavroBridge,
    private readonly engineChanged: () => void = () => undefined,
  ) {}

  readonly getView = (): SpeechSettingsView => this.view;
  readonly watch = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  async start(): Promise<void> {
    this.live = true;
    await this.ask("get_speech_settings", {});
  }

  stop(): void {
    this.live = false;
  }

  async setEngine(engine: EngineSetting): Promise<void> {
    const settings = this.view.settings;
    if (settings === null || this.view.saving || engine === settings.engine) return;
    this.update({ settings: { ...settings, engine } });
    if (await this.ask("set_speech_engine", { engine }, settings)) this.engineChanged();
  }

  async setKeepLoaded(keep: KeepModelLoaded): Promise<void> {
    const settings = this.view.settings;
    if (settings === null || this.view.saving || keep === settings.keep_model_loaded) return;
    this.update({ settings: { ...settings, keep_model_loaded: keep } });
    await this.ask("set_keep_model_loaded", { keep }, settings);
  }

  // The choice shows at once; a failed change puts `before` back beside the message. True when
  // the back end took it.
  private async ask(command: string, args: Record<string, unknown>, before: SpeechSettings | null = null): Promise<boolean> {
    this.update({ saving: true, error: null });
    try {
      const settings = parseSpeechSettings(await call(this.bridge, command, args));
      if (settings === null) throw new Error(kSettingsUnavailable);
      this.update({ settings, saving: false });
      return true;
    } catch (error) {
      this.update({ settings: before ?? this.view.settings, saving: false, error: errorText(error) });
      return false;
    }
  }

  private update(change: Partial<SpeechSettingsView>): void {
    if (!this.live) return;
    this.view = { ...this.view, ...change };
    for (const watcher of this.watchers) watcher();
  }
}
