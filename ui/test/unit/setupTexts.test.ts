import { describe, expect, it } from "vitest";

import type { SetupView } from "../../src/screens/setup/setupController";
import { parseSetupStatus } from "../../src/screens/setup/status";
import { captureLine, downloadLabel, modelBox, statusNotice } from "../../src/screens/setup/texts";

const MB = 1024 * 1024;

function viewWith(change: Partial<SetupView> & { audio?: [string, string | null]; download?: object; model?: boolean } = {}): SetupView {
  const { audio, download, model, ...rest } = change;
  const status = parseSetupStatus({
    audio_setup: { state: audio?.[0] ?? "waiting", error: audio?.[1] ?? null },
    has_api_key: true,
    permissions: { microphone: true, screen_recording: true, accessibility: true },
    whisper_download: { state: "missing", percent: null, downloaded: 0, total: null, error: null, ...download },
    whisper_model_ready: model ?? false,
  });
  return {
    status,
    statusError: null,
    requesting: null,
    permissionErrors: {},
    permissionNote: false,
    askingAccessibility: false,
    switchingOff: false,
    downloading: false,
    downloadError: null,
    starting: false,
    startError: null,
    restarting: false,
    restartError: null,
    ...rest,
  };
}

describe("the download label", () => {
  it.each([
    [{ state: "downloading", percent: 42.4, downloaded: 640.4 * MB, total: 1510.6 * MB }, "Downloading 42% · 640.4 MB of 1510.6 MB"],
    [{ state: "downloading", percent: null, downloaded: 12.34 * MB, total: null }, "Downloading… · 12.3 MB downloaded"],
    [{ state: "downloading", percent: null, downloaded: 0, total: null }, "Downloading…"],
    [{ state: "downloading", percent: 140, downloaded: -5, total: 0 }, "Downloading 100% · 0.0 MB of 0.0 MB"],
    [{ state: "downloading", percent: -3, downloaded: 1 * MB, total: 2 * MB }, "Downloading 0% · 1.0 MB of 2.0 MB"],
    [null, "Downloading…"],
  ])("%j reads %s", (download, label) => {
    expect(downloadLabel(download as never)).toBe(label);
  });
});

describe("the speech-model box", () => {
  it.each([
    ["no status yet", { status: null }, { button: "Download speech model", buttonDisabled: true, downloading: false }],
    ["model missing", {}, { button: "Download speech model", buttonDisabled: false, downloading: false, error: null }],
    ["this box downloading", { downloading: true }, { button: "Downloading…", buttonDisabled: true, downloading: true, progress: null }],
    ["the back end downloading", { download: { state: "downloading", percent: 42.4 } }, { button: "Downloading…", buttonDisabled: true, progress: 42.4 }],
    ["a back-end failure with text", { download: { state: "error", error: "Whisper download failed: HTTP 500" } },
      { button: "Retry download", error: "Whisper download failed: HTTP 500" }],
    ["a back-end failure without text", { download: { state: "error" } }, { button: "Retry download", error: "Speech model download failed." }],
    ["this box's failure", { downloadError: "Could not write the model" }, { button: "Retry download", error: null }],
    ["model ready", { model: true }, { ready: true }],
  ])("%s", (_, change, expected) => {
    expect(modelBox(viewWith(change as never))).toMatchObject(expected);
  });
});

describe("status notice and capture line", () => {
  it.each([
    [{ statusError: "Storage not initialized", status: null }, "Could not check setup status: Storage not initialized"],
    [{ status: null }, "Checking setup status…"],
    [{}, null],
  ])("notice for %j", (change, text) => {
    expect(statusNotice(viewWith(change as never))).toBe(text);
  });

  it.each([
    [{ startError: "Included AI access, all three permissions, and the speech model are required.", audio: ["ready", null] },
      "Included AI access, all three permissions, and the speech model are required.", true],
    [{ audio: ["error", "The microphone disconnected."] }, "The microphone disconnected.", true],
    [{ audio: ["error", null], starting: true }, "Audio setup failed. Try starting capture again, or restart Tavro.", true],
    [{ audio: ["ready", null], starting: true }, "Capture is ready for Ctrl+G.", false],
    [{ starting: true }, "Starting audio capture… Waiting for Tavro to confirm it is ready.", false],
    [{ audio: ["starting", null] }, "Starting audio capture… Waiting for Tavro to confirm it is ready.", false],
    [{}, "Audio capture has not started yet.", false],
    [{ status: null }, "Audio capture has not started yet.", false],
  ])("capture line for %j", (change, text, error) => {
    expect(captureLine(viewWith(change as never))).toEqual({ text, error });
  });
});
