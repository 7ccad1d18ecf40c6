import { describe, expect, it, vi } from "vitest";

import { shownOf, Startup } from "../../src/shell/startup";
import { createScriptedBridge, type ScriptOptions } from "../scriptedBridge";

function started(options: ScriptOptions) {
  const scripted = createScriptedBridge(options);
  const startup = new Startup(scripted.bridge);
  startup.start();
  const shown = () => shownOf(startup.getView());
  return { scripted, startup, shown, view: () => startup.getView() };
}

// Lets every answer already given run its handlers.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("start-up", () => {
  it.each([
    [true, "widget", ["setup", "widget"]],
    [false, "onboarding", ["setup"]],
  ])("onboarding complete %s shows the %s in its window mode", async (complete, screen, modes) => {
    const { scripted, shown } = started({ answers: { is_onboarding_complete: { value: complete } } });
    await settled();
    expect(shown()).toBe(screen);
    expect(scripted.argsOf("set_ui_mode").map((a) => a.mode)).toEqual(modes);
  });

  it("shows only the waiting text until the back end confirms the mode the screen needs", async () => {
    const { scripted, shown } = started({
      answers: { is_onboarding_complete: { hold: true }, set_ui_mode: { hold: true } },
    });
    expect(shown()).toBe("opening");
    scripted.settle("is_onboarding_complete", { value: true });
    await settled();
    expect(shown()).toBe("opening");
    // The widget request waits behind the loading screen's setup request.
    expect(scripted.argsOf("set_ui_mode")).toEqual([{ mode: "setup" }]);
    scripted.settle("set_ui_mode", { value: null });
    await settled();
    expect(scripted.argsOf("set_ui_mode")).toEqual([{ mode: "setup" }, { mode: "widget" }]);
    expect(shown()).toBe("opening");
    scripted.settle("set_ui_mode", { value: null });
    await settled();
    expect(shown()).toBe("widget");
  });

  it("drops an onboarding answer that arrives after tavro-open-settings", async () => {
    const { scripted, shown } = started({ answers: { is_onboarding_complete: { hold: true } } });
    scripted.emit("tavro-open-settings", "yes"); // not a boolean: ignored
    expect(scripted.held("is_onboarding_complete")).toBe(1);
    scripted.emit("tavro-open-settings", true);
    scripted.settle("is_onboarding_complete", { value: false });
    await settled();
    expect(shown()).toBe("settings");
    scripted.emit("tavro-open-settings", false);
    await settled();
    expect(shown()).toBe("onboarding");
  });

  it("tavro-open-settings clears a failed onboarding check", async () => {
    const { scripted, shown, view } = started({ answers: { is_onboarding_complete: { error: "no marker" } } });
    await settled();
    expect(view().errors.onboarding).toBe("no marker");
    scripted.emit("tavro-open-settings", true);
    await settled();
    expect(view().errors.onboarding).toBeNull();
    expect(shown()).toBe("settings");
  });

  it("settings and onboarding hand the window back to the widget", async () => {
    const { scripted, startup, shown } = started({ answers: { is_onboarding_complete: { value: false } } });
    await settled();
    startup.showWidget();
    await settled();
    expect(shown()).toBe("widget");
    scripted.emit("tavro-open-settings", true);
    await settled();
    expect(shown()).toBe("settings");
    startup.showWidget();
    await settled();
    expect(shown()).toBe("widget");
    expect(scripted.argsOf("set_ui_mode").map((a) => a.mode)).toEqual(["setup", "widget", "setup", "widget"]);
  });
});

describe("start-up errors", () => {
  it("a failed window setup shows its error and its retry sends the mode again", async () => {
    const { scripted, startup, shown, view } = started({
      answers: {
        is_onboarding_complete: { value: true },
        set_ui_mode: [{ value: null }, { error: "Tavro window not found sk-ant-k3y" }, { value: null }],
      },
    });
    await settled();
    expect(shown()).toBe("errors");
    expect(view().errors.window).toBe("Tavro window not found [redacted]");
    // With the card up the window is asked for "setup"; then the retry asks for the widget again.
    expect(scripted.argsOf("set_ui_mode").map((a) => a.mode)).toEqual(["setup", "widget", "setup"]);
    startup.retryWindowSetup();
    await settled();
    expect(scripted.argsOf("set_ui_mode").map((a) => a.mode)).toEqual(["setup", "widget", "setup", "widget"]);
    expect(shown()).toBe("widget");
  });

  it("retrying a failed loading-time setup request sends the same mode again", async () => {
    const { scripted, startup, shown } = started({
      answers: { is_onboarding_complete: { value: false }, set_ui_mode: [{ error: "no monitor" }, { value: null }] },
    });
    await settled();
    expect(shown()).toBe("errors");
    expect(scripted.argsOf("set_ui_mode")).toEqual([{ mode: "setup" }]);
    startup.retryWindowSetup();
    await settled();
    expect(scripted.argsOf("set_ui_mode")).toEqual([{ mode: "setup" }, { mode: "setup" }]);
    expect(shown()).toBe("onboarding");
  });

  it("the startup check and the settings connection each retry on their own", async () => {
    const { scripted, startup, shown, view } = started({
      answers: { is_onboarding_complete: [{ error: { message: "disk" } }, { value: true }] },
      failListen: { "tavro-open-settings": "bridge closed" },
    });
    await settled();
    expect(view().errors).toEqual({ onboarding: "disk", settings: "bridge closed", window: null });

    startup.retryOnboardingCheck();
    await settled();
    expect(view().errors).toEqual({ onboarding: null, settings: "bridge closed", window: null });
    expect(shown()).toBe("errors");

    scripted.setFailListen("tavro-open-settings", undefined);
    startup.retrySettingsConnection();
    await settled();
    expect(shown()).toBe("widget");
    expect(scripted.listeners("tavro-open-settings")).toBe(1);
    expect(scripted.namesCalled("is_onboarding_complete")).toHaveLength(2);
  });
});

describe("when the root goes away", () => {
  it.each([
    ["registered at once", undefined],
    ["registered late", 30],
  ])("its subscription ends (%s) and late answers change nothing", async (_, lateListenMs) => {
    vi.useFakeTimers();
    try {
      const { scripted, startup, view } = started({
        answers: { is_onboarding_complete: { hold: true } },
        lateListenMs,
      });
      await vi.advanceTimersByTimeAsync(lateListenMs === undefined ? 0 : 10);
      startup.stop();
      await vi.advanceTimersByTimeAsync(50);
      expect(scripted.listeners("tavro-open-settings")).toBe(0);
      scripted.settle("is_onboarding_complete", { value: true });
      await vi.advanceTimersByTimeAsync(0);
      expect(view().screen).toBe("loading");
    } finally {
      vi.useRealTimers();
    }
  });
});
