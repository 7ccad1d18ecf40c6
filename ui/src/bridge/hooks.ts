import { createContext, useContext, useEffect, useRef, useState } from "react";

import { subscribe, windowBridge, type EventHandler, type TavroBridge } from "./bridge";
import { kInitialState, startStateFeed, type AssistantState } from "./stateFeed";

export const BridgeContext = createContext<TavroBridge>(windowBridge());

export function useBridge(): TavroBridge {
  return useContext(BridgeContext);
}

// Listens to an event for as long as the component is mounted (late registrations included).
// `handler` may change between renders without re-subscribing.
export function useBridgeEvent(event: string, handler: EventHandler): void {
  const bridge = useBridge();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribe(bridge, event, (payload) => latest.current(payload)), [bridge, event]);
}

export function useAssistantState(): AssistantState {
  const bridge = useBridge();
  const [state, setState] = useState<AssistantState>(kInitialState);
  useEffect(() => startStateFeed(bridge, setState), [bridge]);
  return state;
}

const kReducedMotionQuery = "(prefers-reduced-motion: reduce)";

// For motion that CSS cannot stop by itself (script-driven springs): the style sheet already
// stops every CSS animation and transition under the same query.
export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => window.matchMedia(kReducedMotionQuery).matches);
  useEffect(() => {
    const query = window.matchMedia(kReducedMotionQuery);
    const changed = () => setReduced(query.matches);
    query.addEventListener("change", changed);
    changed();
    return () => query.removeEventListener("change", changed);
  }, []);
  return reduced;
}
