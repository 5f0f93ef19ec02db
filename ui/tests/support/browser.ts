// Drives Debian's Chromium with playwright-core: one browser per test file,
// a fresh context per window. The test backend's fit_window resizes the
// page's viewport the way the real backend resizes the popover window.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { after, before, beforeEach } from "node:test";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { TestBackend } from "./backend";

export const DIST = fileURLToPath(new URL("../../dist/", import.meta.url));
export const SCREENSHOTS = fileURLToPath(new URL("../../tests/screenshots/", import.meta.url));
const require = createRequire(import.meta.url);

const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * Linux has no Segoe UI; where Open Sans is installed, stand it in so the
 * screenshots show a humanist face of similar size rather than DejaVu.
 */
function fontConfig(): string | null {
  if (!existsSync("/etc/fonts/fonts.conf")) return null;
  const dir = mkdtempSync(join(tmpdir(), "ambrelle-fonts-"));
  const file = join(dir, "fonts.conf");
  const alias = (family: string): string =>
    `<alias binding="same"><family>${family}</family><prefer><family>Open Sans</family></prefer></alias>`;
  writeFileSync(
    file,
    `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>` +
      `<include ignore_missing="yes">/etc/fonts/fonts.conf</include>` +
      `${alias("Segoe UI Variable Text")}${alias("Segoe UI")}</fontconfig>`,
  );
  return file;
}

export function launch(): Promise<Browser> {
  const fonts = fontConfig();
  return chromium.launch({
    executablePath: process.env["CHROMIUM_PATH"] ?? "/usr/bin/chromium",
    headless: true,
    args: ARGS,
    env: fonts ? { ...process.env, FONTCONFIG_FILE: fonts } : { ...process.env },
  });
}

/**
 * One test backend and one browser for the whole test file: started before
 * its first test, stopped after its last; the backend is reset before each
 * test, then `fresh` prepares it.
 */
export function shareBackendAndBrowser(
  take: (backend: TestBackend, browser: Browser) => void,
  fresh: (backend: TestBackend) => void = () => {},
): void {
  let backend: TestBackend;
  let browser: Browser;
  before(async () => {
    backend = new TestBackend(DIST);
    await backend.start();
    browser = await launch();
    take(backend, browser);
  });
  after(async () => {
    await browser.close();
    await backend.stop();
  });
  beforeEach(() => {
    backend.reset();
    fresh(backend);
  });
}

export interface WindowOptions {
  readonly colorScheme?: "light" | "dark";
  readonly reducedMotion?: "reduce" | "no-preference";
  /** Pretend to be the WebView2 host on Windows. */
  readonly windows?: boolean;
  readonly deviceScaleFactor?: number;
  readonly height?: number;
  readonly forcedColors?: boolean;
  /**
   * Stand in a WebView2 host: chrome.webview records what the page posts in
   * window.__sent, and window.__deliver(data) raises its message event.
   */
  readonly webview?: boolean;
  /** Pretend to be the Linux desktop's window host, whose window manager frames the window. */
  readonly framed?: boolean;
}

export interface OpenWindow {
  readonly page: Page;
  readonly context: BrowserContext;
  readonly errors: string[];
}

const pages = new Map<string, Page>();

function widthOf(label: string): number {
  return label === "menu" ? 232 : 360;
}

/** Makes fit_window resize the window's page, as the real backend would. */
export function installFit(backend: TestBackend): void {
  backend.handle("fit_window", async (args, label) => {
    const height = Number(args["height"]);
    if (!Number.isFinite(height)) return height;
    const applied = Math.min(640, Math.max(72, height));
    const page = pages.get(label);
    if (page && !page.isClosed()) {
      await page.setViewportSize({ width: widthOf(label), height: Math.round(applied) });
    }
    return applied;
  });
}

export async function openWindow(
  browser: Browser,
  backend: TestBackend,
  label: string,
  hash: string,
  options: WindowOptions = {},
): Promise<OpenWindow> {
  const context = await browser.newContext({
    viewport: { width: widthOf(label), height: options.height ?? 400 },
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    forcedColors: options.forcedColors ? "active" : "none",
  });
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  if (options.windows) {
    await page.addInitScript((own) => {
      (window as unknown as { __AMBRELLE__: unknown }).__AMBRELLE__ = { label: own, platform: "windows" };
    }, label);
  }
  if (options.framed) {
    await page.addInitScript((own) => {
      (window as unknown as { __AMBRELLE__: unknown }).__AMBRELLE__ = { label: own, platform: "linux", framed: true };
    }, label);
  }
  if (options.webview) {
    await page.addInitScript((own) => {
      const w = window as unknown as Record<string, unknown>;
      const listeners: Array<(event: { data: unknown }) => void> = [];
      w["__sent"] = [];
      w["__deliver"] = (data: unknown) => listeners.forEach((listener) => listener({ data }));
      w["__AMBRELLE__"] = { label: own, platform: "windows" };
      w["chrome"] = {
        webview: {
          postMessage: (message: unknown) => (w["__sent"] as unknown[]).push(message),
          addEventListener: (_type: string, listener: (event: { data: unknown }) => void) => listeners.push(listener),
        },
      };
    }, label);
  }
  pages.set(label, page);
  installFit(backend);
  await page.goto(backend.url(label, hash));
  return { page, context, errors };
}

/** Runs axe-core in the page and returns its violations, readably. */
export async function axeViolations(page: Page): Promise<string[]> {
  const source = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  await page.addScriptTag({ content: source });
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as {
      axe: {
        run(context: Document, options: object): Promise<{
          violations: Array<{ id: string; help: string; nodes: Array<{ target: unknown[] }> }>;
        }>;
      };
    }).axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map(
      (v) => `${v.id}: ${v.help} (${v.nodes.map((n) => JSON.stringify(n.target)).join(", ")})`,
    );
  });
  return violations;
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}${name}.png`, omitBackground: true });
}

/** Polls until `check` holds, failing with `what` after a few seconds. */
export async function until(what: string, check: () => boolean | Promise<boolean>, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

export const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));
