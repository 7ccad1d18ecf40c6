// What the setup controls say, as functions of the setup view.
import { kWords, type PlatformWords } from "../../shell/platform";
import type { SetupView } from "./setupController";
import { setupReady, type ModelDownload, type PermissionKey } from "./status";

export interface PermissionRow {
  key: PermissionKey;
  name: string;
  why: string;
}

export const kPermissionRows: PermissionRow[] = [
  { key: "microphone", name: "Microphone", why: "Record your spoken instructions" },
  { key: "screen_recording", name: "Screen Recording", why: "Capture screenshots for your storyboard" },
  { key: "accessibility", name: "Accessibility", why: "Read window and document context" },
];

export function permissionName(key: PermissionKey): string {
  return kPermissionRows.find((row) => row.key === key)!.name;
}

export const kPermissionNote = kWords.permissionNote;

export function statusNotice(view: SetupView): string | null {
  if (view.statusError !== null) return `Could not check setup status: ${view.statusError}`;
  if (view.status === null) return "Checking setup status…";
  return null;
}

// Bytes as megabytes with one decimal ("1474.6 MB"); negative counts as nothing.
export function megabytes(bytes: number): string {
  return `${(Math.max(bytes, 0) / (1024 * 1024)).toFixed(1)} MB`;
}

export function downloadLabel(download: ModelDownload | null): string {
  const percent = download?.percent ?? null;
  let label = percent === null ? "Downloading…" : `Downloading ${Math.round(clampPercent(percent))}%`;
  if (download !== null && download.state === "downloading" && (download.total !== null || (download.downloaded ?? 0) > 0)) {
    label += ` · ${megabytes(download.downloaded ?? 0)}`;
    label += download.total !== null ? ` of ${megabytes(download.total)}` : " downloaded";
  }
  return label;
}

export function clampPercent(percent: number): number {
  return Math.min(Math.max(percent, 0), 100);
}

export interface ModelBox {
  ready: boolean;
  downloading: boolean;
  progress: number | null; // 0–100; null while no percentage is known
  label: string;
  error: string | null; // the back end's download failure
  button: string;
  buttonDisabled: boolean;
}

export const kModelReady = "✓ Speech model ready";
export const modelIntro = (words: PlatformWords = kWords) =>
  `Download the speech model to transcribe your voice on ${words.thisMachine}.`;
export const kModelIntro = modelIntro();
export const kModelFailed = "Speech model download failed.";

export function modelBox(view: SetupView): ModelBox {
  const download = view.status?.whisper_download ?? null;
  const downloading = view.downloading || download?.state === "downloading";
  const failed = download?.state === "error";
  const percent = downloading && download?.percent != null ? clampPercent(download.percent) : null;
  return {
    ready: view.status?.whisper_model_ready === true,
    downloading,
    progress: percent,
    label: downloadLabel(download),
    error: failed ? download?.error || kModelFailed : null,
    button: downloading ? "Downloading…" : failed || view.downloadError !== null ? "Retry download" : "Download speech model",
    buttonDisabled: view.status === null || downloading,
  };
}

export const captureReady = (words: PlatformWords = kWords) => `Capture is ready for ${words.shortcut}.`;
export const kCaptureReady = captureReady();
export const kCaptureStarting = "Starting audio capture… Waiting for Tavro to confirm it is ready.";
export const kCaptureNotStarted = "Audio capture has not started yet.";
export const kAudioSetupFailed = "Audio setup failed. Try starting capture again, or restart Tavro.";

export function captureLine(view: SetupView): { text: string; error: boolean } {
  const audio = view.status?.audio_setup;
  if (view.startError !== null) return { text: view.startError, error: true };
  if (audio?.state === "error") return { text: audio.error || kAudioSetupFailed, error: true };
  if (audio?.state === "ready") return { text: kCaptureReady, error: false };
  if (view.starting || audio?.state === "starting") return { text: kCaptureStarting, error: false };
  return { text: kCaptureNotStarted, error: false };
}

// Setup ready, read from a view that may not have a status yet.
export function viewReady(view: SetupView): boolean {
  return view.status !== null && setupReady(view.status);
}
