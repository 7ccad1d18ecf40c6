import { describe, expect, it } from "vitest";

import { captureReady, modelIntro } from "../../src/screens/setup/texts";
import { panelTexts } from "../../src/screens/widget/bubble";
import { kInitialWidgetView, type WidgetView } from "../../src/screens/widget/widgetModel";
import { kWords, platformOf, wordsFor, type PlatformWords } from "../../src/shell/platform";

const kMacWording = /⌘|\bCmd\b|macOS|\bMac\b|System Preferences|System Settings|Finder/;

const hosted = { id: "sb", link: "https://files.example/shared/v1/x/storyboard.txt", preview_url: "", hosted: true, upload_error: null };
const copied = (kind: "image" | "link"): WidgetView => ({ ...kInitialWidgetView, storyboard: hosted, copy: { copying: null, copied: kind, failed: false } });

// Every text the page builds from the platform's words.
function texts(words: PlatformWords): string[] {
  return [
    ...Object.values(words),
    captureReady(words),
    modelIntro(words),
    panelTexts(copied("image"), words)!.hint,
    panelTexts(copied("link"), words)!.hint,
  ];
}

describe("platform words", () => {
  it.each([
    ["Linux x86_64", "linux"],
    ["Linux aarch64", "linux"],
    ["", "linux"],
    [undefined, "linux"],
    ["MacIntel", "mac"],
    ["macOS", "mac"],
  ] as const)("navigator.platform %j is %s", (navigatorPlatform, platform) => {
    expect(platformOf(navigatorPlatform)).toBe(platform);
  });

  it("Linux says Ctrl+G, Ctrl+V and system settings, never a macOS word", () => {
    const linux = texts(wordsFor("linux"));
    for (const text of linux) expect(text).not.toMatch(kMacWording);
    expect(linux).toEqual(
      expect.arrayContaining([
        "Capture is ready for Ctrl+G.",
        "Download the speech model to transcribe your voice on this computer.",
        "Press Ctrl+V to paste text + screenshots.",
        "Press Ctrl+V to share. Anyone with the link can view it.",
      ]),
    );
    expect(wordsFor("linux").permissionNote).toContain("system settings");
    // Outside a browser (and in the app's Linux webview) the page takes the Linux words.
    expect(kWords).toBe(wordsFor("linux"));
  });

  it("a Mac keeps the macOS words", () => {
    expect(texts(wordsFor("mac"))).toEqual(
      expect.arrayContaining([
        "Capture is ready for Cmd+G.",
        "Download the speech model to transcribe your voice on this Mac.",
        "Press ⌘V to paste text + screenshots.",
        "Press ⌘V to share. Anyone with the link can view it.",
        "Enable Tavro Lite in macOS System Settings → Privacy & Security. Restart Tavro if macOS asks.",
        "Restart Tavro after permission changes if macOS asks, or if a running capture stops working.",
      ]),
    );
  });
});
