// The state behind the setup controls of the onboarding wizard and the settings panel: the
// polled onboarding status, permission requests, the speech-model download, the capture start
// and the restart. Kept apart from React so polling and the start sequence can be driven step
// by step. Each screen makes its own and stops it when it goes away.
import { call, subscribe, type TavroBridge, type Unlisten } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { restartApp } from "../../bridge/shellRequests";
import { kStatusUnavailable, parseModelDownload, parseSetupStatus, setupReady, type PermissionKey, type SetupStatus } from "./status";
import { permissionName } from "./texts";

export interface SetupView {
  status: SetupStatus | null;
  statusError: string | null;
  // Permission rows: the row being requested, and each row's last failure.
  requesting: PermissionKey | null;
  permissionErrors: Partial<Record<PermissionKey, string>>;
  permissionNote: boolean;
  // The accessibility row's consent: its explanation is open, and desktop accessibility is being
  // switched off.
  askingAccessibility: boolean;
  switchingOff: boolean;
  // The speech-model box's own download and its failure.
  downloading: boolean;
  downloadError: string | null;
  // The capture starter.
  starting: boolean;
  startError: string | null;
  restarting: boolean;
  restartError: string | null;
}

export const kStatusPollMs = 1500;
export const kCapturePollMs = 1000;

export const kNoReadiness = "Could not check capture readiness. Retry the status check, then start again.";
export const kRequirementsMissing = "Included AI access, all three permissions, and the speech model are required.";
export const kRequirementsChanged =
  "Setup requirements changed. Check your API key, permissions, and speech model, then try again.";
export const kAudioStartFailed = "Audio setup failed. Try again, or restart Tavro.";

const kInitialView: SetupView = {
  status: null,
  statusError: null,
  requesting: null,
  permissionErrors: {},
  permissionNote: false,
  askingAccessibility: false,
  switchingOff: false,
  downloading: false,
  downloadError: null,
  starting: false,
  startError: null,
  restarting: false,
  restartError: null,
};

// One run of "start capture"; `cancelled` stops it at its next step.
interface StartRun {
  cancelled: boolean;
}

export class SetupController {
  private view: SetupView = kInitialView;
  private readonly watchers = new Set<() => void>();
  private live = false;
  private inFlight: Promise<SetupStatus | null> | null = null;
  private poll: ReturnType<typeof setInterval> | null = null;
  private endProgress: Unlisten | null = null;
  private run: StartRun | null = null;

  constructor(private readonly bridge: TavroBridge) {}

  readonly getView = (): SetupView => this.view;
  readonly watch = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  start(): void {
    this.live = true;
    this.endProgress = subscribe(this.bridge, "whisper-download-progress", (payload) => this.downloadProgress(payload));
    void this.refresh();
    this.poll = setInterval(() => void this.refresh(), kStatusPollMs);
  }

  // The screen went away: polling ends, a running start is cancelled, and answers still on
  // their way change nothing.
  stop(): void {
    this.live = false;
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
    this.endProgress?.();
    this.endProgress = null;
    if (this.run) this.run.cancelled = true;
    this.run = null;
  }

  // Asks for the status; a request still in flight is shared rather than sent again. Answers the
  // new status, or null when it could not be had.
  refresh(): Promise<SetupStatus | null> {
    if (this.inFlight) return this.inFlight;
    const request = call(this.bridge, "get_onboarding_status")
      .then((answer) => {
        const status = parseSetupStatus(answer);
        if (status === null) throw new Error(kStatusUnavailable);
        if (!this.live) return null;
        this.update({ status, statusError: null });
        return status;
      })
      .catch((error: unknown) => {
        if (this.live) this.update({ status: null, statusError: errorText(error) });
        return null;
      })
      .finally(() => {
        if (this.inFlight === request) this.inFlight = null;
      });
    this.inFlight = request;
    return request;
  }

  async requestPermission(key: PermissionKey): Promise<void> {
    if (this.view.requesting !== null || !this.live) return;
    const { [key]: _, ...others } = this.view.permissionErrors;
    this.update({ requesting: key, permissionNote: true, permissionErrors: others });
    try {
      await call(this.bridge, "request_permission", { permission: key });
    } catch (error) {
      if (this.live) {
        const permissionErrors = { ...this.view.permissionErrors, [key]: `${permissionName(key)}: ${errorText(error)}` };
        this.update({ permissionErrors });
      }
    }
    this.update({ requesting: null });
    await this.refresh();
  }

  // Desktop accessibility changes the whole desktop for good: its "Grant" first explains that, and
  // only the user's "Switch on" asks the back end.
  askAccessibility(): void {
    if (this.view.requesting !== null || !this.live) return;
    this.update({ askingAccessibility: true });
  }

  dismissAccessibility(): void {
    this.update({ askingAccessibility: false });
  }

  async switchOnAccessibility(): Promise<void> {
    if (this.view.requesting !== null || !this.live) return;
    this.update({ askingAccessibility: false });
    await this.requestPermission("accessibility");
  }

  // The way back, offered by the settings panel.
  async switchOffAccessibility(): Promise<void> {
    if (this.view.switchingOff || this.view.requesting !== null || !this.live) return;
    const { accessibility: _, ...others } = this.view.permissionErrors;
    this.update({ switchingOff: true, permissionErrors: others });
    try {
      await call(this.bridge, "revoke_permission", { permission: "accessibility" });
    } catch (error) {
      if (this.live) {
        const permissionErrors = { ...this.view.permissionErrors, accessibility: `${permissionName("accessibility")}: ${errorText(error)}` };
        this.update({ permissionErrors });
      }
    }
    this.update({ switchingOff: false });
    await this.refresh();
  }

  async downloadModel(): Promise<void> {
    const status = this.view.status;
    if (!this.live || status === null || this.view.downloading || status.whisper_download.state === "downloading") return;
    this.update({ downloading: true, downloadError: null });
    try {
      await call(this.bridge, "download_whisper_model");
    } catch (error) {
      this.update({ downloadError: errorText(error) });
    }
    this.update({ downloading: false });
    await this.refresh();
  }

  // Asks the back end to start audio capture and waits, one status check a second, until it is
  // ready (then completes onboarding when asked to) or has failed. Answers true when it got
  // there; false when it failed, was cancelled or another start was already running.
  async startCapture(completeOnboarding: boolean): Promise<boolean> {
    if (!this.live || this.run !== null) return false;
    const run: StartRun = { cancelled: false };
    this.run = run;
    const going = () => this.live && !run.cancelled;
    const finish = (startError: string | null) => {
      if (this.run === run) this.run = null;
      if (going()) this.update({ starting: false, startError });
      return startError === null && going();
    };
    this.update({ starting: true, startError: null });

    const first = await this.refresh();
    if (!going()) return finish(null);
    if (first === null) return finish(kNoReadiness);
    if (!setupReady(first)) return finish(kRequirementsMissing);
    try {
      await call(this.bridge, "start_capture_setup");
    } catch (error) {
      return finish(errorText(error));
    }
    for (;;) {
      if (!going()) return finish(null);
      const status = await this.refresh();
      if (!going()) return finish(null);
      if (status === null) return finish(kNoReadiness);
      if (!setupReady(status)) return finish(kRequirementsChanged);
      if (status.audio_setup.state === "error") return finish(status.audio_setup.error || kAudioStartFailed);
      if (status.audio_setup.state === "ready") break;
      await new Promise((resolve) => setTimeout(resolve, kCapturePollMs));
    }
    if (completeOnboarding) {
      try {
        await call(this.bridge, "complete_onboarding");
      } catch (error) {
        return finish(`Could not finish setup: ${errorText(error)}`);
      }
    }
    return finish(null);
  }

  // Stops a running start at its next step, without an error and without completing.
  cancelCapture(): void {
    if (this.run === null) return;
    this.run.cancelled = true;
    this.run = null;
    this.update({ starting: false });
  }

  async restart(): Promise<void> {
    if (!this.live || this.view.restarting) return;
    this.update({ restarting: true, restartError: null });
    try {
      // Answers only when the program could not be restarted.
      await restartApp(this.bridge);
    } catch (error) {
      this.update({ restarting: false, restartError: `Could not restart Tavro: ${errorText(error)}` });
    }
  }

  // Live progress between status polls; a finished download is read back at once.
  private downloadProgress(payload: unknown): void {
    const download = parseModelDownload(payload);
    const status = this.view.status;
    if (download === null || status === null) return;
    this.update({ status: { ...status, whisper_download: download } });
    if (download.state === "ready") void this.refresh();
  }

  private update(change: Partial<SetupView>): void {
    if (!this.live) return;
    this.view = { ...this.view, ...change };
    for (const watcher of this.watchers) watcher();
  }
}
