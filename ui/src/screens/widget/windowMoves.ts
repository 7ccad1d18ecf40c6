// Moving the widget: a press on the bubble (outside its controls) hands the drag to the window
// system, and the back end remembers where the window was left.
import { call, type TavroBridge } from "../../bridge/bridge";
import type { WindowPosition } from "../../bridge/shellRequests";

export const kSavePositionDelayMs = 400;

// Presses on controls keep their own meaning; a press anywhere else on the bubble drags.
export function startsWindowDrag(target: EventTarget | null): boolean {
  const element = target as { closest?: (selector: string) => unknown } | null;
  if (element === null || typeof element.closest !== "function") return true;
  return element.closest("button, a, input, textarea") === null;
}

// A drag reports many moves; the position is saved 400 ms after the last of them.
export class PositionSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private last: WindowPosition | null = null;

  constructor(private readonly bridge: TavroBridge) {}

  moved(position: WindowPosition): void {
    this.last = position;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.save(), kSavePositionDelayMs);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private save(): void {
    this.timer = null;
    if (this.last === null) return;
    // The back end stores whole pixels.
    const x = Math.round(this.last.x);
    const y = Math.round(this.last.y);
    call(this.bridge, "save_overlay_position", { x, y }).catch(() => undefined);
  }
}
