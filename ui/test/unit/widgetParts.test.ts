import { afterEach, describe, expect, it, vi } from "vitest";

import { HitRegionReporter, type HitRegion } from "../../src/screens/widget/hitRegions";
import { advanceSpring, atRest, bubblePose, type Motion } from "../../src/screens/widget/spring";
import { isHosted, parseStoryboard } from "../../src/screens/widget/storyboard";
import { kSavePositionDelayMs, PositionSaver, startsWindowDrag } from "../../src/screens/widget/windowMoves";
import { createScriptedBridge } from "../scriptedBridge";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("a hosted storyboard", () => {
  it.each([
    ["https://files.example/shared/v1/x/storyboard.txt", true, true],
    ["https://files.example/shared/v1/x/storyboard.txt", false, false],
    ["http://files.example/storyboard.txt", true, false],
    ["https://user:secret@files.example/storyboard.txt", true, false],
    ["https://user@files.example/storyboard.txt", true, false],
    ["file:///home/u/.tavro-lite/storyboards/x/index.html", true, false],
    ["/home/u/.tavro-lite/storyboards/x", true, false],
    ["", true, false],
  ])("%s with hosted %s: %s", (link, hosted, expected) => {
    expect(isHosted({ link, hosted })).toBe(expected);
  });

  it("needs an ID in the payload, and a missing hosted flag does not count as failed", () => {
    expect(parseStoryboard({ link: "https://a.example/x" })).toBeNull();
    expect(parseStoryboard({ id: "" })).toBeNull();
    expect(parseStoryboard({ id: "sb", link: "https://a.example/x" })).toMatchObject({ id: "sb", hosted: true, upload_error: null });
  });
});

describe("hit-region reporting", () => {
  const region = (width: number): HitRegion => ({ x: 8, y: 8, width, height: 40 });
  const sent = (scripted: ReturnType<typeof createScriptedBridge>) =>
    scripted.argsOf("set_overlay_hit_regions").map((a) => (a.regions as HitRegion[]).map((r) => r.width));

  it("sends a list only when it changed, in order, with only the newest waiting behind a running call", async () => {
    const scripted = createScriptedBridge({ answers: { set_overlay_hit_regions: { hold: true } } });
    const reporter = new HitRegionReporter(scripted.bridge);
    reporter.report([region(300)]);
    reporter.report([region(300)]);
    reporter.report([region(340)]);
    reporter.report([region(384)]);
    expect(sent(scripted)).toEqual([[300]]);
    scripted.settle("set_overlay_hit_regions", { value: null });
    await vi.waitFor(() => expect(sent(scripted)).toEqual([[300], [384]]));
    scripted.settle("set_overlay_hit_regions", { value: null });
    reporter.report([region(384)]);
    reporter.finish();
    await vi.waitFor(() => expect(sent(scripted)).toEqual([[300], [384], []]));
  });

  it("logs a failed update and sends the same list again at the next report", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const scripted = createScriptedBridge({
      answers: { set_overlay_hit_regions: [{ error: "Invalid widget hit regions" }, { value: null }] },
    });
    const reporter = new HitRegionReporter(scripted.bridge);
    reporter.report([region(384)]);
    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith("Widget hit-test update failed:", "Invalid widget hit regions"));
    reporter.report([region(384)]);
    reporter.report([region(384)]);
    await vi.waitFor(() => expect(sent(scripted)).toEqual([[384], [384]]));
  });
});

describe("moving the window", () => {
  it("saves the last position 400 ms after the last move, in whole pixels", async () => {
    vi.useFakeTimers();
    const scripted = createScriptedBridge({ answers: { save_overlay_position: { error: "disk full" } } });
    const saver = new PositionSaver(scripted.bridge);
    saver.moved({ x: 100, y: 40 });
    await vi.advanceTimersByTimeAsync(kSavePositionDelayMs - 1);
    saver.moved({ x: 1200.6, y: 39.4 });
    await vi.advanceTimersByTimeAsync(kSavePositionDelayMs - 1);
    expect(scripted.argsOf("save_overlay_position")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(scripted.argsOf("save_overlay_position")).toEqual([{ x: 1201, y: 39 }]);
    saver.moved({ x: 5, y: 5 });
    saver.stop();
    await vi.advanceTimersByTimeAsync(kSavePositionDelayMs);
    expect(scripted.argsOf("save_overlay_position")).toHaveLength(1);
  });

  it.each([
    ["the bubble's text", null, true],
    ["a button", "button", false],
    ["a link", "a", false],
    ["an input", "input", false],
  ])("a press on %s drags the window: %s", (_, control, drags) => {
    const target = { closest: (selector: string) => (control !== null && selector.split(", ").includes(control) ? {} : null) };
    expect(startsWindowDrag(target as unknown as EventTarget)).toBe(drags);
  });
});

describe("the bubble's spring", () => {
  const run = (from: number, to: number) => {
    let motion: Motion = { position: from, velocity: 0 };
    const seen: number[] = [];
    for (let frame = 0; frame < 120 && !atRest(motion, to); frame++) {
      motion = advanceSpring(motion, to, 1 / 60);
      seen.push(motion.position);
    }
    return { motion, seen };
  };

  it("comes in with a slight overshoot and settles within a second; leaving ends where it started", () => {
    const enter = run(0, 1);
    expect(atRest(enter.motion, 1)).toBe(true);
    expect(Math.max(...enter.seen)).toBeGreaterThan(1);
    expect(Math.max(...enter.seen)).toBeLessThan(1.1);
    expect(atRest(run(1, 0).motion, 0)).toBe(true);
    expect(bubblePose(0)).toEqual({ opacity: 0, scale: 0.85, y: 10 });
    expect(bubblePose(1)).toEqual({ opacity: 1, scale: 1, y: 0 });
  });
});
