// The settings panel runs in the "setup" window: a dialog over a dimmed backdrop. Until its
// sections are built it has its header and close button; `onClose` hands the window back to
// the widget.
export interface SettingsScreenProps {
  onClose: () => void;
}

export function SettingsScreen({ onClose }: SettingsScreenProps) {
  return (
    <div className="settings-backdrop" data-screen="settings">
      <section className="settings-panel" role="dialog" aria-modal="true" aria-labelledby="settings-title">
        <header className="settings-header">
          <h2 id="settings-title">Settings</h2>
          <button type="button" className="settings-close" aria-label="Close settings" onClick={onClose}>
            ×
          </button>
        </header>
      </section>
    </div>
  );
}
