import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";

import { launchBrowser, openPage, type OpenPage } from "./harness";

let browser: Browser;
let open: OpenPage | null = null;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  // Whatever the test did, the page never threw and never reached for the network.
  expect(open?.pageErrors ?? []).toEqual([]);
  expect(open?.foreignRequests ?? []).toEqual([]);
  await open?.context.close();
  open = null;
});

async function start(...args: Parameters<typeof openPage> extends [Browser, ...infer Rest] ? Rest : never) {
  open = await openPage(browser, ...args);
  return open;
}

describe("the page", () => {
  it("is one transparent document with its root, one script module and one style sheet", async () => {
    const { page } = await start({ answers: { is_onboarding_complete: { hold: true } } });
    const doc = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
      title: document.title,
      roots: document.querySelectorAll("#root").length,
      modules: document.querySelectorAll('script[type="module"]').length,
      scripts: document.scripts.length,
      sheets: document.styleSheets.length,
      html: getComputedStyle(document.documentElement).backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
      overflow: getComputedStyle(document.body).overflow,
      font: getComputedStyle(document.body).fontFamily,
    }));
    expect(doc).toEqual({
      lang: "en",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0",
      title: "Tavro",
      roots: 1,
      modules: 1,
      scripts: 1,
      sheets: 1,
      html: "rgba(0, 0, 0, 0)",
      body: "rgba(0, 0, 0, 0)",
      overflow: "hidden",
      font: '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif',
    });
  });

  it("says \"Opening Tavro…\" until the onboarding check and the window mode are settled", async () => {
    const tab = await start({ answers: { is_onboarding_complete: { hold: true }, set_ui_mode: { hold: true } } });
    await expect(tab.page.getByRole("status").textContent()).resolves.toBe("Opening Tavro…");
    await tab.screenshot("ui-opening.png");
    await tab.settle("is_onboarding_complete", { value: true });
    await tab.settle("set_ui_mode", { value: null });
    await tab.settle("set_ui_mode", { value: null });
    await tab.page.locator('[data-screen="widget"]').waitFor({ state: "attached" });
    expect(await tab.modes()).toEqual(["setup", "widget"]);
    expect(await tab.page.getByText("Opening Tavro…").count()).toBe(0);
  });

  it.each([
    [false, '[data-screen="onboarding"]', ["setup"]],
    [true, '[data-screen="widget"]', ["setup", "widget"]],
  ])("after the onboarding check answers %s it shows %s", async (complete, selector, modes) => {
    const tab = await start({ answers: { is_onboarding_complete: { value: complete } } });
    await tab.page.locator(selector).waitFor({ state: "attached" });
    expect(await tab.modes()).toEqual(modes);
    await tab.screenshot(`ui-after-check-${complete ? "widget" : "onboarding"}.png`);
  });

  it("opens the settings from tavro-open-settings, even over a late onboarding answer, and closes to the widget", async () => {
    const tab = await start({ answers: { is_onboarding_complete: { hold: true } } });
    await tab.page.getByText("Opening Tavro…").waitFor();
    await tab.emit("tavro-open-settings", true);
    await tab.settle("is_onboarding_complete", { value: false });
    const dialog = tab.page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    await tab.screenshot("ui-settings.png");
    await tab.page.getByRole("button", { name: "Close settings" }).click();
    await tab.page.locator('[data-screen="widget"]').waitFor({ state: "attached" });
    expect(await tab.modes()).toEqual(["setup", "widget"]);
  });
});

describe("start-up errors", () => {
  it("shows each failure with its own retry, which runs that step again", async () => {
    const tab = await start({
      answers: {
        is_onboarding_complete: { error: "marker unreadable for sk-ant-api03-Zz_9-x" },
        set_ui_mode: { error: { message: "Tavro window not found" } },
      },
      failListen: { "tavro-open-settings": 17 },
    });
    const card = tab.page.getByRole("alert");
    await card.getByRole("heading", { name: "Tavro needs another try" }).waitFor();
    await expect(card.locator(".startup-error-text").allTextContents()).resolves.toEqual([
      "Could not check onboarding: marker unreadable for [redacted]",
      "Could not connect the Settings menu: Something went wrong. Please try again.",
      "Could not prepare the Tavro window: Tavro window not found",
    ]);
    await expect(card.getByRole("button").allTextContents()).resolves.toEqual([
      "Retry startup check",
      "Retry Settings connection",
      "Retry window setup",
    ]);
    await tab.screenshot("ui-startup-errors.png");

    await tab.script("is_onboarding_complete", { value: true });
    await card.getByRole("button", { name: "Retry startup check" }).click();
    await card.getByText("Could not check onboarding").waitFor({ state: "detached" });
    expect(await tab.calls("is_onboarding_complete")).toBe(2);

    await tab.setFailListen("tavro-open-settings", undefined);
    await card.getByRole("button", { name: "Retry Settings connection" }).click();
    await card.getByText("Could not connect the Settings menu").waitFor({ state: "detached" });

    await tab.script("set_ui_mode", { value: null });
    await card.getByRole("button", { name: "Retry window setup" }).click();
    await tab.page.locator('[data-screen="widget"]').waitFor({ state: "attached" });
    // The failed "setup" of the loading screen, then the retry with the mode the widget needs.
    expect(await tab.modes()).toEqual(["setup", "widget"]);
    // The settings connection is live again.
    await tab.emit("tavro-open-settings", true);
    await tab.page.getByRole("dialog", { name: "Settings" }).waitFor();
  });
});

describe("motion", () => {
  const pose = (tab: OpenPage, selector: string) =>
    tab.page.locator(selector).evaluateAll((elements) => ({
      running: document.getAnimations().filter((a) => a.playState === "running").length,
      heights: elements.map((e) => getComputedStyle(e).height),
      opacities: elements.map((e) => getComputedStyle(e).opacity),
    }));

  it("stands the listening bars and working dots still when reduced motion is asked for", async () => {
    const tab = await start(
      { answers: { is_onboarding_complete: { value: true }, get_state: { value: "listening" } } },
      "reduce",
    );
    await tab.page.locator(".listening-bar").first().waitFor();
    const bars = await pose(tab, ".listening-bar");
    expect(bars).toEqual({ running: 0, heights: Array(7).fill("12px"), opacities: Array(7).fill("0.7") });
    await tab.screenshot("ui-listening-reduced-motion.png");

    await tab.script("get_state", { value: "working" });
    await tab.emit("tavro-state-changed", "working");
    await tab.page.locator(".working-dot").first().waitFor();
    const dots = await pose(tab, ".working-dot");
    expect(dots).toEqual({ running: 0, heights: Array(3).fill("5px"), opacities: Array(3).fill("0.7") });
    await tab.screenshot("ui-working-reduced-motion.png");
  });

  it("animates them otherwise", async () => {
    const tab = await start({ answers: { is_onboarding_complete: { value: true }, get_state: { value: "listening" } } });
    await tab.page.locator(".listening-bar").first().waitFor();
    expect((await pose(tab, ".listening-bar")).running).toBe(7);
    await tab.screenshot("ui-listening.png");
  });
});
