// Requests to the desktop shell itself rather than to the app's command table: moving the window
// by hand and restarting the program. They travel over the same bridge as the commands.
import { call, subscribe, type TavroBridge, type Unlisten } from "./bridge";

export const kStartWindowDrag = "start_window_drag";
export const kRestartApp = "restart_app";
// Sent by the shell after the window moved, with its outer position in physical pixels.
export const kWindowMoved = "tavro-window-moved";

export interface WindowPosition {
  x: number;
  y: number;
}

// Hands the pressed mouse button to the window system, which moves the window until release.
export function startWindowDrag(bridge: TavroBridge): Promise<unknown> {
  return call(bridge, kStartWindowDrag);
}

// Re-executes the program; the promise settles only when the restart failed.
export function restartApp(bridge: TavroBridge): Promise<unknown> {
  return call(bridge, kRestartApp);
}

export function onWindowMoved(bridge: TavroBridge, handler: (position: WindowPosition) => void): Unlisten {
  return subscribe(bridge, kWindowMoved, (payload) => {
    if (typeof payload !== "object" || payload === null) return;
    const { x, y } = payload as Record<string, unknown>;
    if (typeof x === "number" && Number.isFinite(x) && typeof y === "number" && Number.isFinite(y)) handler({ x, y });
  });
}
