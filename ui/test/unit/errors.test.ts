import { describe, expect, it } from "vitest";

import { errorText } from "../../src/bridge/errors";

const kGeneric = "Something went wrong. Please try again.";

describe("errorText", () => {
  it.each([
    ["a string, unchanged", "Unknown window mode", "Unknown window mode"],
    ["an Error's message", new Error("overlay window not found"), "overlay window not found"],
    ["any object's string message", { message: "Storage not initialized" }, "Storage not initialized"],
    ["an empty string stays empty", "", ""],
    ["a non-string message", { message: 42 }, kGeneric],
    ["null", null, kGeneric],
    ["undefined", undefined, kGeneric],
    ["a number", 404, kGeneric],
    ["an object without message", { code: 1 }, kGeneric],
  ])("%s", (_, thrown, shown) => {
    expect(errorText(thrown)).toBe(shown);
  });

  it.each([
    ["in a string", "Bad key sk-ant-api03-AbC_d-9 rejected", "Bad key [redacted] rejected"],
    ["in an Error", new Error("key=sk-ant-x1_y-Z."), "key=[redacted]."],
    ["every one of several", "sk-ant-a1 then sk-ant-b2", "[redacted] then [redacted]"],
    ["up to the first other character", "(sk-ant-abc/def)", "([redacted]/def)"],
    ["not a look-alike prefix", "sk-other-123 and SK-ANT-1", "sk-other-123 and SK-ANT-1"],
  ])("redacts a key %s", (_, thrown, shown) => {
    expect(errorText(thrown)).toBe(shown);
  });
});
