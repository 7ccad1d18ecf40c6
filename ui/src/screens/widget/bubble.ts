// What the bubble and the storyboard panel show for a widget view. Pure functions of the view,
// so every text and enabling rule can be checked without a page.
import { kWords, type PlatformWords } from "../../shell/platform";
import { isHosted } from "./storyboard";
import type { WidgetView } from "./widgetModel";

const kActiveStates = new Set(["listening", "working", "speaking", "error"]);

// The panel needs the turn to be over: a new turn's wave or dots take its place.
export function panelActive(view: WidgetView): boolean {
  return view.storyboard !== null && view.state !== "listening" && view.state !== "working";
}

export function bubbleShown(view: WidgetView): boolean {
  return kActiveStates.has(view.state) || panelActive(view) || view.notHeard;
}

function notHeardShown(view: WidgetView): boolean {
  return view.notHeard && view.state !== "listening" && view.state !== "working" && view.storyboard === null;
}

// Whether the window should be up. It matches `bubbleShown`: the not-heard flag alone only
// shows the bubble when neither a turn nor a storyboard shows it anyway.
export function overlayWanted(view: WidgetView): boolean {
  return kActiveStates.has(view.state) || panelActive(view) || notHeardShown(view);
}

export interface BubbleParts {
  listening: boolean;
  notHeard: boolean;
  working: string | null; // the line under the dots
  speaking: { text: string; chips: boolean } | null;
  error: boolean;
  panel: boolean;
}

export const kListeningLabel = "Listening...";
export const kNotHeard = "Didn't catch that";
export const kWorkingFallback = "Creating storyboard…";
export const kSpeakingFallback = "...";
export const kErrorText = "Something went wrong.";

export function bubbleParts(view: WidgetView): BubbleParts {
  const { state } = view;
  return {
    listening: state === "listening",
    notHeard: notHeardShown(view),
    working: state === "working" ? view.thinkingText || kWorkingFallback : null,
    speaking:
      state === "speaking" && view.storyboard === null
        ? { text: view.speakingText || kSpeakingFallback, chips: view.quickReply !== null }
        : null,
    error: state === "error",
    panel: panelActive(view),
  };
}

export interface PanelTexts {
  title: string;
  hint: string;
  primary: string;
  secondary: string;
  // What the second button does: copy the link of a hosted storyboard, else retry the upload.
  secondaryAction: "copy-link" | "retry";
  // Both buttons wait while a copy or an upload runs.
  busy: boolean;
}

export const kCopyFailed = "Couldn't copy. Please try again.";
export const kUploadUnfinished = "Upload didn't finish. Retry, or copy the image.";

export function panelTexts(view: WidgetView, words: PlatformWords = kWords): PanelTexts | null {
  const storyboard = view.storyboard;
  if (storyboard === null) return null;
  const { copying, copied, failed } = view.copy;
  const hosted = isHosted(storyboard);

  let title: string;
  if (view.uploading) title = "Uploading storyboard…";
  else if (copying !== null) title = `Copying ${copying}…`;
  else if (copied === "link") title = "Link copied";
  else if (copied === "image") title = "Image copied";
  else if (hosted) title = "Storyboard ready";
  else title = "Storyboard saved locally";

  let hint: string;
  if (view.uploading) hint = "Getting a shareable link…";
  else if (copying === "image") hint = "Preparing text + screenshots for pasting…";
  else if (copying === "link") hint = "Putting the link on your clipboard…";
  else if (failed) hint = kCopyFailed;
  // A storyboard that failed to upload is copied as an image at once; once that copy is done,
  // the hint must still say that the link is missing and why.
  else if (!hosted) hint = storyboard.upload_error || kUploadUnfinished;
  else if (copied === "link") hint = `Press ${words.pasteHint} to share. Anyone with the link can view it.`;
  else if (copied === "image") hint = `Press ${words.pasteHint} to paste text + screenshots.`;
  else hint = "Copy the full storyboard image, or share a link.";

  const primary = copying === "image" ? "Copying…" : copied === "image" ? "Copy image again" : "Copy image";
  let secondary: string;
  if (hosted) secondary = copying === "link" ? "Copying…" : copied === "link" ? "Copy link again" : "Copy link";
  else secondary = view.uploading ? "Uploading…" : "Retry upload";

  return {
    title,
    hint,
    primary,
    secondary,
    secondaryAction: hosted ? "copy-link" : "retry",
    busy: copying !== null || view.uploading,
  };
}
