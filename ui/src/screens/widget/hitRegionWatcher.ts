// Watches the widget's bubbles in the page and hands their rectangles over whenever they may
// have changed: children added or removed, a style, class or hidden change (the appear spring
// writes the style every frame), or a resize. At most one measurement per animation frame.
import type { HitRegion } from "./hitRegions";

const kBubbleSelector = ".bubble";

export function bubbleRegions(root: HTMLElement): HitRegion[] {
  const regions: HitRegion[] = [];
  for (const bubble of root.querySelectorAll<HTMLElement>(kBubbleSelector)) {
    if (bubble.hidden) continue;
    const style = getComputedStyle(bubble);
    if (style.display === "none" || Number(style.opacity) <= 0.01) continue;
    const rect = bubble.getBoundingClientRect();
    if (rect.width <= 0 || rect.height <= 0) continue;
    regions.push({ x: rect.x, y: rect.y, width: rect.width, height: rect.height });
  }
  return regions;
}

export function watchHitRegions(root: HTMLElement, onRegions: (regions: HitRegion[]) => void): () => void {
  let frame = 0;
  const sized = new Set<Element>();
  const resizes = new ResizeObserver(() => schedule());
  const followBubbles = () => {
    const bubbles = new Set(root.querySelectorAll(kBubbleSelector));
    for (const bubble of bubbles) if (!sized.has(bubble)) resizes.observe(bubble);
    for (const gone of sized) if (!bubbles.has(gone)) resizes.unobserve(gone);
    sized.clear();
    for (const bubble of bubbles) sized.add(bubble);
  };
  const measure = () => {
    frame = 0;
    followBubbles();
    onRegions(bubbleRegions(root));
  };
  function schedule() {
    if (frame === 0) frame = requestAnimationFrame(measure);
  }
  const mutations = new MutationObserver(schedule);
  mutations.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["style", "class", "hidden"] });
  resizes.observe(root);
  schedule();
  return () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    mutations.disconnect();
    resizes.disconnect();
  };
}
