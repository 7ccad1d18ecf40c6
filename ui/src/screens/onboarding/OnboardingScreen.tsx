// The onboarding wizard runs in the "setup" window. Until it is built this shows its first
// heading only; `onComplete` is what the wizard calls once "Start Tavro" has completed
// onboarding (the root then shows the widget).
export interface OnboardingScreenProps {
  onComplete: () => void;
}

export function OnboardingScreen(_props: OnboardingScreenProps) {
  return (
    <main className="setup-page" data-screen="onboarding">
      <h1>Welcome to Tavro</h1>
    </main>
  );
}
