// What the accessibility row says on Linux, where that permission is the desktop's accessibility
// switch: browsers show their pages (and so the page's address) to other programs only while it
// is on, and it holds for the whole desktop until someone switches it off.

export const kAccessibilityExplanation =
  "Browsers such as Chromium and Firefox show Tavro their pages and addresses only while desktop accessibility is on. " +
  "Switching it on applies to your whole desktop and stays on after Tavro quits; you can switch it off again in " +
  "Tavro's settings.";
export const kBrowserRestart =
  "A Chromium that is already open must be restarted once to show its pages; Firefox picks the change up at once.";
export const kAccessibilityOn = "Desktop accessibility is on for your whole desktop.";
export const kSwitchOffNote =
  "Switching it off hides browser pages from Tavro again, and Tavro cannot record until it is back on.";
