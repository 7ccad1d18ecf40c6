// The onboarding status the back end answers to `get_onboarding_status`, and the readiness
// rules both setup screens share. Every decision is the back end's; these only read it.

export type PermissionKey = "microphone" | "screen_recording" | "accessibility";

export interface ModelDownload {
  state: string; // "missing", "downloading", "ready" or "error"
  percent: number | null;
  downloaded: number | null;
  total: number | null;
  error: string | null;
}

export interface AudioSetup {
  state: string; // "waiting", "starting", "ready" or "error"
  error: string | null;
}

export interface SetupStatus {
  audio_setup: AudioSetup;
  has_api_key: boolean;
  onboarding_complete: boolean;
  permissions: Record<PermissionKey, boolean>;
  whisper_download: ModelDownload;
  whisper_model_ready: boolean;
  signed_in: boolean;
  email: string | null;
}

export const kStatusUnavailable = "Setup status is unavailable. Restart Tavro and try again.";

export const kPermissionKeys: PermissionKey[] = ["microphone", "screen_recording", "accessibility"];

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;
const numberOr = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const stringOr = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function parseModelDownload(value: unknown): ModelDownload | null {
  if (!isObject(value) || typeof value.state !== "string") return null;
  return {
    state: value.state,
    percent: numberOr(value.percent),
    downloaded: numberOr(value.downloaded),
    total: numberOr(value.total),
    error: stringOr(value.error),
  };
}

// Null for an answer without "permissions", "whisper_download" or "audio_setup".
export function parseSetupStatus(answer: unknown): SetupStatus | null {
  if (!isObject(answer)) return null;
  const { permissions, audio_setup: audio } = answer;
  const download = parseModelDownload(answer.whisper_download);
  if (!isObject(permissions) || !isObject(audio) || download === null) return null;
  return {
    audio_setup: { state: typeof audio.state === "string" ? audio.state : "waiting", error: stringOr(audio.error) },
    has_api_key: answer.has_api_key === true,
    onboarding_complete: answer.onboarding_complete === true,
    permissions: {
      microphone: permissions.microphone === true,
      screen_recording: permissions.screen_recording === true,
      accessibility: permissions.accessibility === true,
    },
    whisper_download: download,
    whisper_model_ready: answer.whisper_model_ready === true,
    signed_in: answer.signed_in === true,
    email: stringOr(answer.email),
  };
}

export function allPermissionsGranted(status: SetupStatus): boolean {
  return kPermissionKeys.every((key) => status.permissions[key]);
}

export function setupReady(status: SetupStatus): boolean {
  return status.has_api_key && allPermissionsGranted(status) && status.whisper_model_ready;
}
