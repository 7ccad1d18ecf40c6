import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { bubbleParts, panelTexts } from "../../src/screens/widget/bubble";
import { kStoryboardShownMs, WidgetModel } from "../../src/screens/widget/widgetModel";
import { createScriptedBridge, type ScriptOptions } from "../scriptedBridge";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Lets every answer already given run its handlers.
const settled = () => vi.advanceTimersByTimeAsync(0);

function widget(options: ScriptOptions = {}) {
  const scripted = createScriptedBridge(options);
  const model = new WidgetModel(scripted.bridge);
  model.start();
  const view = () => model.getView();
  const setState = async (state: string) => {
    scripted.emit("tavro-state-changed", state);
    await settled();
  };
  const panel = () => panelTexts(view());
  const visibility = () => scripted.argsOf("set_overlay_visible").map((a) => a.visible);
  return { scripted, model, view, setState, panel, visibility };
}

const kLocal = {
  task_id: "t1",
  id: "sb-local",
  link: "",
  preview_url: "",
  hosted: false,
  upload_error: "Sharing is temporarily at its beta limit. Try later, or use Copy image.",
  clipboard_text: "…",
  screenshot_count: 2,
};
const kHosted = { ...kLocal, id: "sb-hosted", link: "https://files.example/shared/v1/x/storyboard.txt", hosted: true, upload_error: null };

describe("the bubble through a turn", () => {
  it("shows what each state and event asks for, and clears it when the turn moves on", async () => {
    const { scripted, view, setState } = widget();
    await settled();
    const parts = () => bubbleParts(view());
    expect(parts()).toEqual({ listening: false, notHeard: false, working: null, speaking: null, error: false, panel: false });

    await setState("listening");
    expect(parts().listening).toBe(true);

    await setState("working");
    expect(parts().working).toBe("Creating storyboard…");
    scripted.emit("tavro-thinking", "Reading your screen...");
    expect(parts().working).toBe("Reading your screen...");

    await setState("speaking");
    expect(parts().speaking).toEqual({ text: "...", chips: false });
    scripted.emit("tavro-speaking-text", { text: "  Done. Want me to share it?  ", task_id: "t1" });
    scripted.emit("tavro-speaking-text", { text: "   ", task_id: null }); // blank: the text stays
    expect(view().speakingText).toBe("Done. Want me to share it?");
    expect(view().speakingTaskId).toBeNull();
    scripted.emit("tavro-quick-reply", { question: "Share it?", task_id: "t1" });
    expect(parts().speaking).toEqual({ text: "Done. Want me to share it?", chips: true });

    await setState("idle");
    expect(view()).toMatchObject({ speakingText: null, speakingTaskId: null, thinkingText: null, quickReply: null });
    expect(parts().speaking).toBeNull();

    await setState("error");
    expect(parts()).toMatchObject({ error: true, listening: false });
  });

  it("answers a quick reply once: the chips go and the answer is sent as a command", async () => {
    const { scripted, model, view, setState } = widget({ answers: { send_command: { error: "Command channel closed" } } });
    await setState("speaking");
    scripted.emit("tavro-quick-reply", { question: "Share it?", task_id: "t1" });
    model.answerQuickReply("no");
    await settled();
    expect(view().quickReply).toBeNull();
    expect(scripted.argsOf("send_command")).toEqual([{ text: "no" }]);
  });

  it("shows \"Didn't catch that\" for 1.8 s while idle, with the window up for that time", async () => {
    const { scripted, view, visibility } = widget();
    await settled();
    scripted.emit("tavro-not-heard", null);
    expect(bubbleParts(view()).notHeard).toBe(true);
    await vi.advanceTimersByTimeAsync(1799);
    expect(view().notHeard).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(view().notHeard).toBe(false);
    expect(visibility()).toEqual([true, false]);
  });

  it("asks for the window only when its visibility changes, and a new turn lowers the not-heard flag", async () => {
    const { scripted, view, setState, visibility } = widget();
    await settled();
    scripted.emit("tavro-not-heard", null);
    await setState("listening");
    expect(view().notHeard).toBe(false);
    await setState("working");
    await setState("speaking");
    await setState("idle");
    expect(visibility()).toEqual([true, false]);
  });
});

describe("the storyboard panel", () => {
  it("copies a storyboard that could not be uploaded as an image at once, and offers the retry", async () => {
    const { scripted, panel } = widget({ answers: { copy_storyboard_image: { hold: true } } });
    scripted.emit("tavro-storyboard-ready", kLocal);
    scripted.emit("tavro-storyboard-ready", kLocal); // announced twice: one panel, one copy
    await settled();
    expect(scripted.argsOf("copy_storyboard_image")).toEqual([{ id: "sb-local" }]);
    expect(panel()).toEqual({
      title: "Copying image…",
      hint: "Preparing text + screenshots for pasting…",
      primary: "Copying…",
      secondary: "Retry upload",
      secondaryAction: "retry",
      busy: true,
    });
    scripted.settle("copy_storyboard_image", { value: null });
    await settled();
    // The copy is done, and the hint says again why there is no link.
    expect(panel()).toEqual({
      title: "Image copied",
      hint: kLocal.upload_error,
      primary: "Copy image again",
      secondary: "Retry upload",
      secondaryAction: "retry",
      busy: false,
    });
  });

  it.each([
    ["a hosted storyboard", kHosted, "Press Ctrl+V to paste text + screenshots."],
    ["one whose upload failed", kLocal, kLocal.upload_error],
    ["one that was not uploaded and says nothing why", { ...kLocal, upload_error: null }, "Upload didn't finish. Retry, or copy the image."],
  ])("after the automatic image copy, the hint of %s", async (_, payload, hint) => {
    const { scripted, panel } = widget();
    scripted.emit("tavro-storyboard-ready", payload);
    await settled();
    expect(panel()).toMatchObject({ title: "Image copied", hint });
  });

  it("a hosted storyboard offers its link; copying it twice runs the two copies one after the other", async () => {
    const { scripted, model, panel } = widget({ answers: { copy_storyboard_link: { hold: true } } });
    scripted.emit("tavro-storyboard-ready", kHosted);
    await settled();
    expect(panel()).toMatchObject({ title: "Image copied", secondary: "Copy link", secondaryAction: "copy-link" });
    model.copy("link");
    model.copy("link");
    await settled();
    expect(scripted.held("copy_storyboard_link")).toBe(1);
    expect(panel()).toMatchObject({ title: "Copying link…", hint: "Putting the link on your clipboard…", secondary: "Copying…" });
    scripted.settle("copy_storyboard_link", { value: null });
    await settled();
    // The first copy ended, but the status belongs to the second, which is now running.
    expect(scripted.held("copy_storyboard_link")).toBe(1);
    expect(panel()?.title).toBe("Copying link…");
    scripted.settle("copy_storyboard_link", { value: null });
    await settled();
    expect(scripted.argsOf("copy_storyboard_link")).toEqual([{ id: "sb-hosted" }, { id: "sb-hosted" }]);
    expect(panel()).toMatchObject({
      title: "Link copied",
      hint: "Press Ctrl+V to share. Anyone with the link can view it.",
      secondary: "Copy link again",
    });
  });

  it("says a copy failed without the back end's wording", async () => {
    const { scripted, panel } = widget({ answers: { copy_storyboard_image: { error: "osascript spawn failed: x" } } });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    scripted.emit("tavro-storyboard-ready", kHosted);
    await settled();
    expect(panel()).toMatchObject({ title: "Storyboard ready", hint: "Couldn't copy. Please try again.", primary: "Copy image" });
  });

  it("a successful retry makes the storyboard hosted, copies its link and keeps the panel another 40 s", async () => {
    const links = { index_url: "https://files.example/shared/v1/x/storyboard.txt", image_urls: [], pdf_url: "https://files.example/shared/v1/x/storyboard.pdf" };
    const { scripted, model, view, panel } = widget({ answers: { retry_storyboard_upload: { hold: true } } });
    scripted.emit("tavro-storyboard-ready", kLocal);
    await vi.advanceTimersByTimeAsync(30_000);
    void model.retryUpload();
    void model.retryUpload(); // ignored while uploading
    expect(panel()).toMatchObject({ title: "Uploading storyboard…", hint: "Getting a shareable link…", secondary: "Uploading…", busy: true });
    scripted.settle("retry_storyboard_upload", { value: links });
    await settled();
    expect(scripted.argsOf("retry_storyboard_upload")).toEqual([{ id: "sb-local" }]);
    expect(view().storyboard).toMatchObject({ link: links.index_url, preview_url: links.pdf_url, hosted: true, upload_error: null });
    expect(scripted.argsOf("copy_storyboard_link")).toEqual([{ id: "sb-local" }]);
    expect(panel()).toMatchObject({ title: "Link copied", primary: "Copy image", secondary: "Copy link again" });
    await vi.advanceTimersByTimeAsync(kStoryboardShownMs - 1);
    expect(view().storyboard).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(view().storyboard).toBeNull();
  });

  it("holds the 40-second dismissal while a retry the user just started runs", async () => {
    const { scripted, model, view, panel } = widget({ answers: { retry_storyboard_upload: { hold: true } } });
    scripted.emit("tavro-storyboard-ready", kLocal);
    await vi.advanceTimersByTimeAsync(kStoryboardShownMs - 500);
    void model.retryUpload();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(view()).toMatchObject({ storyboard: { id: "sb-local" }, uploading: true });
    scripted.settle("retry_storyboard_upload", { error: "Couldn't upload. Check your connection, then retry. Your storyboard is saved locally." });
    await settled();
    expect(panel()).toMatchObject({
      title: "Storyboard saved locally",
      hint: "Couldn't upload. Check your connection, then retry. Your storyboard is saved locally.",
      busy: false,
    });
    // The failed answer changed the storyboard: another full 40 seconds from here.
    await vi.advanceTimersByTimeAsync(kStoryboardShownMs - 1);
    expect(view().storyboard).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(view().storyboard).toBeNull();
  });

  it.each([
    ["the back end's message", "Couldn't upload the storyboard. Retry upload, or use Copy image.", "Couldn't upload the storyboard. Retry upload, or use Copy image."],
    ["a message inside an error", { message: "The upload service returned an invalid response." }, "The upload service returned an invalid response."],
    ["the fallback for anything else", 42, "Couldn't upload. Please retry."],
  ])("a failed retry shows %s in the hint", async (_, error, hint) => {
    const { scripted, model, panel } = widget({ answers: { retry_storyboard_upload: { error } } });
    scripted.emit("tavro-storyboard-ready", kLocal);
    await settled();
    await model.retryUpload();
    expect(panel()).toMatchObject({ title: "Storyboard saved locally", hint, primary: "Copy image", secondary: "Retry upload", busy: false });
  });

  it("ignores answers for a storyboard that was replaced, and drops its queued copies", async () => {
    const { scripted, model, view, panel } = widget({
      answers: { copy_storyboard_image: { hold: true }, retry_storyboard_upload: { hold: true } },
    });
    scripted.emit("tavro-storyboard-ready", kLocal);
    await settled();
    void model.retryUpload();
    model.copy("link"); // queued behind the running image copy
    scripted.emit("tavro-storyboard-ready", kHosted);
    expect(view().uploading).toBe(false);
    scripted.settle("retry_storyboard_upload", { value: { index_url: "https://files.example/old", pdf_url: null } });
    scripted.settle("copy_storyboard_image", { value: null });
    await settled();
    // The old link copy never reached the back end; the new storyboard's image copy did.
    expect(scripted.argsOf("copy_storyboard_link")).toEqual([]);
    expect(scripted.argsOf("copy_storyboard_image")).toEqual([{ id: "sb-local" }, { id: "sb-hosted" }]);
    expect(view().storyboard).toMatchObject({ id: "sb-hosted", link: kHosted.link });
    expect(panel()?.title).toBe("Copying image…");
    scripted.settle("copy_storyboard_image", { value: null });
    await settled();
    expect(panel()?.title).toBe("Image copied");
  });

  it.each([
    ["a new turn", async (t: ReturnType<typeof widget>) => t.setState("listening")],
    ["its close button", async (t: ReturnType<typeof widget>) => t.model.dismissStoryboard()],
    ["40 seconds", async () => vi.advanceTimersByTimeAsync(kStoryboardShownMs)],
  ])("is dismissed by %s, and the same storyboard can then open it again", async (_, dismiss) => {
    const t = widget();
    t.scripted.emit("tavro-storyboard-ready", kHosted);
    await settled();
    expect(bubbleParts(t.view()).panel).toBe(true);
    await dismiss(t);
    expect(t.view()).toMatchObject({ storyboard: null, uploading: false, copy: { copying: null, copied: null, failed: false } });
    await t.setState("idle");
    t.scripted.emit("tavro-storyboard-ready", kHosted);
    expect(bubbleParts(t.view()).panel).toBe(true);
  });

  it("hides behind a running turn's dots and hides the speaking text while shown", async () => {
    const { scripted, view, setState } = widget();
    scripted.emit("tavro-storyboard-ready", kHosted);
    await setState("working");
    expect(bubbleParts(view())).toMatchObject({ panel: false, working: "Creating storyboard…" });
    await setState("speaking");
    scripted.emit("tavro-speaking-text", { text: "Here it is.", task_id: "t1" });
    expect(bubbleParts(view())).toMatchObject({ panel: true, speaking: null });
  });

  it("changes nothing and sends nothing once the widget is gone", async () => {
    const { scripted, model, view } = widget({ answers: { copy_storyboard_image: { hold: true } } });
    scripted.emit("tavro-storyboard-ready", kHosted);
    model.stop();
    const before = view();
    const sent = scripted.calls.length;
    scripted.settle("copy_storyboard_image", { value: null });
    scripted.emit("tavro-storyboard-ready", kLocal);
    await vi.advanceTimersByTimeAsync(kStoryboardShownMs * 2);
    expect(view()).toBe(before);
    expect(scripted.calls.length).toBe(sent);
  });
});
