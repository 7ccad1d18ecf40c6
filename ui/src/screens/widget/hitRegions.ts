// Tells the back end where the bubble is, so the window takes the mouse there and lets it
// through everywhere else.
import { call, type TavroBridge } from "../../bridge/bridge";

export interface HitRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Sends a region list whenever it differs from the last one sent. Lists reach the back end in
// order, one call at a time; while a call runs only the newest waiting list is kept, since each
// list replaces the one before. A failed call is logged, and the next report sends again even
// when it is the same list.
export class HitRegionReporter {
  private lastText: string | null = null;
  private waiting: HitRegion[] | null = null;
  private sending = false;

  constructor(private readonly bridge: TavroBridge) {}

  report(regions: HitRegion[]): void {
    const text = JSON.stringify(regions);
    if (text === this.lastText) return;
    this.lastText = text;
    this.waiting = regions;
    if (!this.sending) void this.send();
  }

  // The widget went away: nothing of it takes the mouse any more.
  finish(): void {
    this.lastText = null;
    this.report([]);
  }

  private async send(): Promise<void> {
    this.sending = true;
    while (this.waiting !== null) {
      const regions = this.waiting;
      this.waiting = null;
      try {
        await call(this.bridge, "set_overlay_hit_regions", { regions });
      } catch (error) {
        console.error("Widget hit-test update failed:", error);
        if (this.waiting === null && this.lastText === JSON.stringify(regions)) this.lastText = null;
      }
    }
    this.sending = false;
  }
}
