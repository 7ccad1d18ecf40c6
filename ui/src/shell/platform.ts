// The key names and system words the page uses. The app runs on Linux, where the shortcut is
// Ctrl+G and permissions live in the desktop's system settings; the macOS words are kept for a
// page shown in a macOS webview, which says so in navigator.platform.
export type Platform = "linux" | "mac";

export interface PlatformWords {
  shortcut: string; // the record key, as a key label
  pasteKey: string; // the paste key, as a key label in the usage text
  pasteHint: string; // the paste key inside the storyboard panel's hints
  permissionNote: string; // shown under the permission rows after "Grant"
  restartNote: string;
  thisMachine: string;
}

const kWordsOf: Record<Platform, PlatformWords> = {
  linux: {
    shortcut: "Ctrl+G",
    pasteKey: "Ctrl+V",
    pasteHint: "Ctrl+V",
    permissionNote: "Allow Tavro Lite in your system settings, then restart Tavro if it still shows as required.",
    restartNote: "Restart Tavro after permission changes, or if a running capture stops working.",
    thisMachine: "this computer",
  },
  mac: {
    shortcut: "Cmd+G",
    pasteKey: "Cmd+V",
    pasteHint: "⌘V",
    permissionNote: "Enable Tavro Lite in macOS System Settings → Privacy & Security. Restart Tavro if macOS asks.",
    restartNote: "Restart Tavro after permission changes if macOS asks, or if a running capture stops working.",
    thisMachine: "this Mac",
  },
};

// Anything that does not name a Mac is taken for Linux, the platform the app is built for.
export function platformOf(navigatorPlatform: string | undefined): Platform {
  return /^mac/i.test(navigatorPlatform ?? "") ? "mac" : "linux";
}

export function wordsFor(platform: Platform): PlatformWords {
  return kWordsOf[platform];
}

// The page's own platform, read once: it cannot change while the page lives.
export const kWords: PlatformWords = wordsFor(platformOf(globalThis.navigator?.platform));
