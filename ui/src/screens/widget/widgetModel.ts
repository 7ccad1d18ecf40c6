// The overlay widget's state: the assistant state, the event texts, the not-heard flag and the
// storyboard with its copy and upload actions. Kept apart from React (like the start-up
// sequence) so that timers, late answers and the copy queue can be driven step by step.
import { call, serialQueue, subscribe, type TavroBridge, type Unlisten } from "../../bridge/bridge";
import { errorMessage, errorText } from "../../bridge/errors";
import { kInitialState, startStateFeed, type AssistantState } from "../../bridge/stateFeed";
import { overlayWanted } from "./bubble";
import { parseHostedLinks, parseStoryboard, type Storyboard } from "./storyboard";

export type CopyKind = "image" | "link";

export interface CopyStatus {
  copying: CopyKind | null;
  copied: CopyKind | null; // the kind last copied successfully
  failed: boolean;
}

export interface QuickReply {
  question: string;
  task_id: string | null;
}

export interface WidgetView {
  state: AssistantState;
  speakingText: string | null;
  speakingTaskId: string | null;
  thinkingText: string | null;
  quickReply: QuickReply | null;
  notHeard: boolean;
  storyboard: Storyboard | null;
  copy: CopyStatus;
  uploading: boolean;
}

export const kNotHeardMs = 1800;
export const kStoryboardShownMs = 40_000;
export const kUploadFailed = "Couldn't upload. Please retry.";

const kNoCopy: CopyStatus = { copying: null, copied: null, failed: false };

export const kInitialWidgetView: WidgetView = {
  state: kInitialState,
  speakingText: null,
  speakingTaskId: null,
  thinkingText: null,
  quickReply: null,
  notHeard: false,
  storyboard: null,
  copy: kNoCopy,
  uploading: false,
};

export class WidgetModel {
  private view: WidgetView = kInitialWidgetView;
  private readonly watchers = new Set<() => void>();
  private live = false;
  private ends: Unlisten[] = [];
  // The storyboard that answers still belong to. Compared after every awaited answer: an answer
  // for a dismissed or replaced storyboard changes nothing.
  private currentId: string | null = null;
  private readonly copyQueue = serialQueue();
  // Numbers copy requests: the copy status shows the latest one, so an earlier copy that ends
  // while a later one waits in the queue leaves the status alone.
  private copySeq = 0;
  private notHeardTimer: ReturnType<typeof setTimeout> | null = null;
  private dismissTimer: ReturnType<typeof setTimeout> | null = null;
  // The window's visibility as last decided; the first decision is the baseline, not a change.
  private wanted: boolean | null = null;

  constructor(private readonly bridge: TavroBridge) {}

  readonly getView = (): WidgetView => this.view;
  readonly watch = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  start(): void {
    this.live = true;
    this.wanted = overlayWanted(this.view);
    const on = (event: string, handler: (payload: unknown) => void) => this.ends.push(subscribe(this.bridge, event, handler));
    this.ends.push(startStateFeed(this.bridge, (state) => this.applyState(state)));
    on("tavro-thinking", (text) => {
      if (typeof text === "string") this.update({ thinkingText: text });
    });
    on("tavro-speaking-text", (payload) => this.speakingText(payload));
    on("tavro-quick-reply", (payload) => this.quickReply(payload));
    on("tavro-not-heard", () => this.notHeard());
    on("tavro-storyboard-ready", (payload) => this.storyboardReady(payload));
  }

  // The widget went away: events end, timers stop, and answers on their way change nothing.
  stop(): void {
    this.live = false;
    for (const end of this.ends) end();
    this.ends = [];
    this.currentId = null;
    this.clearTimer("notHeardTimer");
    this.clearTimer("dismissTimer");
  }

  // Quick-reply chips: the request goes away at once, and the answer is typed in for the user.
  answerQuickReply(answer: "yes" | "no"): void {
    this.update({ quickReply: null });
    call(this.bridge, "send_command", { text: answer }).catch(() => undefined);
  }

  dismissStoryboard(): void {
    this.currentId = null;
    this.clearTimer("dismissTimer");
    this.update({ storyboard: null, copy: kNoCopy, uploading: false });
  }

  // Copies run strictly one after another. A request whose storyboard is no longer the current
  // one when its turn comes is dropped without reaching the back end.
  copy(kind: CopyKind): void {
    const id = this.currentId;
    if (id === null || !this.live) return;
    const seq = ++this.copySeq;
    this.update({ copy: { copying: kind, copied: null, failed: false } });
    const current = () => this.live && this.currentId === id;
    const latest = () => current() && seq === this.copySeq;
    const command = kind === "image" ? "copy_storyboard_image" : "copy_storyboard_link";
    void this.copyQueue(async () => {
      if (!current()) return;
      try {
        await call(this.bridge, command, { id });
        if (latest()) this.update({ copy: { copying: null, copied: kind, failed: false } });
      } catch (error) {
        console.warn(`${command} failed:`, errorText(error));
        if (latest()) this.update({ copy: { copying: null, copied: null, failed: true } });
      }
    });
  }

  async retryUpload(): Promise<void> {
    const id = this.currentId;
    if (id === null || !this.live || this.view.uploading) return;
    const current = () => this.live && this.currentId === id;
    // The hint shows a failed retry's message only when no earlier copy result covers it.
    this.update({ uploading: true, copy: { ...this.view.copy, copied: null, failed: false } });
    try {
      const answer = await call(this.bridge, "retry_storyboard_upload", { id });
      if (!current() || this.view.storyboard === null) return;
      const links = parseHostedLinks(answer);
      if (links === null) {
        this.changeStoryboard({ upload_error: kUploadFailed });
      } else {
        this.changeStoryboard({ link: links.index_url, preview_url: links.pdf_url ?? "", hosted: true, upload_error: null });
        this.copy("link");
      }
    } catch (error) {
      if (current() && this.view.storyboard !== null) {
        this.changeStoryboard({ upload_error: errorMessage(error) ?? kUploadFailed });
      }
    } finally {
      if (current()) this.update({ uploading: false });
    }
  }

  private applyState(state: AssistantState): void {
    if (!this.live || state === this.view.state) return;
    const change: Partial<WidgetView> = { state };
    if (state === "idle" || state === "listening") {
      Object.assign(change, { speakingText: null, speakingTaskId: null, thinkingText: null, quickReply: null });
    }
    if (state === "listening" || state === "working") {
      change.notHeard = false;
      this.clearTimer("notHeardTimer");
    }
    if (state === "listening") {
      this.currentId = null;
      this.clearTimer("dismissTimer");
      Object.assign(change, { storyboard: null, copy: kNoCopy, uploading: false });
    }
    this.update(change);
  }

  private speakingText(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const { text, task_id } = payload as Record<string, unknown>;
    const change: Partial<WidgetView> = { speakingTaskId: typeof task_id === "string" ? task_id : null };
    const trimmed = typeof text === "string" ? text.trim() : "";
    if (trimmed !== "") change.speakingText = trimmed;
    this.update(change);
  }

  private quickReply(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const { question, task_id } = payload as Record<string, unknown>;
    this.update({
      quickReply: { question: typeof question === "string" ? question : "", task_id: typeof task_id === "string" ? task_id : null },
    });
  }

  private notHeard(): void {
    this.clearTimer("notHeardTimer");
    this.notHeardTimer = setTimeout(() => {
      this.notHeardTimer = null;
      this.update({ notHeard: false });
    }, kNotHeardMs);
    this.update({ notHeard: true });
  }

  private storyboardReady(payload: unknown): void {
    const storyboard = parseStoryboard(payload);
    if (storyboard === null || storyboard.id === this.currentId) return;
    this.currentId = storyboard.id;
    this.update({ storyboard, copy: kNoCopy, uploading: false });
    this.armDismiss();
    this.copy("image");
  }

  // A changed storyboard stays another full 40 seconds.
  private changeStoryboard(change: Partial<Storyboard>): void {
    if (this.view.storyboard === null) return;
    this.update({ storyboard: { ...this.view.storyboard, ...change } });
    this.armDismiss();
  }

  private armDismiss(): void {
    this.clearTimer("dismissTimer");
    this.dismissTimer = setTimeout(() => {
      this.dismissTimer = null;
      // A retry the user started must be able to land: its answer changes the storyboard,
      // which shows it another full 40 seconds.
      if (this.view.uploading) return;
      this.dismissStoryboard();
    }, kStoryboardShownMs);
  }

  private clearTimer(which: "notHeardTimer" | "dismissTimer"): void {
    const timer = this[which];
    if (timer !== null) clearTimeout(timer);
    this[which] = null;
  }

  private update(change: Partial<WidgetView>): void {
    if (!this.live) return;
    this.view = { ...this.view, ...change };
    for (const watcher of this.watchers) watcher();
    const wanted = overlayWanted(this.view);
    if (wanted !== this.wanted) {
      this.wanted = wanted;
      call(this.bridge, "set_overlay_visible", { visible: wanted }).catch(() => undefined);
    }
  }
}
