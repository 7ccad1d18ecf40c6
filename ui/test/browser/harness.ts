// Opens the built page in headless Chromium with a scripted bridge injected before the page's
// script. The page is served from memory under a made-up origin; every other request fails, so
// a page that reached for the network would show it.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

import { createScriptedBridge, type Answer, type ScriptedBridge, type ScriptOptions } from "../scriptedBridge";

declare global {
  interface Window {
    __SCRIPTED__: ScriptedBridge;
  }
}

const kOrigin = "http://tavro.test";
const kDist = process.env.TAVRO_UI_DIST ?? fileURLToPath(new URL("../../dist", import.meta.url));
// Screenshots of each state go here when it is set (make test: the build folder).
const kShots = process.env.TAVRO_UI_SCREENSHOTS;
const kTypes: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.TAVRO_CHROMIUM ?? "/usr/bin/chromium",
    // Chromium refuses to run as root with its sandbox on.
    args: ["--no-sandbox"],
  });
}

export interface OpenPage {
  page: Page;
  context: BrowserContext;
  foreignRequests: string[];
  pageErrors: string[];
  emit(event: string, payload: unknown): Promise<void>;
  script(name: string, ...answers: Answer[]): Promise<void>;
  settle(name: string, answer: Answer): Promise<void>;
  setFailListen(event: string, error: unknown): Promise<void>;
  modes(): Promise<unknown[]>;
  calls(name: string): Promise<number>;
  args(name: string): Promise<Record<string, unknown>[]>;
  screenshot(name: string): Promise<void>;
}

// The setup window's size; the widget window is 400 × 260.
export const kSetupViewport = { width: 420, height: 720 };
export const kWidgetViewport = { width: 400, height: 260 };

export async function openPage(
  browser: Browser,
  script: ScriptOptions,
  reducedMotion: "reduce" | "no-preference" = "no-preference",
  viewport = kSetupViewport,
): Promise<OpenPage> {
  const context = await browser.newContext({ viewport, reducedMotion });
  const foreignRequests: string[] = [];
  const pageErrors: string[] = [];
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== kOrigin) {
      foreignRequests.push(url.href);
      return route.abort();
    }
    const name = url.pathname.slice(1) || "index.html";
    try {
      const body = await readFile(path.join(kDist, path.basename(name)));
      return route.fulfill({ body, contentType: kTypes[path.extname(name)] ?? "application/octet-stream" });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  await context.addInitScript(
    `window.__SCRIPTED__ = (${createScriptedBridge.toString()})(${JSON.stringify(script)});` +
      "window.__TAVRO__ = window.__SCRIPTED__.bridge;",
  );
  const page = await context.newPage();
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  await page.goto(`${kOrigin}/index.html`);

  return {
    page,
    context,
    foreignRequests,
    pageErrors,
    emit: (event, payload) => page.evaluate(([e, p]) => window.__SCRIPTED__.emit(e as string, p), [event, payload]),
    script: (name, ...answers) => page.evaluate(([n, a]) => window.__SCRIPTED__.script(n as string, ...(a as Answer[])), [name, answers]),
    settle: async (name, answer) => {
      await page.waitForFunction((n) => window.__SCRIPTED__.held(n) > 0, name);
      await page.evaluate(([n, a]) => window.__SCRIPTED__.settle(n as string, a as Answer), [name, answer]);
    },
    setFailListen: (event, error) => page.evaluate(([e, x]) => window.__SCRIPTED__.setFailListen(e as string, x), [event, error]),
    modes: () => page.evaluate(() => window.__SCRIPTED__.argsOf("set_ui_mode").map((a) => a.mode)),
    calls: (name) => page.evaluate((n) => window.__SCRIPTED__.namesCalled(n).length, name),
    args: (name) => page.evaluate((n) => window.__SCRIPTED__.argsOf(n), name),
    screenshot: async (name) => {
      if (!kShots) return;
      // Finite animations (a step fading in) end first, so the picture shows the settled screen.
      await page.evaluate(() =>
        Promise.all(
          document
            .getAnimations()
            .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
            .map((a) => a.finished.catch(() => undefined)),
        ),
      );
      await page.screenshot({ path: path.join(kShots, name) });
    },
  };
}

// The words a macOS page would use. The page runs in the app's Linux webview (as in this
// Chromium, navigator.platform names Linux), where none of them may show, in text or labels.
const kMacWording = /⌘|\bCmd\b|macOS|\bMac\b|System Preferences|System Settings|Finder/;

export async function macWordsShown(page: Page): Promise<string[]> {
  const { platform, texts } = await page.evaluate(() => ({
    platform: navigator.platform,
    texts: [
      document.body.innerText,
      ...Array.from(document.querySelectorAll("[aria-label], [title]"), (e) => `${e.getAttribute("aria-label") ?? ""} ${e.getAttribute("title") ?? ""}`),
    ],
  }));
  if (!/^Linux/.test(platform)) return [`navigator.platform is ${platform}, not Linux`];
  return texts.flatMap((text) => text.match(kMacWording) ?? []);
}
