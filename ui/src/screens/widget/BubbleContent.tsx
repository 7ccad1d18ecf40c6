import { bubbleParts, kErrorText, kListeningLabel, kNotHeard, panelTexts } from "./bubble";
import { ListeningWave, WorkingDots } from "./motion";
import { StoryboardPanel } from "./StoryboardPanel";
import type { WidgetModel, WidgetView } from "./widgetModel";

// The bubble's parts in their fixed order; several may show at once.
export function BubbleContent({ view, model }: { view: WidgetView; model: WidgetModel }) {
  const parts = bubbleParts(view);
  const panel = parts.panel ? panelTexts(view) : null;
  return (
    <>
      {parts.listening && (
        <div className="bubble-listening">
          <ListeningWave />
          <span className="bubble-label">{kListeningLabel}</span>
        </div>
      )}
      {parts.notHeard && <p className="bubble-not-heard">{kNotHeard}</p>}
      {parts.working !== null && (
        <div className="bubble-working">
          <WorkingDots />
          <p className="bubble-thinking">{parts.working}</p>
        </div>
      )}
      {parts.speaking !== null && (
        <div className="bubble-speaking">
          <p className="bubble-speaking-text">{parts.speaking.text}</p>
          {parts.speaking.chips && (
            <div className="quick-replies">
              <button type="button" className="chip chip--yes" onClick={() => model.answerQuickReply("yes")}>
                Yes
              </button>
              <button type="button" className="chip chip--no" onClick={() => model.answerQuickReply("no")}>
                No
              </button>
            </div>
          )}
        </div>
      )}
      {parts.error && <p className="bubble-error">{kErrorText}</p>}
      {panel !== null && (
        <StoryboardPanel
          texts={panel}
          onCopyImage={() => model.copy("image")}
          onSecondary={() => (panel.secondaryAction === "copy-link" ? model.copy("link") : void model.retryUpload())}
          onDismiss={() => model.dismissStoryboard()}
        />
      )}
    </>
  );
}
