import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";

import type { Answer } from "../scriptedBridge";
import { kWidgetViewport, launchBrowser, macWordsShown, openPage, type OpenPage } from "./harness";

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

// The widget in its 400 × 260 window, after onboarding.
async function widget(answers: Record<string, Answer | Answer[]> = {}, reducedMotion: "reduce" | "no-preference" = "no-preference") {
  open = await openPage(
    browser,
    { answers: { is_onboarding_complete: { value: true }, get_state: { value: "idle" }, ...answers } },
    reducedMotion,
    kWidgetViewport,
  );
  await open.page.locator('[data-screen="widget"]').waitFor({ state: "attached" });
  return open;
}

// The poll answers what the event said, so the state stays put.
async function setState(tab: OpenPage, state: string) {
  await tab.script("get_state", { value: state });
  await tab.emit("tavro-state-changed", state);
  await tab.page.locator(`[data-state="${state}"]`).waitFor({ state: "attached" });
}

// Waits until the appear spring has come to rest.
async function bubbleAtRest(tab: OpenPage) {
  await tab.page.waitForFunction(() => {
    const bubble = document.querySelector<HTMLElement>(".bubble");
    return bubble !== null && bubble.style.opacity === "1" && bubble.style.transform === "translateY(0px) scale(1)";
  });
}

const regionsSent = (tab: OpenPage) =>
  tab.args("set_overlay_hit_regions").then((all) => all.map((a) => a.regions as { x: number; y: number; width: number; height: number }[]));

describe("the bubble", () => {
  it("shows each assistant state with its texts, and asks for the window while it has something to show", async () => {
    const tab = await widget();
    const bubble = tab.page.locator(".bubble");

    await setState(tab, "listening");
    await bubble.getByText("Listening...").waitFor();
    expect(await tab.page.locator(".listening-bar").count()).toBe(7);
    await bubbleAtRest(tab);
    await tab.screenshot("widget-listening.png");

    await setState(tab, "working");
    await bubble.getByText("Creating storyboard…").waitFor();
    await tab.emit("tavro-thinking", "Reading your screen...");
    await bubble.getByText("Reading your screen...").waitFor();
    expect(await tab.page.locator(".working-dot").count()).toBe(3);
    await tab.screenshot("widget-working.png");

    await setState(tab, "speaking");
    await bubble.getByText("...", { exact: true }).waitFor();
    await tab.emit("tavro-speaking-text", { text: "  I made a storyboard of the login bug. Should I share it?  ", task_id: "t1" });
    await tab.emit("tavro-quick-reply", { question: "Should I share it?", task_id: "t1" });
    await bubble.getByRole("button", { name: "No" }).waitFor();
    expect(await tab.page.locator(".bubble-speaking-text").textContent()).toBe("I made a storyboard of the login bug. Should I share it?");
    await tab.screenshot("widget-speaking-quick-reply.png");
    await bubble.getByRole("button", { name: "Yes" }).click();
    await bubble.getByRole("button", { name: "Yes" }).waitFor({ state: "detached" });
    expect(await tab.args("send_command")).toEqual([{ text: "yes" }]);

    await setState(tab, "error");
    const error = bubble.getByText("Something went wrong.");
    await error.waitFor();
    expect(await error.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(220, 38, 38)");
    await tab.screenshot("widget-error.png");

    await setState(tab, "idle");
    await bubble.waitFor({ state: "detached" });
    await tab.emit("tavro-not-heard", null);
    await bubble.getByText("Didn't catch that").waitFor();
    await bubbleAtRest(tab);
    await tab.screenshot("widget-not-heard.png");
    // Gone again after 1.8 s.
    await bubble.waitFor({ state: "detached", timeout: 10_000 });

    expect((await tab.args("set_overlay_visible")).map((a) => a.visible)).toEqual([true, false, true, false]);
  });

  it("reports where the bubble is while it springs in, and an empty list once it has gone", async () => {
    const tab = await widget();
    await setState(tab, "listening");
    await bubbleAtRest(tab);
    const box = await tab.page.locator(".bubble").boundingBox();
    await tab.page.waitForFunction(
      (width) => {
        const calls = window.__SCRIPTED__.argsOf("set_overlay_hit_regions");
        const last = calls[calls.length - 1]?.regions as { width: number }[] | undefined;
        return last?.length === 1 && last[0].width === width;
      },
      box!.width,
    );
    const sent = await regionsSent(tab);
    const last = sent[sent.length - 1][0];
    expect(last).toEqual({ x: box!.x, y: box!.y, width: box!.width, height: box!.height });
    expect(last).toMatchObject({ x: 8, y: 8, width: 384 });
    // The bubble grew into place: several sizes on the way, none twice in a row.
    const widths = sent.filter((r) => r.length === 1).map((r) => r[0].width);
    expect(new Set(widths).size).toBeGreaterThan(2);
    expect(sent.map((r) => JSON.stringify(r)).every((text, i, all) => i === 0 || text !== all[i - 1])).toBe(true);

    await setState(tab, "idle");
    await tab.page.locator(".bubble").waitFor({ state: "detached" });
    await tab.page.waitForFunction(() => {
      const calls = window.__SCRIPTED__.argsOf("set_overlay_hit_regions");
      return (calls[calls.length - 1].regions as unknown[]).length === 0;
    });
  });

  it("with reduced motion appears at once in place, with nothing animating", async () => {
    const tab = await widget({}, "reduce");
    await setState(tab, "listening");
    await tab.page.locator(".bubble").getByText("Listening...").waitFor();
    const pose = await tab.page.locator(".bubble").evaluate((b) => ({
      opacity: (b as HTMLElement).style.opacity,
      transform: (b as HTMLElement).style.transform,
      running: document.getAnimations().filter((a) => a.playState === "running").length,
    }));
    expect(pose).toEqual({ opacity: "1", transform: "translateY(0px) scale(1)", running: 0 });
    // No sizes on the way: the first region sent for the bubble is its final one.
    await tab.page.waitForFunction(() => window.__SCRIPTED__.argsOf("set_overlay_hit_regions").some((a) => (a.regions as unknown[]).length > 0));
    const shown = (await regionsSent(tab)).filter((r) => r.length > 0);
    expect(shown[0]).toEqual([{ x: 8, y: 8, width: 384, height: shown[0][0].height }]);
  });

  it("drags the window from the bubble but not from its buttons, and saves where it was left", async () => {
    const tab = await widget();
    await setState(tab, "speaking");
    await tab.emit("tavro-quick-reply", { question: "Share it?", task_id: "t1" });
    await bubbleAtRest(tab);
    await tab.page.locator(".bubble-speaking-text").dispatchEvent("mousedown", { button: 0 });
    await tab.page.locator(".chip--no").dispatchEvent("mousedown", { button: 0 });
    expect(await tab.calls("start_window_drag")).toBe(1);
    // The press that hands the pointer to the window system starts no text selection.
    const box = (await tab.page.locator(".bubble-speaking-text").boundingBox())!;
    await tab.page.mouse.move(box.x + 4, box.y + box.height / 2);
    await tab.page.mouse.down();
    await tab.page.mouse.move(box.x + box.width - 4, box.y + box.height / 2, { steps: 5 });
    await tab.page.mouse.up();
    expect(await tab.page.evaluate(() => window.getSelection()?.toString())).toBe("");

    await tab.emit("tavro-window-moved", { x: 900, y: 60 });
    await tab.emit("tavro-window-moved", { x: 1210.4, y: 48.6 });
    await tab.page.waitForFunction(() => window.__SCRIPTED__.argsOf("save_overlay_position").length > 0);
    expect(await tab.args("save_overlay_position")).toEqual([{ x: 1210, y: 49 }]);
  });
});

describe("the storyboard panel", () => {
  const kHosted = {
    task_id: "t1",
    id: "4b0c6d1e-1f7a-4a53-9b43-0c1f7c2d9e11",
    link: "https://files.example/shared/v1/4b0c6d1e-1f7a-4a53-9b43-0c1f7c2d9e11/storyboard.txt",
    preview_url: "https://files.example/shared/v1/4b0c6d1e-1f7a-4a53-9b43-0c1f7c2d9e11/storyboard.pdf",
    hosted: true,
    upload_error: null,
    clipboard_text: "Storyboard",
    screenshot_count: 3,
  };
  const kLocal = {
    ...kHosted,
    id: "9d3e2a40-5c7b-4d8e-a1f2-6b3c4d5e6f70",
    link: "",
    preview_url: "",
    hosted: false,
    upload_error: "Sharing is temporarily at its beta limit. Try later, or use Copy image.",
  };

  it("copies a hosted storyboard's image at once, then its link, and closes with Dismiss", async () => {
    const tab = await widget({ copy_storyboard_image: [{ hold: true }, { value: null }] });
    await tab.emit("tavro-storyboard-ready", kHosted);
    const panel = tab.page.locator(".storyboard-panel");
    await panel.getByText("Copying image…").waitFor();
    await panel.getByText("Preparing text + screenshots for pasting…").waitFor();
    expect(await panel.getByRole("button", { name: "Copying…" }).isDisabled()).toBe(true);
    expect(await panel.getByRole("button", { name: "Copy link" }).isDisabled()).toBe(true);
    await tab.settle("copy_storyboard_image", { value: null });
    await panel.getByText("Image copied").waitFor();
    await panel.getByText("Press Ctrl+V to paste text + screenshots.").waitFor();
    await bubbleAtRest(tab);
    expect(await macWordsShown(tab.page)).toEqual([]);
    await tab.screenshot("widget-storyboard-image-copied.png");

    await panel.getByRole("button", { name: "Copy link" }).click();
    await panel.getByText("Link copied").waitFor();
    await panel.getByRole("button", { name: "Copy link again" }).waitFor();
    await panel.getByText("Press Ctrl+V to share. Anyone with the link can view it.").waitFor();
    expect(await macWordsShown(tab.page)).toEqual([]);
    await panel.getByRole("button", { name: "Copy image", exact: true }).click();
    await panel.getByText("Image copied").waitFor();
    await panel.getByRole("button", { name: "Copy image again" }).waitFor();
    expect(await tab.args("copy_storyboard_image")).toEqual([{ id: kHosted.id }, { id: kHosted.id }]);
    expect(await tab.args("copy_storyboard_link")).toEqual([{ id: kHosted.id }]);
    expect(await panel.locator(".panel-hint").getAttribute("aria-live")).toBe("polite");

    await panel.getByRole("button", { name: "Dismiss" }).click();
    await tab.page.locator(".bubble").waitFor({ state: "detached" });
  });

  it("offers a retry for a storyboard saved locally, which turns it into a copied link", async () => {
    const tab = await widget({ copy_storyboard_image: { error: "Couldn't set clipboard image: no display" }, retry_storyboard_upload: { hold: true } });
    await tab.emit("tavro-storyboard-ready", kLocal);
    const panel = tab.page.locator(".storyboard-panel");
    await panel.getByText("Couldn't copy. Please try again.").waitFor();
    await panel.getByText("Storyboard saved locally").waitFor();
    await bubbleAtRest(tab);
    await tab.screenshot("widget-storyboard-copy-failed.png");

    await panel.getByRole("button", { name: "Retry upload" }).click();
    await panel.getByText("Uploading storyboard…").waitFor();
    await panel.getByText("Getting a shareable link…").waitFor();
    await panel.getByRole("button", { name: "Uploading…" }).waitFor();
    await tab.screenshot("widget-storyboard-uploading.png");
    await tab.settle("retry_storyboard_upload", {
      value: { index_url: "https://files.example/shared/v1/x/storyboard.txt", image_urls: [], pdf_url: "https://files.example/shared/v1/x/storyboard.pdf" },
    });
    await panel.getByText("Link copied").waitFor();
    await panel.getByRole("button", { name: "Copy link again" }).waitFor();
    expect(await tab.args("retry_storyboard_upload")).toEqual([{ id: kLocal.id }]);
    expect(await tab.args("copy_storyboard_link")).toEqual([{ id: kLocal.id }]);
    await tab.screenshot("widget-storyboard-link-copied.png");
  });

  it("shows the upload error of a storyboard saved locally, and leaves for the next turn's wave", async () => {
    const tab = await widget({ copy_storyboard_image: { hold: true } });
    await tab.emit("tavro-storyboard-ready", kLocal);
    const panel = tab.page.locator(".storyboard-panel");
    await panel.getByText("Preparing text + screenshots for pasting…").waitFor();
    await tab.settle("copy_storyboard_image", { value: null });
    // The automatic copy is done; the hint says again why there is no link.
    await panel.getByText("Image copied").waitFor();
    await panel.getByText(kLocal.upload_error).waitFor();
    await panel.getByRole("button", { name: "Retry upload" }).waitFor();
    await tab.script("retry_storyboard_upload", { error: "This storyboard is too large to host. Copy image is still available." });
    await panel.getByRole("button", { name: "Retry upload" }).click();
    await panel.getByText("This storyboard is too large to host. Copy image is still available.").waitFor();
    await panel.getByText("Storyboard saved locally").waitFor();
    await bubbleAtRest(tab);
    await tab.screenshot("widget-storyboard-saved-locally.png");

    await setState(tab, "listening");
    await panel.waitFor({ state: "detached" });
    await tab.page.locator(".bubble").getByText("Listening...").waitFor();
  });
});
