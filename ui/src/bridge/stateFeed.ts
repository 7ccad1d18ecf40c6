import { call, subscribe, type TavroBridge } from "./bridge";

// The assistant state as the JSON string of the back end ("idle", "listening", …).
export type AssistantState = string;

export const kInitialState: AssistantState = "idle";
export const kStatePollMs = 2000;

// Feeds `onState` from "tavro-state-changed" and from `get_state`, asked at once and every
// 2 s: an event lost on the way is corrected by the next poll. Failed polls are left to the
// next one. Returns the function that stops the feed; nothing is delivered after it.
export function startStateFeed(bridge: TavroBridge, onState: (state: AssistantState) => void): () => void {
  let live = true;
  const accept = (state: unknown) => {
    if (live && typeof state === "string") onState(state);
  };
  const poll = () => {
    call(bridge, "get_state").then(accept, () => undefined);
  };
  const endEvents = subscribe(bridge, "tavro-state-changed", accept);
  poll();
  const timer = setInterval(poll, kStatePollMs);
  return () => {
    live = false;
    clearInterval(timer);
    endEvents();
  };
}
