// The page's only way to the back end: named commands that answer with a promise, and named
// events. The shell injects `window.__TAVRO__` before the page's script runs; tests inject a
// scripted one in its place.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;
export type CommandArgs = Record<string, unknown>;

export interface TavroBridge {
  invoke(name: string, args?: CommandArgs): Promise<unknown>;
  // The shell's bridge registers at once; others may only finish registering later.
  listen(event: string, handler: EventHandler): Unlisten | Promise<Unlisten>;
}

declare global {
  interface Window {
    __TAVRO__?: TavroBridge;
  }
}

const kNoBridge = "Tavro's connection to the app is missing. Restart Tavro and try again.";

// Looks the bridge up at each use, so a page opened before the shell's script ran fails its
// calls with a message instead of breaking at load.
export function windowBridge(): TavroBridge {
  return {
    invoke(name, args) {
      const bridge = window.__TAVRO__;
      return bridge ? bridge.invoke(name, args) : Promise.reject(new Error(kNoBridge));
    },
    listen(event, handler) {
      const bridge = window.__TAVRO__;
      if (!bridge) throw new Error(kNoBridge);
      return bridge.listen(event, handler);
    },
  };
}

// Calls a command. A failure rejects with whatever the back end gave (usually its message
// string, or an Error carrying it); `errorText` turns that into what the screen shows.
export function call<T = unknown>(bridge: TavroBridge, name: string, args: CommandArgs = {}): Promise<T> {
  try {
    return Promise.resolve(bridge.invoke(name, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscribes to an event and returns the function that ends the subscription. Ending it is
// final even when the bridge finishes registering afterwards: the late registration is undone
// as soon as it arrives, and no payload reaches `handler` after the end. A registration that
// fails goes to `onFailure`, unless the subscription was already ended.
export function subscribe(
  bridge: TavroBridge,
  event: string,
  handler: EventHandler,
  onFailure: (error: unknown) => void = (error) => console.warn(`Could not listen to ${event}:`, error),
): Unlisten {
  let ended = false;
  let unlisten: Unlisten | null = null;
  const deliver: EventHandler = (payload) => {
    if (!ended) handler(payload);
  };
  const registered = (fn: Unlisten) => {
    if (ended) fn();
    else unlisten = fn;
  };
  try {
    const result = bridge.listen(event, deliver);
    if (typeof result === "function") registered(result);
    else
      Promise.resolve(result).then(registered, (error: unknown) => {
        if (!ended) onFailure(error);
      });
  } catch (error) {
    onFailure(error);
  }
  return () => {
    if (ended) return;
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}

// Runs jobs strictly one after another: each starts only when the one before has settled,
// whether it succeeded or failed. For commands whose order matters to the back end (window
// modes, hit regions, clipboard copies).
export function serialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return function enqueue<T>(job: () => Promise<T>): Promise<T> {
    const run = tail.then(job);
    tail = run.catch(() => undefined);
    return run;
  };
}
