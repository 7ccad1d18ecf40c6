// A stand-in for the shell's `window.__TAVRO__` whose answers a test writes down in advance
// or gives by hand. The same function runs in Vitest and, injected as source text before the
// page's script, inside the browser; so it is self-contained and its script is plain data.
//
// Answers per command, used one per call (the last one repeats):
//   { value: X }  answers X          { error: E }  fails with E ({ message } gives an Error)
//   { hold: true }  keeps the call pending until `settle(name, answer)`
// A command without a script answers null. `listen` registers at once, or `lateListen`
// milliseconds later through a promise, or fails for the events in `failListen`.

export type Answer = { value: unknown } | { error: unknown } | { hold: true };

export interface ScriptOptions {
  answers?: Record<string, Answer | Answer[]>;
  lateListenMs?: number;
  failListen?: Record<string, unknown>;
}

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

type Handler = (payload: unknown) => void;

export interface ScriptedBridge {
  bridge: {
    invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: Handler): (() => void) | Promise<() => void>;
  };
  calls: Call[];
  namesCalled(name?: string): string[];
  argsOf(name: string): Record<string, unknown>[];
  script(name: string, ...answers: Answer[]): void;
  settle(name: string, answer: Answer): boolean;
  held(name: string): number;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  setFailListen(event: string, error: unknown | undefined): void;
}

export function createScriptedBridge(options: ScriptOptions = {}): ScriptedBridge {
  const answers: Record<string, Answer[]> = {};
  for (const [name, list] of Object.entries(options.answers ?? {})) answers[name] = Array.isArray(list) ? [...list] : [list];
  const failListen: Record<string, unknown> = { ...(options.failListen ?? {}) };
  const calls: Call[] = [];
  const pending: { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const handlers = new Map<string, Set<Handler>>();

  // Scripts are plain data, so { message } stands for an Error; anything else is thrown as it is.
  const failure = (error: unknown) =>
    typeof error === "object" && error !== null && "message" in error ? Object.assign(new Error(""), error) : error;
  const apply = (answer: Answer, resolve: (v: unknown) => void, reject: (e: unknown) => void) => {
    if ("error" in answer) reject(failure(answer.error));
    else if ("value" in answer) resolve(answer.value);
  };
  const next = (name: string): Answer => {
    const list = answers[name];
    if (!list || list.length === 0) return { value: null };
    return list.length > 1 ? list.shift()! : list[0];
  };

  const bridge: ScriptedBridge["bridge"] = {
    invoke(name, args) {
      calls.push({ name, args: args ?? {} });
      const answer = next(name);
      return new Promise((resolve, reject) => {
        if ("hold" in answer) pending.push({ name, resolve, reject });
        else apply(answer, resolve, reject);
      });
    },
    listen(event, handler) {
      const register = () => {
        if (event in failListen) throw failure(failListen[event]);
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(handler);
        return () => {
          handlers.get(event)?.delete(handler);
        };
      };
      if (options.lateListenMs === undefined) return register();
      return new Promise((resolve) => setTimeout(() => resolve(undefined), options.lateListenMs)).then(register);
    },
  };

  return {
    bridge,
    calls,
    namesCalled: (name) => calls.filter((c) => name === undefined || c.name === name).map((c) => c.name),
    argsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    script: (name, ...list) => {
      answers[name] = list;
    },
    settle: (name, answer) => {
      const at = pending.findIndex((p) => p.name === name);
      if (at < 0) return false;
      const [call] = pending.splice(at, 1);
      apply(answer, call.resolve, call.reject);
      return true;
    },
    held: (name) => pending.filter((p) => p.name === name).length,
    emit: (event, payload) => {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    listeners: (event) => handlers.get(event)?.size ?? 0,
    setFailListen: (event, error) => {
      if (error === undefined) delete failListen[event];
      else failListen[event] = error;
    },
  };
}
