import { useLayoutEffect, useRef, useState, type MouseEventHandler, type ReactNode } from "react";

import { advanceSpring, atRest, bubblePose, type Motion } from "./spring";

interface BubblePresenceProps {
  shown: boolean;
  reducedMotion: boolean;
  onMouseDown?: MouseEventHandler<HTMLDivElement>;
  children: ReactNode;
}

function paint(element: HTMLElement, progress: number): void {
  const { opacity, scale, y } = bubblePose(progress);
  element.style.opacity = String(opacity);
  element.style.transform = `translateY(${y}px) scale(${scale})`;
}

// The bubble springs in when shown and springs out before it leaves the page; while leaving it
// keeps the content it last had. The pose is written straight to the element's style, which is
// also what the hit-region watcher reacts to, so the regions follow the bubble's size.
export function BubblePresence({ shown, reducedMotion, onMouseDown, children }: BubblePresenceProps) {
  const element = useRef<HTMLDivElement>(null);
  const motion = useRef<Motion>({ position: 0, velocity: 0 });
  const lastChildren = useRef<ReactNode>(children);
  const [present, setPresent] = useState(shown);
  if (shown && !present) setPresent(true);
  if (shown) lastChildren.current = children;

  useLayoutEffect(() => {
    const bubble = element.current;
    if (!present || bubble === null) return;
    const target = shown ? 1 : 0;
    const arrive = () => {
      motion.current = { position: target, velocity: 0 };
      paint(bubble, target);
      if (!shown) setPresent(false);
    };
    if (reducedMotion) {
      arrive();
      return;
    }
    paint(bubble, motion.current.position);
    let frame = 0;
    let last = performance.now();
    const tick = (now: number) => {
      motion.current = advanceSpring(motion.current, target, (now - last) / 1000);
      last = now;
      if (atRest(motion.current, target)) {
        arrive();
        return;
      }
      paint(bubble, motion.current.position);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [shown, present, reducedMotion]);

  if (!present) return null;
  return (
    <div ref={element} className="bubble" onMouseDown={onMouseDown}>
      {shown ? children : lastChildren.current}
    </div>
  );
}
