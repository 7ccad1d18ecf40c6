import {
  CaptureStatusLine,
  PermissionRows,
  PrivacyText,
  RestartControl,
  SpeechModelBox,
  StatusNotice,
  UsageText,
} from "../setup/SetupControls";
import { useSetupController } from "../setup/useSetupController";
import { viewReady } from "../setup/texts";
import { SpeechSettingsSection } from "./SpeechSettingsSection";

// The settings panel runs in the "setup" window: a dialog over a dimmed backdrop, built from the
// same setup controls as the wizard. `onClose` hands the window back to the widget.
export interface SettingsScreenProps {
  onClose: () => void;
}

export function SettingsScreen({ onClose }: SettingsScreenProps) {
  const [controller, view] = useSetupController();
  const ready = viewReady(view);
  const captureReady = view.status?.audio_setup.state === "ready";
  return (
    <div className="settings-backdrop" data-screen="settings">
      <section className="settings-panel" role="dialog" aria-modal="true" aria-labelledby="settings-title">
        <header className="settings-header">
          <h2 id="settings-title">Settings</h2>
          <button type="button" className="settings-close" aria-label="Close settings" onClick={onClose}>
            ×
          </button>
        </header>
        <StatusNotice view={view} controller={controller} />

        <section className="settings-section" aria-label="Included AI access">
          <h3 className="section-title">Included AI access</h3>
          <p className="setup-body">
            Tavro provides AI review and shareable links during this beta. No personal API key or hosting account is needed.
            Usage limits apply.
          </p>
        </section>

        <section className="settings-section" aria-label="Permissions">
          <div className="section-head">
            <h3 className="section-title">Permissions</h3>
            <button type="button" className="button-text" onClick={() => void controller.refresh()}>
              Re-check
            </button>
          </div>
          <PermissionRows view={view} controller={controller} offerSwitchOff />
        </section>

        <SpeechSettingsSection engineChanged={() => void controller.refresh()} />
        <SpeechModelBox view={view} controller={controller} />

        <section className="settings-section" aria-label="Capture">
          <h3 className="section-title">Capture</h3>
          <CaptureStatusLine view={view} />
          {!captureReady && (
            <>
              <button
                type="button"
                className="button-primary"
                disabled={view.statusError !== null || !ready || view.starting}
                onClick={() => void controller.startCapture(false)}
              >
                {view.starting ? "Starting…" : "Start capture"}
              </button>
              {view.status !== null && !ready && (
                <p className="setup-note">Grant all three permissions and download the speech model to start capture.</p>
              )}
            </>
          )}
        </section>

        <RestartControl view={view} controller={controller} />

        <section className="settings-section" aria-label="Using Tavro">
          <h3 className="section-title">Using Tavro</h3>
          <UsageText />
          <PrivacyText />
        </section>
      </section>
    </div>
  );
}
