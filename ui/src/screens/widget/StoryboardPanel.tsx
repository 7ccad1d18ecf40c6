import type { PanelTexts } from "./bubble";

interface StoryboardPanelProps {
  texts: PanelTexts;
  onCopyImage: () => void;
  onSecondary: () => void;
  onDismiss: () => void;
}

export function StoryboardPanel({ texts, onCopyImage, onSecondary, onDismiss }: StoryboardPanelProps) {
  return (
    <div className="storyboard-panel">
      <button type="button" className="panel-close" aria-label="Dismiss" onClick={onDismiss}>
        ✕
      </button>
      <p className="panel-title">{texts.title}</p>
      <p className="panel-hint" aria-live="polite">
        {texts.hint}
      </p>
      <div className="panel-actions">
        <button type="button" className="panel-button panel-button--primary" disabled={texts.busy} onClick={onCopyImage}>
          {texts.primary}
        </button>
        <button type="button" className="panel-button panel-button--secondary" disabled={texts.busy} onClick={onSecondary}>
          {texts.secondary}
        </button>
      </div>
    </div>
  );
}
