import { call, serialQueue, subscribe, type TavroBridge, type Unlisten } from "../bridge/bridge";
import { errorText } from "../bridge/errors";

// How the page starts and which screen it shows. Kept apart from React so the sequencing
// (late answers, serialized window-mode requests, retries) can be driven step by step.

export type Screen = "loading" | "onboarding" | "settings" | "widget";
export type WindowMode = "widget" | "setup";

export interface StartupErrors {
  onboarding: string | null; // the onboarding check
  settings: string | null; // listening for "tavro-open-settings"
  window: string | null; // `set_ui_mode`
}

export interface StartupView {
  screen: Screen;
  errors: StartupErrors;
  requestedMode: WindowMode;
  // The last mode the back end confirmed; null until the first confirmation.
  appliedMode: WindowMode | null;
}

// What the root draws, by precedence.
export type Shown = "errors" | "opening" | "onboarding" | "settings" | "widget";

export function hasError(errors: StartupErrors): boolean {
  return errors.onboarding !== null || errors.settings !== null || errors.window !== null;
}

// The window follows the screen: only the widget, with no error card over it, runs small.
export function requestedModeOf(screen: Screen, errors: StartupErrors): WindowMode {
  return screen === "widget" && !hasError(errors) ? "widget" : "setup";
}

export function shownOf(view: StartupView): Shown {
  if (hasError(view.errors)) return "errors";
  if (view.screen === "loading" || view.appliedMode !== view.requestedMode) return "opening";
  return view.screen;
}

const kNoErrors: StartupErrors = { onboarding: null, settings: null, window: null };

export class Startup {
  private view: StartupView = { screen: "loading", errors: kNoErrors, requestedMode: "setup", appliedMode: null };
  private readonly watchers = new Set<() => void>();
  private live = false;
  // Bumped by every onboarding check and every "tavro-open-settings": an answer carrying an
  // older number lost the race and is dropped.
  private checkGeneration = 0;
  private endSettings: Unlisten | null = null;
  private modeRetries = 0;
  private lastModeRequest: string | null = null;
  private readonly modeQueue = serialQueue();

  constructor(private readonly bridge: TavroBridge) {}

  // For useSyncExternalStore: a stable snapshot that changes identity on every update.
  readonly getView = (): StartupView => this.view;
  readonly watch = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  start(): void {
    this.live = true;
    this.connectSettings();
    this.checkOnboarding();
    this.syncMode();
  }

  // The root went away: subscriptions end, and answers still on their way change nothing.
  stop(): void {
    this.live = false;
    this.checkGeneration++;
    this.endSettings?.();
    this.endSettings = null;
  }

  retryOnboardingCheck(): void {
    this.update({ errors: { ...this.view.errors, onboarding: null } });
    this.checkOnboarding();
  }

  retrySettingsConnection(): void {
    this.update({ errors: { ...this.view.errors, settings: null } });
    this.connectSettings();
  }

  retryWindowSetup(): void {
    this.modeRetries++;
    this.update({ errors: { ...this.view.errors, window: null } });
  }

  // The wizard finished, or the settings panel was closed.
  showWidget(): void {
    this.update({ screen: "widget" });
  }

  private connectSettings(): void {
    this.endSettings?.();
    this.endSettings = subscribe(
      this.bridge,
      "tavro-open-settings",
      (onboarded) => {
        if (!this.live || typeof onboarded !== "boolean") return;
        this.checkGeneration++;
        this.update({ screen: onboarded ? "settings" : "onboarding", errors: { ...this.view.errors, onboarding: null } });
      },
      (error) => {
        if (this.live) this.update({ errors: { ...this.view.errors, settings: errorText(error) } });
      },
    );
  }

  private checkOnboarding(): void {
    const generation = ++this.checkGeneration;
    const current = () => this.live && generation === this.checkGeneration;
    call(this.bridge, "is_onboarding_complete").then(
      (complete) => {
        if (current()) this.update({ screen: complete === true ? "widget" : "onboarding" });
      },
      (error: unknown) => {
        if (current()) this.update({ errors: { ...this.view.errors, onboarding: errorText(error) } });
      },
    );
  }

  // Sends the requested mode whenever it (or its retry count) changes. Requests queue behind
  // each other: the back end resizes and refocuses the window for each, and two in flight
  // could finish in either order.
  private syncMode(): void {
    if (!this.live) return;
    const mode = this.view.requestedMode;
    const request = `${mode}#${this.modeRetries}`;
    if (request === this.lastModeRequest) return;
    this.lastModeRequest = request;
    this.modeQueue(() => call(this.bridge, "set_ui_mode", { mode })).then(
      () => {
        if (this.live) this.update({ appliedMode: mode });
      },
      (error: unknown) => {
        if (this.live) this.update({ errors: { ...this.view.errors, window: errorText(error) } });
      },
    );
  }

  private update(change: Partial<Omit<StartupView, "requestedMode">>): void {
    const next = { ...this.view, ...change };
    next.requestedMode = requestedModeOf(next.screen, next.errors);
    this.view = next;
    for (const watcher of this.watchers) watcher();
    this.syncMode();
  }
}
