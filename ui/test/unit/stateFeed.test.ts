import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { startStateFeed } from "../../src/bridge/stateFeed";
import { createScriptedBridge } from "../scriptedBridge";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("state feed", () => {
  it("asks at once, follows events and polls every 2 s, ignoring failed polls", async () => {
    const scripted = createScriptedBridge({
      answers: { get_state: [{ value: "idle" }, { error: "busy" }, { value: "speaking" }] },
    });
    const states: string[] = [];
    const stop = startStateFeed(scripted.bridge, (s) => states.push(s));
    await vi.advanceTimersByTimeAsync(0);
    expect(states).toEqual(["idle"]);

    scripted.emit("tavro-state-changed", "listening");
    scripted.emit("tavro-state-changed", 7); // not a state string
    expect(states).toEqual(["idle", "listening"]);

    await vi.advanceTimersByTimeAsync(1999);
    expect(scripted.namesCalled("get_state")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1); // the failed poll leaves the state alone
    expect(states).toEqual(["idle", "listening"]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(states).toEqual(["idle", "listening", "speaking"]);
    stop();
  });

  it("stops polling and listening when stopped, and drops an answer still on its way", async () => {
    const scripted = createScriptedBridge({ answers: { get_state: { hold: true } } });
    const states: string[] = [];
    const stop = startStateFeed(scripted.bridge, (s) => states.push(s));
    stop();
    scripted.settle("get_state", { value: "working" });
    scripted.emit("tavro-state-changed", "listening");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(states).toEqual([]);
    expect(scripted.namesCalled("get_state")).toHaveLength(1);
    expect(scripted.listeners("tavro-state-changed")).toBe(0);
  });
});
