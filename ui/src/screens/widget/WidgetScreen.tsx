import { useEffect, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";

import { useBridge, useReducedMotion } from "../../bridge/hooks";
import { onWindowMoved, startWindowDrag } from "../../bridge/shellRequests";
import { bubbleShown } from "./bubble";
import { BubbleContent } from "./BubbleContent";
import { BubblePresence } from "./BubblePresence";
import { HitRegionReporter } from "./hitRegions";
import { watchHitRegions } from "./hitRegionWatcher";
import { PositionSaver, startsWindowDrag } from "./windowMoves";
import { WidgetModel } from "./widgetModel";

// The overlay widget in the small, transparent "widget" window: one bubble at the top that
// follows the assistant state and turns into the storyboard panel. Only the bubble takes the
// mouse; the back end is told where it is.
export function WidgetScreen() {
  const bridge = useBridge();
  const [model] = useState(() => new WidgetModel(bridge));
  useEffect(() => {
    model.start();
    return () => model.stop();
  }, [model]);
  const view = useSyncExternalStore(model.watch, model.getView);
  const reducedMotion = useReducedMotion();

  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const reporter = new HitRegionReporter(bridge);
    const stopWatching = watchHitRegions(root.current!, (regions) => reporter.report(regions));
    return () => {
      stopWatching();
      reporter.finish();
    };
  }, [bridge]);

  useEffect(() => {
    const saver = new PositionSaver(bridge);
    const endMoves = onWindowMoved(bridge, (position) => saver.moved(position));
    return () => {
      endMoves();
      saver.stop();
    };
  }, [bridge]);

  const dragFromBubble = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !startsWindowDrag(event.target)) return;
    // The window system takes the pointer from here to the release, which the page never sees:
    // a press left to the page would start a text selection that follows the pointer afterwards.
    event.preventDefault();
    startWindowDrag(bridge).catch((error: unknown) => console.warn("Window drag failed:", error));
  };

  return (
    <div ref={root} className="widget-root" data-screen="widget" data-state={view.state}>
      <BubblePresence shown={bubbleShown(view)} reducedMotion={reducedMotion} onMouseDown={dragFromBubble}>
        <BubbleContent view={view} model={model} />
      </BubblePresence>
    </div>
  );
}
