import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator } from "playwright-core";

import { kAccessibilityExplanation, kAccessibilityOn, kBrowserRestart, kSwitchOffNote } from "../../src/screens/setup/accessibilityTexts";
import type { Answer } from "../scriptedBridge";
import { launchBrowser, macWordsShown, openPage, type OpenPage } from "./harness";

let browser: Browser;
let open: OpenPage | null = null;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  expect(open?.pageErrors ?? []).toEqual([]);
  expect(open?.foreignRequests ?? []).toEqual([]);
  await open?.context.close();
  open = null;
});

const MB = 1024 * 1024;

function status(change: { permissions?: object; audio?: string; model?: boolean; download?: object } = {}) {
  return {
    audio_setup: { state: change.audio ?? "waiting", error: null },
    email: null,
    has_api_key: true,
    onboarding_complete: false,
    permissions: { accessibility: true, microphone: true, screen_recording: true, ...change.permissions },
    signed_in: false,
    whisper_download: { state: "ready", percent: 100, downloaded: 1, total: 1, error: null, ...change.download },
    whisper_model_ready: change.model ?? true,
  };
}
const value = (v: unknown): Answer => ({ value: v });

const kUsage =
  "Press Ctrl+G to start recording, then Ctrl+G again to stop. Tavro creates your reviewed storyboard and automatically copies " +
  "its link. Press Ctrl+V to paste it into your chat. Copy image is available for tools that cannot open links.";
const kPrivacy =
  "While Tavro runs, it captures recent screen activity in the background. Screen text, recorded screenshots, and " +
  "transcripts pass through Tavro's service to Claude for review. Completed storyboards are hosted on Cloudflare; anyone " +
  "with a share link can view them. Avoid recording sensitive information. Quit Tavro to stop background capture.";

// The status changes in the back end and the window gains focus again.
async function newStatus(tab: OpenPage, next: object) {
  await tab.script("get_onboarding_status", value(next));
  await tab.page.evaluate(() => window.dispatchEvent(new Event("focus")));
}

const rowState = (rows: Locator) =>
  rows.locator(".permission-row").evaluateAll((all) =>
    all.map((row) => ({
      mark: row.querySelector(".permission-mark")?.getAttribute("aria-label"),
      name: row.querySelector(".permission-name")?.textContent,
      why: row.querySelector(".permission-why")?.textContent,
      grant: row.querySelector("button")?.getAttribute("aria-label") ?? null,
    })),
  );

describe("the onboarding wizard", () => {
  it("walks from welcome through the permissions and speech model to \"Start Tavro\", which opens the widget", async () => {
    const downloading = status({
      permissions: { microphone: false, accessibility: false },
      model: false,
      download: { state: "downloading", percent: 42.4, downloaded: 640.4 * MB, total: 1510.6 * MB },
    });
    const tab = await openPage(browser, {
      answers: { is_onboarding_complete: value(false), get_onboarding_status: value(downloading), request_permission: { hold: true } },
    });
    open = tab;
    const page = tab.page;

    await page.getByRole("heading", { name: "Welcome to Tavro" }).waitFor();
    await page.getByText("Point, speak, and share your storyboard.").waitFor();
    await page.getByText("AI access is included in this beta. Allow capture and get the speech model ready—no API key needed.").waitFor();
    expect(await page.locator(".privacy-text").textContent()).toBe(kPrivacy);
    // Sizes come back in fractional layout units (64.0000019 at a fractional y); the logo is 64 px.
    const logo = await page.locator("svg.setup-logo").boundingBox();
    expect(logo?.width).toBeCloseTo(64, 2);
    expect(logo?.height).toBeCloseTo(64, 2);
    await tab.screenshot("onboarding-welcome.png");

    expect(await macWordsShown(page)).toEqual([]);
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("heading", { name: "Enable capture" }).waitFor();
    await page.getByText("1 of 2").waitFor();
    await page.getByText("All three permissions and the speech model are required before you continue.").waitFor();
    expect(await rowState(page.locator(".permission-rows"))).toEqual([
      { mark: "Required", name: "Microphone", why: "Record your spoken instructions", grant: "Grant Microphone" },
      { mark: "Granted", name: "Screen Recording", why: "Capture screenshots for your storyboard", grant: null },
      { mark: "Required", name: "Accessibility", why: "Read window and document context", grant: "Grant Accessibility" },
    ]);
    await page.getByText("Download the speech model to transcribe your voice on this computer.").waitFor();
    await page.getByText("Downloading 42% · 640.4 MB of 1510.6 MB").waitFor();
    expect(await page.locator(".model-box progress").getAttribute("value")).toBe("42.4");
    expect(await page.locator(".model-box").getByRole("button", { name: "Downloading…" }).isDisabled()).toBe(true);
    await page.getByText("Restart Tavro after permission changes, or if a running capture stops working.").waitFor();
    expect(await page.getByRole("button", { name: "Continue" }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Grant Microphone" }).click();
    await page.getByRole("button", { name: "Grant Microphone" }).getByText("Opening…").waitFor();
    expect(await page.getByRole("button", { name: "Grant Accessibility" }).isDisabled()).toBe(true);
    await page.getByText("Allow Tavro Lite in your system settings, then restart Tavro if it still shows as required.").waitFor();
    expect(await macWordsShown(page)).toEqual([]);
    await tab.screenshot("onboarding-permissions.png");
    await tab.settle("request_permission", { error: "Could not open Microphone settings: no handler for the address" });
    await page.getByText("Microphone: Could not open Microphone settings: no handler for the address").waitFor();
    expect(await tab.args("request_permission")).toEqual([{ permission: "microphone" }]);

    // Granted in the system's settings; the window gains focus again.
    await newStatus(tab, status());
    await page.getByText("✓ Speech model ready").waitFor();
    await page.locator(".permission-row--granted").nth(2).waitFor();
    await page.getByRole("button", { name: "Continue" }).click();

    await page.getByRole("heading", { name: "Ready to start" }).waitFor();
    await page.getByText("2 of 2").waitFor();
    expect(await page.locator(".usage-text").textContent()).toBe(kUsage);
    expect(await page.locator(".usage-text kbd").allTextContents()).toEqual(["Ctrl+G", "Ctrl+G", "Ctrl+V"]);
    expect(await page.locator(".ready-summary li").allTextContents()).toEqual([
      "✓ Included AI access ready",
      "✓ All three capture permissions ready",
      "✓ Speech model ready",
    ]);
    await page.getByText("Audio capture has not started yet.").waitFor();
    expect(await macWordsShown(page)).toEqual([]);
    const start = page.getByRole("button", { name: "Start Tavro", exact: true });
    expect(await start.isDisabled()).toBe(true);
    const consent = page.getByRole("checkbox", {
      name: "I agree to background screen capture, AI processing through Tavro's service, and hosting completed storyboards at shareable links.",
    });
    await consent.check();
    expect(await start.isEnabled()).toBe(true);

    // A permission revoked while this step shows.
    await newStatus(tab, status({ permissions: { screen_recording: false } }));
    await page.getByRole("alert").getByText("Setup requirements changed. Go back to restore the missing items.").waitFor();
    expect(await page.locator(".ready-summary li").nth(1).textContent()).toBe("○ All three capture permissions required");
    expect(await start.isDisabled()).toBe(true);
    await tab.screenshot("onboarding-ready-requirements-changed.png");

    await tab.script("get_onboarding_status", value(status()), value(status()), value(status({ audio: "starting" })), value(status({ audio: "ready" })));
    await tab.script("start_capture_setup", { value: null });
    await tab.script("complete_onboarding", { hold: true });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await start.click();
    await page.getByRole("button", { name: "Starting…" }).waitFor();
    await tab.settle("complete_onboarding", { value: null });
    await page.locator('[data-screen="widget"]').waitFor({ state: "attached" });
    expect(await tab.calls("start_capture_setup")).toBe(1);
    expect(await tab.modes()).toEqual(["setup", "widget"]);
  });

  it("says when the status cannot be had, and retries on request", async () => {
    const tab = await openPage(browser, {
      answers: { is_onboarding_complete: value(false), get_onboarding_status: [{ hold: true }, { error: "Storage not initialized" }] },
    });
    open = tab;
    await tab.page.getByText("Checking setup status…").waitFor();
    await tab.settle("get_onboarding_status", { error: { message: "Setup status is unavailable. Restart Tavro and try again." } });
    await tab.page.getByText("Could not check setup status: Setup status is unavailable. Restart Tavro and try again.").waitFor();
    await tab.screenshot("onboarding-status-error.png");
    const before = await tab.calls("get_onboarding_status");
    await tab.page.getByRole("button", { name: "Retry status check" }).click();
    await tab.page.waitForFunction((n) => window.__SCRIPTED__.namesCalled("get_onboarding_status").length > n, before);
    await tab.page.getByText("Could not check setup status: Storage not initialized").waitFor();
  });
});

describe("the settings panel", () => {
  it("shows every section, downloads the model, starts capture without completing onboarding, and closes to the widget", async () => {
    const missing = status({ permissions: { accessibility: false }, model: false, download: { state: "missing", percent: null, downloaded: 0, total: null } });
    const tab = await openPage(browser, {
      answers: {
        is_onboarding_complete: value(true),
        get_onboarding_status: value(missing),
        download_whisper_model: { hold: true },
        restart_app: { error: "Unknown command: restart_app" },
      },
    });
    open = tab;
    await tab.emit("tavro-open-settings", true);
    const dialog = tab.page.getByRole("dialog", { name: "Settings" });
    await dialog.getByText("Tavro provides AI review and shareable links during this beta. No personal API key or hosting account is needed. Usage limits apply.").waitFor();
    expect(await dialog.locator(".section-title").allTextContents()).toEqual(["Included AI access", "Permissions", "Speech", "Capture", "Using Tavro"]);
    expect(await dialog.locator(".section-title").first().evaluate((e) => getComputedStyle(e).textTransform)).toBe("uppercase");
    expect((await rowState(dialog)).map((r) => r.mark)).toEqual(["Granted", "Granted", "Required"]);
    await dialog.getByText("Audio capture has not started yet.").waitFor();
    expect(await dialog.getByRole("button", { name: "Start capture" }).isDisabled()).toBe(true);
    await dialog.getByText("Grant all three permissions and download the speech model to start capture.").waitFor();
    expect(await dialog.locator(".usage-text").textContent()).toBe(kUsage);
    expect(await dialog.locator(".privacy-text").textContent()).toBe(kPrivacy);
    await tab.screenshot("settings-not-ready.png");

    await dialog.getByRole("button", { name: "Download speech model" }).click();
    await dialog.locator(".model-progress").getByText("Downloading…", { exact: true }).waitFor();
    await tab.emit("whisper-download-progress", { state: "downloading", percent: null, downloaded: 12.34 * MB, total: null, error: null });
    await dialog.getByText("Downloading… · 12.3 MB downloaded").waitFor();
    await tab.screenshot("settings-downloading.png");
    await tab.settle("download_whisper_model", { error: "Whisper download failed: HTTP 503" });
    await dialog.getByText("Whisper download failed: HTTP 503").waitFor();
    await dialog.getByRole("button", { name: "Retry download" }).waitFor();

    await dialog.getByRole("button", { name: "Restart Tavro" }).click();
    await dialog.getByText("Could not restart Tavro: Unknown command: restart_app").waitFor();
    expect(await tab.calls("restart_app")).toBe(1);

    await tab.script("get_onboarding_status", value(status()), value(status()), value(status({ audio: "ready" })));
    const before = await tab.calls("get_onboarding_status");
    await dialog.getByRole("button", { name: "Re-check" }).click();
    await tab.page.waitForFunction((n) => window.__SCRIPTED__.namesCalled("get_onboarding_status").length > n, before);
    const start = dialog.getByRole("button", { name: "Start capture" });
    await tab.page.waitForFunction(() => !document.querySelector<HTMLButtonElement>(".settings-panel .button-primary")?.disabled);
    await start.click();
    await dialog.getByText("Capture is ready for Ctrl+G.").waitFor();
    await start.waitFor({ state: "detached" });
    expect(await tab.calls("start_capture_setup")).toBe(1);
    expect(await tab.calls("complete_onboarding")).toBe(0);
    // The model arrived after all: the box's old failure is gone with it.
    await dialog.getByText("✓ Speech model ready").waitFor();
    expect(await dialog.getByText("Whisper download failed: HTTP 503").count()).toBe(0);
    expect(await macWordsShown(tab.page)).toEqual([]);
    await tab.screenshot("settings-ready.png");

    await dialog.getByRole("button", { name: "Close settings" }).click();
    await tab.page.locator('[data-screen="widget"]').waitFor({ state: "attached" });
  });
});

describe("the speech choices in settings", () => {
  const settings = (change: object = {}) => ({ engine: "auto", keep_model_loaded: "15m", engine_in_use: "parakeet", ...change });

  it("show the stored choices, store a new engine and show its model, and store the idle time", async () => {
    const parakeetMissing = status({ model: false, download: { state: "missing", percent: null, downloaded: 0, total: null } });
    const tab = await openPage(browser, {
      answers: {
        is_onboarding_complete: value(true),
        get_onboarding_status: value(status()),
        get_speech_settings: value(settings()),
        set_speech_engine: { hold: true },
        set_keep_model_loaded: value(settings({ engine: "whisper", engine_in_use: "whisper", keep_model_loaded: "always" })),
      },
    });
    open = tab;
    await tab.emit("tavro-open-settings", true);
    const dialog = tab.page.getByRole("dialog", { name: "Settings" });
    const engine = dialog.getByLabel("Speech recognition");
    const keep = dialog.getByLabel("Keep the speech model loaded");
    await dialog.getByText("✓ Speech model ready").waitFor();
    await tab.page.waitForFunction(() => document.querySelector<HTMLSelectElement>(".choice-select")?.value === "auto");
    const shown = (select: typeof engine) =>
      select.evaluate((e: HTMLSelectElement) => ({ value: e.value, options: [...e.options].map((o) => o.textContent) }));
    expect(await shown(engine)).toEqual({ value: "auto", options: ["Automatic", "Whisper (large-v3-turbo)", "Parakeet (faster on CPU)"] });
    expect(await shown(keep)).toEqual({ value: "15m", options: ["always", "15 minutes after use", "5 minutes after use"] });
    await tab.screenshot("settings-speech.png");

    // The other engine's model is not on disk yet: the box offers its download once the choice is stored.
    await tab.script("get_onboarding_status", value(parakeetMissing));
    await engine.selectOption("whisper");
    expect(await engine.isDisabled()).toBe(true);
    await tab.settle("set_speech_engine", value(settings({ engine: "whisper", engine_in_use: "whisper" })));
    await dialog.getByRole("button", { name: "Download speech model" }).waitFor();
    expect(await tab.args("set_speech_engine")).toEqual([{ engine: "whisper" }]);

    await keep.selectOption({ label: "always" });
    await tab.page.waitForFunction(() => !document.querySelector<HTMLSelectElement>(".choice-select")?.disabled);
    expect(await tab.args("set_keep_model_loaded")).toEqual([{ keep: "always" }]);
    expect(await shown(engine)).toMatchObject({ value: "whisper" });
    expect(await shown(keep)).toMatchObject({ value: "always" });
  });
});

describe("the accessibility row", () => {
  it("explains the desktop-wide switch, turns it on only after consent, and settings turn it off again", async () => {
    const off = status({ permissions: { accessibility: false } });
    const tab = await openPage(browser, {
      answers: { is_onboarding_complete: value(false), get_onboarding_status: value(off), request_permission: { hold: true } },
    });
    open = tab;
    const page = tab.page;
    await page.getByRole("button", { name: "Get started" }).click();
    const row = page.locator('[data-permission="accessibility"]');

    // "Grant" only explains; "Not now" closes the explanation without asking the back end.
    await row.getByRole("button", { name: "Grant Accessibility" }).click();
    const consent = row.getByRole("group", { name: "Desktop accessibility" });
    await consent.getByText(kAccessibilityExplanation).waitFor();
    await consent.getByText(kBrowserRestart).waitFor();
    await tab.screenshot("onboarding-accessibility-consent.png");
    await consent.getByRole("button", { name: "Not now" }).click();
    await consent.waitFor({ state: "detached" });
    expect(await tab.calls("request_permission")).toBe(0);

    await row.getByRole("button", { name: "Grant Accessibility" }).click();
    await row.getByRole("button", { name: "Switch on desktop accessibility" }).click();
    await row.getByRole("button", { name: "Grant Accessibility" }).getByText("Opening…").waitFor();
    await tab.script("get_onboarding_status", value(status()));
    await tab.settle("request_permission", { value: null });
    expect(await tab.args("request_permission")).toEqual([{ permission: "accessibility" }]);
    await row.getByText(`${kAccessibilityOn} ${kBrowserRestart}`).waitFor();
    expect(await row.getByRole("button", { name: "Switch off desktop accessibility" }).count()).toBe(0);
    await tab.context.close();

    // Settings offer the way back.
    const settings = await openPage(browser, {
      answers: { is_onboarding_complete: value(true), get_onboarding_status: value(status()), revoke_permission: { hold: true } },
    });
    open = settings;
    await settings.emit("tavro-open-settings", true);
    const dialog = settings.page.getByRole("dialog", { name: "Settings" });
    const settingsRow = dialog.locator('[data-permission="accessibility"]');
    await settingsRow.getByText(kSwitchOffNote).waitFor();
    await settings.screenshot("settings-accessibility-on.png");
    await settingsRow.getByRole("button", { name: "Switch off desktop accessibility" }).click();
    await settingsRow.getByText("Switching off…").waitFor();
    await settings.script("get_onboarding_status", value(off));
    await settings.settle("revoke_permission", { value: null });
    expect(await settings.args("revoke_permission")).toEqual([{ permission: "accessibility" }]);
    await settingsRow.getByRole("button", { name: "Grant Accessibility" }).waitFor();
    expect(await settingsRow.getByText(kAccessibilityOn).count()).toBe(0);
  });
});
