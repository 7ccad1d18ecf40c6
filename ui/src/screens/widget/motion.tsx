// The widget's two looping animations. Their look lives in styles/motion.css, which also
// stills them when the user asks for reduced motion.

const kBars = 7;

export function ListeningWave() {
  return (
    <div className="listening-wave" aria-hidden="true">
      {Array.from({ length: kBars }, (_, i) => (
        <span key={i} className="listening-bar" style={{ animationDelay: `${0.12 * i}s` }} />
      ))}
    </div>
  );
}

export function WorkingDots() {
  return (
    <div className="working-dots" aria-hidden="true">
      <span className="working-dot" />
      <span className="working-dot" />
      <span className="working-dot" />
    </div>
  );
}
