import { useState } from "react";

import {
  CaptureStatusLine,
  Logo,
  PermissionRows,
  PrivacyText,
  RestartControl,
  SpeechModelBox,
  StatusNotice,
  UsageText,
} from "../setup/SetupControls";
import type { SetupController, SetupView } from "../setup/setupController";
import { allPermissionsGranted } from "../setup/status";
import { useSetupController } from "../setup/useSetupController";
import { viewReady } from "../setup/texts";

// The onboarding wizard in the "setup" window: welcome, then the permissions and speech model,
// then consent and "Start Tavro", which starts capture and completes onboarding. `onComplete`
// hands the window to the widget.
export interface OnboardingScreenProps {
  onComplete: () => void;
}

type Step = "welcome" | "permissions" | "ready";

export function OnboardingScreen({ onComplete }: OnboardingScreenProps) {
  const [controller, view] = useSetupController();
  // Always starts at the welcome step; neither the step nor the consent is remembered.
  const [step, setStep] = useState<Step>("welcome");
  const [consent, setConsent] = useState(false);
  const goTo = (next: Step) => {
    controller.cancelCapture();
    setStep(next);
  };

  return (
    <main className="setup-page" data-screen="onboarding">
      <div className="onboarding-card">
        <StatusNotice view={view} controller={controller} />
        {step === "welcome" && <WelcomeStep onStart={() => setStep("permissions")} />}
        {step === "permissions" && (
          <PermissionsStep view={view} controller={controller} onBack={() => goTo("welcome")} onContinue={() => setStep("ready")} />
        )}
        {step === "ready" && (
          <ReadyStep
            view={view}
            controller={controller}
            consent={consent}
            onConsent={(checked) => {
              setConsent(checked);
              if (!checked) controller.cancelCapture();
            }}
            onStart={async () => {
              if (await controller.startCapture(true)) onComplete();
            }}
            onBack={() => goTo("permissions")}
          />
        )}
      </div>
    </main>
  );
}

function WelcomeStep({ onStart }: { onStart: () => void }) {
  return (
    <section className="onboarding-step" data-step="welcome">
      <Logo />
      <h1 className="setup-h1">Welcome to Tavro</h1>
      <p className="setup-tagline">Point, speak, and share your storyboard.</p>
      <p className="setup-body">
        AI access is included in this beta. Allow capture and get the speech model ready—no API key needed.
      </p>
      <PrivacyText />
      <button type="button" className="button-primary" onClick={onStart}>
        Get started
      </button>
    </section>
  );
}

interface StepProps {
  view: SetupView;
  controller: SetupController;
  onBack: () => void;
}

function PermissionsStep({ view, controller, onBack, onContinue }: StepProps & { onContinue: () => void }) {
  const canContinue = view.statusError === null && viewReady(view);
  return (
    <section className="onboarding-step" data-step="permissions">
      <p className="step-indicator">1 of 2</p>
      <h2 className="setup-h2">Enable capture</h2>
      <p className="setup-body">All three permissions and the speech model are required before you continue.</p>
      <PermissionRows view={view} controller={controller} />
      <SpeechModelBox view={view} controller={controller} />
      <RestartControl view={view} controller={controller} />
      <nav className="step-nav">
        <button type="button" className="button-text" onClick={onBack}>
          Back
        </button>
        <button type="button" className="button-primary" disabled={!canContinue} onClick={onContinue}>
          Continue
        </button>
      </nav>
    </section>
  );
}

interface ReadyStepProps extends StepProps {
  consent: boolean;
  onConsent: (checked: boolean) => void;
  onStart: () => void;
}

function ReadyStep({ view, controller, consent, onConsent, onStart, onBack }: ReadyStepProps) {
  const status = view.status;
  const ready = viewReady(view);
  const summary = [
    { label: "Included AI access", done: status?.has_api_key === true },
    { label: "All three capture permissions", done: status !== null && allPermissionsGranted(status) },
    { label: "Speech model", done: status?.whisper_model_ready === true },
  ];
  return (
    <section className="onboarding-step" data-step="ready">
      <p className="step-indicator">2 of 2</p>
      <h2 className="setup-h2">Ready to start</h2>
      <UsageText />
      <ul className="ready-summary">
        {summary.map(({ label, done }) => (
          <li key={label} className={done ? "summary-item summary-item--done" : "summary-item"}>
            {done ? "✓" : "○"} {label}
            {done ? " ready" : " required"}
          </li>
        ))}
      </ul>
      {status !== null && view.statusError === null && !ready && (
        <p className="setup-error" role="alert">
          Setup requirements changed. Go back to restore the missing items.
        </p>
      )}
      <CaptureStatusLine view={view} />
      <PrivacyText />
      <label className="consent">
        <input type="checkbox" checked={consent} onChange={(event) => onConsent(event.target.checked)} />
        <span>
          I agree to background screen capture, AI processing through Tavro's service, and hosting completed storyboards at
          shareable links.
        </span>
      </label>
      <button type="button" className="button-primary" disabled={!ready || !consent || view.starting} onClick={onStart}>
        {view.starting ? "Starting…" : "Start Tavro"}
      </button>
      <RestartControl view={view} controller={controller} />
      <nav className="step-nav">
        <button type="button" className="button-text" onClick={onBack}>
          Back
        </button>
      </nav>
    </section>
  );
}
