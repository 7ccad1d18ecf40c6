import { useEffect, useState, useSyncExternalStore } from "react";

import type { TavroBridge } from "../bridge/bridge";
import { OnboardingScreen } from "../screens/onboarding/OnboardingScreen";
import { SettingsScreen } from "../screens/settings/SettingsScreen";
import { WidgetScreen } from "../screens/widget/WidgetScreen";
import { OpeningCard, StartupErrorCard } from "./StartupCards";
import { shownOf, Startup } from "./startup";

export function App({ bridge }: { bridge: TavroBridge }) {
  const [startup] = useState(() => new Startup(bridge));
  useEffect(() => {
    startup.start();
    return () => startup.stop();
  }, [startup]);
  const view = useSyncExternalStore(startup.watch, startup.getView);

  switch (shownOf(view)) {
    case "errors":
      return (
        <StartupErrorCard
          errors={view.errors}
          onRetryOnboarding={() => startup.retryOnboardingCheck()}
          onRetrySettings={() => startup.retrySettingsConnection()}
          onRetryWindow={() => startup.retryWindowSetup()}
        />
      );
    case "opening":
      return <OpeningCard />;
    case "onboarding":
      return <OnboardingScreen onComplete={() => startup.showWidget()} />;
    case "settings":
      return <SettingsScreen onClose={() => startup.showWidget()} />;
    case "widget":
      return <WidgetScreen />;
  }
}
