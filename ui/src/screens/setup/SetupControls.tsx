// The controls the onboarding wizard and the settings panel are built from.
import { kWords } from "../../shell/platform";
import { AccessibilitySwitch } from "./AccessibilitySwitch";
import type { SetupController, SetupView } from "./setupController";
import { captureLine, kModelIntro, kModelReady, kPermissionNote, kPermissionRows, modelBox, statusNotice } from "./texts";

interface ControlProps {
  view: SetupView;
  controller: SetupController;
}

export function StatusNotice({ view, controller }: ControlProps) {
  const notice = statusNotice(view);
  if (notice === null) return null;
  if (view.statusError === null) {
    return (
      <p className="setup-notice" role="status">
        {notice}
      </p>
    );
  }
  return (
    <div className="setup-notice setup-notice--error" role="alert">
      <p className="setup-error">{notice}</p>
      <button type="button" className="button-text" onClick={() => void controller.refresh()}>
        Retry status check
      </button>
    </div>
  );
}

// `offerSwitchOff`: the settings panel's way back from desktop accessibility.
export function PermissionRows({ view, controller, offerSwitchOff = false }: ControlProps & { offerSwitchOff?: boolean }) {
  const permissions = view.status?.permissions;
  return (
    <div className="permission-rows">
      {kPermissionRows.map(({ key, name, why }) => {
        const granted = permissions?.[key] === true;
        const error = view.permissionErrors[key];
        return (
          <div key={key} className={granted ? "permission-row permission-row--granted" : "permission-row"} data-permission={key}>
            <div className="permission-line">
              <span
                className={granted ? "permission-mark permission-mark--granted" : "permission-mark"}
                role="img"
                aria-label={granted ? "Granted" : "Required"}
              >
                {granted ? "✓" : "○"}
              </span>
              <span className="permission-text">
                <span className="permission-name">{name}</span>
                <span className="permission-why">{why}</span>
              </span>
              {!granted && (
                <button
                  type="button"
                  className="button-small"
                  aria-label={`Grant ${name}`}
                  disabled={view.requesting !== null}
                  onClick={() => (key === "accessibility" ? controller.askAccessibility() : void controller.requestPermission(key))}
                >
                  {view.requesting === key ? "Opening…" : "Grant"}
                </button>
              )}
            </div>
            {key === "accessibility" && (
              <AccessibilitySwitch view={view} controller={controller} granted={granted} offerSwitchOff={offerSwitchOff} />
            )}
            {error !== undefined && <p className="setup-error permission-error">{error}</p>}
          </div>
        );
      })}
      {view.permissionNote && <p className="setup-note">{kPermissionNote}</p>}
    </div>
  );
}

export function SpeechModelBox({ view, controller }: ControlProps) {
  const box = modelBox(view);
  return (
    <>
    <section className="model-box" aria-labelledby="model-box-heading">
      <h3 id="model-box-heading" className="model-heading">
        Speech model
      </h3>
      {box.ready ? (
        <p className="model-ready">{kModelReady}</p>
      ) : (
        <>
          <p className="setup-body">{kModelIntro}</p>
          {box.downloading && (
            <div className="model-progress">
              <progress max={100} value={box.progress ?? undefined} aria-label={box.label} />
              <p className="setup-note">{box.label}</p>
            </div>
          )}
          {box.error !== null && <p className="setup-error">{box.error}</p>}
          <button type="button" className="button-small" disabled={box.buttonDisabled} onClick={() => void controller.downloadModel()}>
            {box.button}
          </button>
        </>
      )}
    </section>
    {view.downloadError !== null && !box.ready && <p className="setup-error">{view.downloadError}</p>}
    </>
  );
}

export function CaptureStatusLine({ view }: { view: SetupView }) {
  const line = captureLine(view);
  return (
    <p className={line.error ? "setup-error capture-line" : "setup-body capture-line"} role="status">
      {line.text}
    </p>
  );
}

export function RestartControl({ view, controller }: ControlProps) {
  return (
    <div className="restart-control">
      <p className="setup-note">{kWords.restartNote}</p>
      <button type="button" className="button-text" disabled={view.restarting} onClick={() => void controller.restart()}>
        {view.restarting ? "Restarting…" : "Restart Tavro"}
      </button>
      {view.restartError !== null && <p className="setup-error">{view.restartError}</p>}
    </div>
  );
}

export function UsageText() {
  return (
    <p className="setup-body usage-text">
      Press <kbd>{kWords.shortcut}</kbd> to start recording, then <kbd>{kWords.shortcut}</kbd> again to stop. Tavro creates
      your reviewed storyboard and automatically copies its link. Press <kbd>{kWords.pasteKey}</kbd> to paste it into your
      chat. Copy image is available for tools that cannot open links.
    </p>
  );
}

export const kPrivacyText =
  "While Tavro runs, it captures recent screen activity in the background. Screen text, recorded screenshots, and " +
  "transcripts pass through Tavro's service to Claude for review. Completed storyboards are hosted on Cloudflare; anyone " +
  "with a share link can view them. Avoid recording sensitive information. Quit Tavro to stop background capture.";

export function PrivacyText() {
  return <p className="setup-note privacy-text">{kPrivacyText}</p>;
}

export function Logo() {
  return (
    <svg className="setup-logo" width="64" height="64" viewBox="0 0 512 512" aria-hidden="true">
      <path d="M256 80c-97 0-176 79-176 176s79 176 176 176" fill="none" stroke="#38bdf8" strokeWidth="48" strokeLinecap="round" />
      <path d="M256 432c97 0 176-79 176-176S353 80 256 80" fill="none" stroke="#fbbf24" strokeWidth="48" strokeLinecap="round" />
      <circle cx="210" cy="310" r="32" fill="#38bdf8" />
      <circle cx="302" cy="202" r="32" fill="#fbbf24" />
    </svg>
  );
}
