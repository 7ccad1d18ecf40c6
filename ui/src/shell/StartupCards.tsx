import type { StartupErrors } from "./startup";

interface ErrorCardProps {
  errors: StartupErrors;
  onRetryOnboarding: () => void;
  onRetrySettings: () => void;
  onRetryWindow: () => void;
}

export function StartupErrorCard({ errors, onRetryOnboarding, onRetrySettings, onRetryWindow }: ErrorCardProps) {
  const rows = [
    { error: errors.onboarding, text: "Could not check onboarding: ", action: "Retry startup check", retry: onRetryOnboarding },
    { error: errors.settings, text: "Could not connect the Settings menu: ", action: "Retry Settings connection", retry: onRetrySettings },
    { error: errors.window, text: "Could not prepare the Tavro window: ", action: "Retry window setup", retry: onRetryWindow },
  ];
  return (
    <main className="startup-page startup-page--full">
      <section className="startup-card" role="alert">
        <h1 className="startup-heading">Tavro needs another try</h1>
        {rows.map(
          ({ error, text, action, retry }) =>
            error !== null && (
              <div className="startup-error" key={action}>
                <p className="startup-error-text">
                  {text}
                  {error}
                </p>
                <button type="button" className="button-primary" onClick={retry}>
                  {action}
                </button>
              </div>
            ),
        )}
      </section>
    </main>
  );
}

export function OpeningCard() {
  return (
    <main className="startup-page">
      <section className="startup-card startup-card--raised">
        <p className="startup-status" role="status">
          Opening Tavro…
        </p>
      </section>
    </main>
  );
}
