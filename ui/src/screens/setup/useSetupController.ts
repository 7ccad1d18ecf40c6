import { useEffect, useState, useSyncExternalStore } from "react";

import { useBridge } from "../../bridge/hooks";
import { SetupController, type SetupView } from "./setupController";

// A setup controller for as long as the screen lives: polling at once and every 1.5 s, and
// again whenever the window gains focus (a permission granted in the system's settings shows
// as soon as the user comes back).
export function useSetupController(): [SetupController, SetupView] {
  const bridge = useBridge();
  const [controller] = useState(() => new SetupController(bridge));
  useEffect(() => {
    controller.start();
    const focused = () => void controller.refresh();
    window.addEventListener("focus", focused);
    return () => {
      window.removeEventListener("focus", focused);
      controller.stop();
    };
  }, [controller]);
  return [controller, useSyncExternalStore(controller.watch, controller.getView)];
}
