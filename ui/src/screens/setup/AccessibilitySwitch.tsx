// Inside the accessibility row: the explanation and consent before desktop accessibility is
// switched on, what being on means once it is, and (settings only) switching it off again.
import { kAccessibilityExplanation, kAccessibilityOn, kBrowserRestart, kSwitchOffNote } from "./accessibilityTexts";
import type { SetupController, SetupView } from "./setupController";

interface AccessibilitySwitchProps {
  view: SetupView;
  controller: SetupController;
  granted: boolean;
  offerSwitchOff: boolean;
}

export function AccessibilitySwitch({ view, controller, granted, offerSwitchOff }: AccessibilitySwitchProps) {
  if (granted) {
    return (
      <div className="accessibility-switch" data-accessibility="on">
        <p className="setup-note">
          {kAccessibilityOn} {kBrowserRestart}
        </p>
        {offerSwitchOff && (
          <>
            <p className="setup-note">{kSwitchOffNote}</p>
            <button
              type="button"
              className="button-text"
              aria-label="Switch off desktop accessibility"
              disabled={view.switchingOff}
              onClick={() => void controller.switchOffAccessibility()}
            >
              {view.switchingOff ? "Switching off…" : "Switch off"}
            </button>
          </>
        )}
      </div>
    );
  }
  if (!view.askingAccessibility) return null;
  return (
    <div className="accessibility-switch" data-accessibility="asking" role="group" aria-label="Desktop accessibility">
      <p className="setup-body">{kAccessibilityExplanation}</p>
      <p className="setup-note">{kBrowserRestart}</p>
      <div className="accessibility-actions">
        <button
          type="button"
          className="button-small"
          aria-label="Switch on desktop accessibility"
          disabled={view.requesting !== null}
          onClick={() => void controller.switchOnAccessibility()}
        >
          Switch on
        </button>
        <button type="button" className="button-text" onClick={() => controller.dismissAccessibility()}>
          Not now
        </button>
      </div>
    </div>
  );
}
