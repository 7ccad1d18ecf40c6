import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  kAudioStartFailed,
  kNoReadiness,
  kRequirementsChanged,
  kRequirementsMissing,
  kStatusPollMs,
  SetupController,
} from "../../src/screens/setup/setupController";
import { kStatusUnavailable } from "../../src/screens/setup/status";
import { createScriptedBridge, type Answer, type ScriptOptions } from "../scriptedBridge";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const settled = () => vi.advanceTimersByTimeAsync(0);

// An onboarding status as the back end answers it, everything granted and ready unless changed.
function status(change: { permissions?: object; audio?: string; audioError?: string | null; model?: boolean; download?: object } = {}) {
  return {
    audio_setup: { state: change.audio ?? "waiting", error: change.audioError ?? null },
    email: null,
    has_api_key: true,
    onboarding_complete: false,
    permissions: { accessibility: true, microphone: true, screen_recording: true, ...change.permissions },
    signed_in: false,
    whisper_download: { state: "ready", percent: 100, downloaded: 10, total: 10, error: null, ...change.download },
    whisper_model_ready: change.model ?? true,
  };
}
const value = (v: unknown): Answer => ({ value: v });

function setup(options: ScriptOptions = {}) {
  const scripted = createScriptedBridge(options);
  const controller = new SetupController(scripted.bridge);
  controller.start();
  return { scripted, controller, view: () => controller.getView(), polls: () => scripted.namesCalled("get_onboarding_status").length };
}

describe("status polling", () => {
  it("asks at once and every 1.5 s, sharing a request still in flight", async () => {
    const { scripted, controller, view, polls } = setup({ answers: { get_onboarding_status: { hold: true } } });
    expect(polls()).toBe(1);
    void controller.refresh(); // the window gained focus
    await vi.advanceTimersByTimeAsync(kStatusPollMs * 3);
    expect(polls()).toBe(1);
    scripted.settle("get_onboarding_status", value(status()));
    await settled();
    expect(view().status?.whisper_model_ready).toBe(true);
    await vi.advanceTimersByTimeAsync(kStatusPollMs);
    expect(polls()).toBe(2);
  });

  it.each([
    ["a failure", { error: "Storage not initialized" }, "Storage not initialized"],
    ["an answer without the audio setup", value({ ...status(), audio_setup: undefined }), kStatusUnavailable],
    ["an answer that is no object", value("ok"), kStatusUnavailable],
  ])("%s clears the status and shows the error until an answer succeeds", async (_, answer, error) => {
    const { scripted, controller, view } = setup({ answers: { get_onboarding_status: [value(status()), answer as Answer, value(status())] } });
    await settled();
    expect(view().status).not.toBeNull();
    await controller.refresh();
    expect(view()).toMatchObject({ status: null, statusError: error });
    await controller.refresh();
    expect(view()).toMatchObject({ statusError: null });
    expect(view().status).not.toBeNull();
    expect(scripted.namesCalled("get_onboarding_status")).toHaveLength(3);
  });

  it("stops polling when the screen goes away", async () => {
    const { controller, polls } = setup();
    controller.stop();
    await vi.advanceTimersByTimeAsync(kStatusPollMs * 4);
    expect(polls()).toBe(1);
  });

  it("takes download progress from events between polls, and reads the status back when it is ready", async () => {
    const downloading = status({ model: false, download: { state: "downloading", percent: 10, downloaded: 1, total: 10 } });
    const { scripted, view, polls } = setup({ answers: { get_onboarding_status: value(downloading) } });
    await settled();
    scripted.emit("whisper-download-progress", { state: "downloading", percent: 42.4, downloaded: 424, total: 1000, error: null });
    expect(view().status?.whisper_download).toEqual({ state: "downloading", percent: 42.4, downloaded: 424, total: 1000, error: null });
    scripted.emit("whisper-download-progress", { state: "ready", percent: 100, downloaded: 1000, total: 1000, error: null });
    await settled();
    expect(polls()).toBe(2);
  });
});

describe("permission rows and the speech model", () => {
  it("requests one permission at a time, shows its failure under its row and refreshes afterwards", async () => {
    const { scripted, controller, view, polls } = setup({
      answers: { get_onboarding_status: value(status({ permissions: { microphone: false, accessibility: false } })), request_permission: { hold: true } },
    });
    await settled();
    const first = controller.requestPermission("accessibility");
    void controller.requestPermission("microphone"); // disabled while one runs
    expect(view()).toMatchObject({ requesting: "accessibility", permissionNote: true });
    scripted.settle("request_permission", { error: "Could not open Accessibility settings: no handler" });
    await first;
    expect(scripted.argsOf("request_permission")).toEqual([{ permission: "accessibility" }]);
    expect(view().permissionErrors).toEqual({ accessibility: "Accessibility: Could not open Accessibility settings: no handler" });
    expect(view().requesting).toBeNull();
    expect(polls()).toBe(2);
  });

  it("switches desktop accessibility on only after the explanation, and off again on request", async () => {
    const { scripted, controller, view, polls } = setup({
      answers: { get_onboarding_status: value(status({ permissions: { accessibility: false } })), revoke_permission: { hold: true } },
    });
    await settled();
    controller.askAccessibility();
    expect(view()).toMatchObject({ askingAccessibility: true });
    controller.dismissAccessibility();
    expect(view()).toMatchObject({ askingAccessibility: false });
    expect(scripted.namesCalled("request_permission")).toEqual([]);

    controller.askAccessibility();
    await controller.switchOnAccessibility();
    expect(view()).toMatchObject({ askingAccessibility: false, requesting: null });
    expect(scripted.argsOf("request_permission")).toEqual([{ permission: "accessibility" }]);
    expect(polls()).toBe(2);

    const off = controller.switchOffAccessibility();
    void controller.switchOffAccessibility(); // one at a time
    expect(view().switchingOff).toBe(true);
    scripted.settle("revoke_permission", { error: "Could not switch desktop accessibility off: the AT-SPI bus launcher did not answer" });
    await off;
    expect(scripted.argsOf("revoke_permission")).toEqual([{ permission: "accessibility" }]);
    expect(view()).toMatchObject({
      switchingOff: false,
      permissionErrors: { accessibility: "Accessibility: Could not switch desktop accessibility off: the AT-SPI bus launcher did not answer" },
    });
    expect(polls()).toBe(3);
  });

  it("downloads the model once at a time, shows a failure and refreshes afterwards", async () => {
    const { scripted, controller, view, polls } = setup({
      answers: { get_onboarding_status: value(status({ model: false, download: { state: "missing" } })), download_whisper_model: { hold: true } },
    });
    await settled();
    const download = controller.downloadModel();
    void controller.downloadModel();
    expect(view().downloading).toBe(true);
    scripted.settle("download_whisper_model", { error: "Whisper download failed: HTTP 404" });
    await download;
    expect(scripted.namesCalled("download_whisper_model")).toHaveLength(1);
    expect(view()).toMatchObject({ downloading: false, downloadError: "Whisper download failed: HTTP 404" });
    expect(polls()).toBe(2);
  });
});

describe("starting capture", () => {
  const started = async (answers: ScriptOptions["answers"], complete = true) => {
    const t = setup({ answers });
    await settled();
    const result = t.controller.startCapture(complete);
    await vi.advanceTimersByTimeAsync(5000);
    return { ...t, result: await result };
  };

  it("starts, waits a second between checks until the audio is ready, then completes onboarding", async () => {
    const { scripted, view, result } = await started({
      get_onboarding_status: [value(status()), value(status()), value(status({ audio: "starting" })), value(status({ audio: "starting" })), value(status({ audio: "ready" }))],
    });
    expect(result).toBe(true);
    expect(scripted.namesCalled().filter((n) => n !== "get_onboarding_status")).toEqual(["start_capture_setup", "complete_onboarding"]);
    expect(view()).toMatchObject({ starting: false, startError: null });
  });

  it("settings start capture without completing onboarding", async () => {
    const { scripted, result } = await started({ get_onboarding_status: value(status({ audio: "ready" })) }, false);
    expect(result).toBe(true);
    expect(scripted.namesCalled("complete_onboarding")).toEqual([]);
  });

  it.each([
    ["no status", { get_onboarding_status: { error: "x" } }, kNoReadiness],
    ["setup not ready", { get_onboarding_status: value(status({ model: false })) }, kRequirementsMissing],
    ["a refused start", { start_capture_setup: { error: "Reconnect your microphone and restart Tavro Lite to restore capture." } },
      "Reconnect your microphone and restart Tavro Lite to restore capture."],
    ["a lost status while waiting", { get_onboarding_status: [value(status()), value(status()), { error: "x" }] }, kNoReadiness],
    ["a revoked permission while waiting",
      { get_onboarding_status: [value(status()), value(status()), value(status({ permissions: { screen_recording: false } }))] }, kRequirementsChanged],
    ["an audio error", { get_onboarding_status: [value(status()), value(status()), value(status({ audio: "error", audioError: "Capture could not start: no device." }))] },
      "Capture could not start: no device."],
    ["an audio error without text", { get_onboarding_status: [value(status()), value(status()), value(status({ audio: "error" }))] }, kAudioStartFailed],
    ["a refused completion", { get_onboarding_status: value(status({ audio: "ready" })), complete_onboarding: { error: "Could not locate your settings folder." } },
      "Could not finish setup: Could not locate your settings folder."],
  ])("fails on %s with its message", async (_, answers, message) => {
    const { scripted, view, result } = await started({ get_onboarding_status: value(status()), ...answers } as ScriptOptions["answers"]);
    expect(result).toBe(false);
    expect(view()).toMatchObject({ starting: false, startError: message });
    if (message !== "Could not finish setup: Could not locate your settings folder.") {
      expect(scripted.namesCalled("complete_onboarding")).toEqual([]);
    }
  });

  it("runs once at a time, and a cancelled start stops without an error or completion", async () => {
    const { scripted, controller, view } = setup({ answers: { get_onboarding_status: value(status({ audio: "starting" })) } });
    await settled();
    const first = controller.startCapture(true);
    const second = controller.startCapture(true);
    await vi.advanceTimersByTimeAsync(2500);
    expect(view().starting).toBe(true);
    controller.cancelCapture();
    expect(view().starting).toBe(false);
    scripted.script("get_onboarding_status", value(status({ audio: "ready" })));
    await vi.advanceTimersByTimeAsync(5000);
    await expect(first).resolves.toBe(false);
    await expect(second).resolves.toBe(false);
    expect(scripted.namesCalled("start_capture_setup")).toHaveLength(1);
    expect(scripted.namesCalled("complete_onboarding")).toEqual([]);
    expect(view()).toMatchObject({ starting: false, startError: null });
  });
});

describe("restart", () => {
  it("shows a failed restart, and stays on \"Restarting…\" otherwise", async () => {
    const failing = setup({ answers: { restart_app: { error: "Unknown command: restart_app" } } });
    await failing.controller.restart();
    expect(failing.view()).toMatchObject({ restarting: false, restartError: "Could not restart Tavro: Unknown command: restart_app" });
    const going = setup({ answers: { restart_app: { hold: true } } });
    void going.controller.restart();
    expect(going.view().restarting).toBe(true);
  });
});
