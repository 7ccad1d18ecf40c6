import { describe, expect, it, vi } from "vitest";

import {
  kEngineChoices,
  kKeepLoadedChoices,
  kSettingsUnavailable,
  parseSpeechSettings,
  SpeechSettingsController,
} from "../../src/screens/settings/speechSettings";
import { createScriptedBridge, type Answer } from "../scriptedBridge";

const stored = (change: object = {}) => ({ engine: "auto", keep_model_loaded: "15m", engine_in_use: "parakeet", ...change });
const value = (v: unknown): Answer => ({ value: v });

function setup(answers: Record<string, Answer | Answer[]> = {}) {
  const scripted = createScriptedBridge({ answers: { get_speech_settings: value(stored()), ...answers } });
  const engineChanged = vi.fn();
  const controller = new SpeechSettingsController(scripted.bridge, engineChanged);
  return { scripted, controller, engineChanged, view: () => controller.getView() };
}

describe("the speech choices", () => {
  it("offer the panel's words, each for a value the back end takes", () => {
    expect(kEngineChoices.map((c) => c.label)).toEqual(["Automatic", "Whisper (large-v3-turbo)", "Parakeet (faster on CPU)"]);
    expect(kEngineChoices.map((c) => c.value)).toEqual(["auto", "whisper", "parakeet"]);
    expect(kKeepLoadedChoices.map((c) => c.label)).toEqual(["always", "15 minutes after use", "5 minutes after use"]);
    expect(kKeepLoadedChoices.map((c) => c.value)).toEqual(["always", "15m", "5m"]);
  });

  it.each([
    ["a full answer", stored(), stored()],
    ["an answer without the engine in use", { engine: "whisper", keep_model_loaded: "always" }, stored({ engine: "whisper", keep_model_loaded: "always", engine_in_use: "" })],
    ["an unknown engine", stored({ engine: "fast" }), null],
    ["an idle time in another form", stored({ keep_model_loaded: 15 }), null],
    ["no object", "auto", null],
  ])("read from %s", (_, answer, expected) => {
    expect(parseSpeechSettings(answer)).toEqual(expected);
  });
});

describe("changing a speech choice", () => {
  it("stores a new engine, shows the back end's answer and lets the model box look again", async () => {
    const { scripted, controller, engineChanged, view } = setup({ set_speech_engine: value(stored({ engine: "whisper", engine_in_use: "whisper" })) });
    await controller.start();
    expect(view().settings).toEqual(stored());
    await controller.setEngine("whisper");
    expect(scripted.argsOf("set_speech_engine")).toEqual([{ engine: "whisper" }]);
    expect(view()).toEqual({ settings: stored({ engine: "whisper", engine_in_use: "whisper" }), saving: false, error: null });
    expect(engineChanged).toHaveBeenCalledTimes(1);

    await controller.setEngine("whisper");
    expect(scripted.argsOf("set_speech_engine")).toHaveLength(1);
  });

  it("shows the choice while it is saved, and puts the old one back with the message when it fails", async () => {
    const { scripted, controller, engineChanged, view } = setup({ set_keep_model_loaded: { hold: true } });
    await controller.start();
    const saving = controller.setKeepLoaded("5m");
    expect(view()).toMatchObject({ settings: stored({ keep_model_loaded: "5m" }), saving: true });
    await controller.setEngine("parakeet"); // ignored while a change is on its way
    expect(scripted.namesCalled("set_speech_engine")).toEqual([]);
    scripted.settle("set_keep_model_loaded", { error: "Could not save the setting: No space left on device" });
    await saving;
    expect(view()).toEqual({ settings: stored(), saving: false, error: "Could not save the setting: No space left on device" });
    expect(engineChanged).not.toHaveBeenCalled();
  });

  it("offers nothing to change when the settings cannot be read", async () => {
    const { scripted, controller, view } = setup({ get_speech_settings: value({ engine: "auto" }) });
    await controller.start();
    expect(view()).toEqual({ settings: null, saving: false, error: kSettingsUnavailable });
    await controller.setEngine("whisper");
    await controller.setKeepLoaded("always");
    expect(scripted.namesCalled()).toEqual(["get_speech_settings"]);
  });
});
