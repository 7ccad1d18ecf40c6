import { afterEach, describe, expect, it, vi } from "vitest";

import { serialQueue, subscribe } from "../../src/bridge/bridge";
import { createScriptedBridge } from "../scriptedBridge";

afterEach(() => {
  vi.useRealTimers();
});

describe("subscribe", () => {
  it("delivers payloads until it is ended", () => {
    const scripted = createScriptedBridge();
    const seen: unknown[] = [];
    const end = subscribe(scripted.bridge, "tavro-thinking", (p) => seen.push(p));
    scripted.emit("tavro-thinking", "Planning...");
    end();
    scripted.emit("tavro-thinking", "Working on it...");
    expect(seen).toEqual(["Planning..."]);
    expect(scripted.listeners("tavro-thinking")).toBe(0);
  });

  it("undoes a registration that finishes after the end", async () => {
    vi.useFakeTimers();
    const scripted = createScriptedBridge({ lateListenMs: 50 });
    const handler = vi.fn();
    const end = subscribe(scripted.bridge, "tavro-thinking", handler);
    end();
    await vi.advanceTimersByTimeAsync(60);
    expect(scripted.listeners("tavro-thinking")).toBe(0);
    scripted.emit("tavro-thinking", "late");
    expect(handler).not.toHaveBeenCalled();
  });

  it("ends a late registration that arrived before the end", async () => {
    vi.useFakeTimers();
    const scripted = createScriptedBridge({ lateListenMs: 50 });
    const handler = vi.fn();
    const end = subscribe(scripted.bridge, "tavro-thinking", handler);
    await vi.advanceTimersByTimeAsync(60);
    scripted.emit("tavro-thinking", "on time");
    end();
    expect(scripted.listeners("tavro-thinking")).toBe(0);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["at once", undefined],
    ["late", 50],
  ])("reports a registration that fails %s, unless already ended", async (_, lateListenMs) => {
    vi.useFakeTimers();
    const failing = { answers: {}, lateListenMs, failListen: { "tavro-open-settings": "no events" } };
    const reported = vi.fn();
    subscribe(createScriptedBridge(failing).bridge, "tavro-open-settings", () => {}, reported);
    const ignored = vi.fn();
    subscribe(createScriptedBridge(failing).bridge, "tavro-open-settings", () => {}, ignored)();
    await vi.advanceTimersByTimeAsync(60);
    expect(reported).toHaveBeenCalledWith("no events");
    expect(ignored).toHaveBeenCalledTimes(lateListenMs === undefined ? 1 : 0);
  });
});

describe("serialQueue", () => {
  it("starts each job only after the previous one settled, failed ones included", async () => {
    const scripted = createScriptedBridge({ answers: { set_ui_mode: { hold: true } } });
    const enqueue = serialQueue();
    const results: string[] = [];
    for (const mode of ["setup", "widget", "setup"]) {
      enqueue(() => scripted.bridge.invoke("set_ui_mode", { mode })).then(
        () => results.push(`${mode} ok`),
        () => results.push(`${mode} failed`),
      );
    }
    await Promise.resolve();
    expect(scripted.argsOf("set_ui_mode")).toEqual([{ mode: "setup" }]);
    scripted.settle("set_ui_mode", { error: "Tavro window not found" });
    await vi.waitFor(() => expect(scripted.held("set_ui_mode")).toBe(1));
    expect(scripted.argsOf("set_ui_mode")).toEqual([{ mode: "setup" }, { mode: "widget" }]);
    scripted.settle("set_ui_mode", { value: null });
    await vi.waitFor(() => expect(scripted.held("set_ui_mode")).toBe(1));
    scripted.settle("set_ui_mode", { value: null });
    await vi.waitFor(() => expect(results).toHaveLength(3));
    expect(results).toEqual(["setup failed", "widget ok", "setup ok"]);
  });
});
