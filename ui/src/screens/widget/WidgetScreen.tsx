import { useAssistantState } from "../../bridge/hooks";
import { ListeningWave, WorkingDots } from "./motion";

// The overlay widget in the small, transparent, click-through "widget" window. For now a bare
// bubble that follows the assistant state; the full bubble and storyboard panel replace it.
export function WidgetScreen() {
  const state = useAssistantState();
  const busy = state === "listening" || state === "working";
  return (
    <div className="widget-root" data-screen="widget" data-state={state}>
      {busy && (
        <div className="bubble">
          {state === "listening" ? <ListeningWave /> : <WorkingDots />}
        </div>
      )}
    </div>
  );
}
