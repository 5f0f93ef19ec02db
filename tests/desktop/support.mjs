// What the desktop tests share: the real program started on the simulated
// displays in a home of its own, `ambrelle ctl` against it, and Chromium
// on the desktop page.

import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const programPath =
  process.env.AMBRELLE_PROGRAM ??
  ["build/linux-asan", "build/linux"]
    .map((dir) => join(root, dir, "src/app/ambrelle"))
    .find((path) => existsSync(path));
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// The grace period of a popover whose document never drew is 10 s; the
// documents here draw at once, so anything near that is a failure.
export const OPEN_TIMEOUT = 8000;

/**
 * Starts the program with `args` in a fresh home: settings.json holds
 * `settings` (when given), the displays are the simulated ones and the
 * screens are `layout` (the default desktop when absent).
 */
export async function startProgram({ args = ["--autostart"], settings, layout, env = {} } = {}) {
  assert.ok(programPath && existsSync(programPath), "build ambrelle or set AMBRELLE_PROGRAM");
  const home = mkdtempSync(join(tmpdir(), "ambrelle-desktop-"));
  const programEnv = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    LUMO_FAKE_DISPLAYS: "1",
    LANG: "en_US.UTF-8",
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? "",
    ...(layout ? { AMBRELLE_DESKTOP: JSON.stringify(layout) } : {}),
    ...env,
  };
  mkdirSync(programEnv.XDG_RUNTIME_DIR, { mode: 0o700 });
  if (settings) {
    const folder = join(programEnv.XDG_CONFIG_HOME, "app.ambrelle");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "settings.json"), JSON.stringify(settings));
  }
  const child = spawn(programPath, args, { env: programEnv, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((done) => child.on("exit", (code) => done(code)));
  let seen = "";
  const address = await new Promise((found, reject) => {
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = /^open (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/m.exec(seen);
      if (match) found(match[1]);
    });
    exited.then((code) => reject(new Error(`the program ended with ${code} before it listened`)));
  });

  const run = promisify(execFile);
  /** `ambrelle ctl COMMAND ARGS`: the answer's JSON value. */
  async function ctl(command, args) {
    const argv = ["ctl", command, ...(args === undefined ? [] : [JSON.stringify(args)])];
    const { stdout } = await run(programPath, argv, { env: programEnv });
    return JSON.parse(stdout);
  }
  /** Starts the program once more, as a user would; resolves with its exit code. */
  function launchAgain(again = []) {
    const second = spawn(programPath, again, { env: programEnv, stdio: "ignore" });
    return new Promise((done) => second.on("exit", (code) => done(code)));
  }
  /** Everything the program wrote to its standard output so far. */
  const output = () => seen;
  return { child, address, ctl, launchAgain, home, exited, output };
}

/** Ends the program (SIGTERM unless it already ended) and removes its home. */
export async function stopProgram(program) {
  if (!program) return;
  if (program.child.exitCode === null && program.child.signalCode === null) {
    program.child.kill("SIGTERM");
    await program.exited;
  }
  rmSync(program.home, { recursive: true, force: true });
}

export async function openBrowser(width, height) {
  const profile = mkdtempSync(join(tmpdir(), "ambrelle-browser-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width, height },
  });
  context.setDefaultTimeout(OPEN_TIMEOUT);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  return { context, profile, page, errors };
}

export async function closeBrowser(browser) {
  if (!browser) return;
  await browser.context.close();
  rmSync(browser.profile, { recursive: true, force: true });
}

/** Opens the desktop page and waits until it shows the windows. */
export async function openDesktop(browser, program) {
  await browser.page.goto(program.address);
  await browser.page.waitForSelector("body[data-ready]");
  await browser.page.waitForSelector('.window[data-label="panel"]', { state: "attached" });
}

/** The window frame of `label` as the page drew it, in physical pixels. */
export async function frameOf(page, label) {
  return page.locator(`.window[data-label="${label}"]`).evaluate((box) => ({
    x: Number(box.dataset.x),
    y: Number(box.dataset.y),
    width: Number(box.dataset.width),
    height: Number(box.dataset.height),
    visible: box.dataset.visible === "true",
    focused: box.dataset.focused === "true",
  }));
}

export async function waitVisible(page, label, visible) {
  await page.waitForFunction(
    ([l, v]) => document.querySelector(`.window[data-label="${l}"]`)?.dataset.visible === String(v),
    [label, visible],
    { timeout: OPEN_TIMEOUT },
  );
}

/** The document inside the frame of `label`. */
export function documentOf(page, label) {
  return page.frameLocator(`.window[data-label="${label}"] iframe`);
}

/** Clicks the middle of the tray icon; returns the click in physical pixels. */
export async function clickTray(page, button = "left") {
  const box = await page.locator("#tray").boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.click(x, y, { button });
  return page.evaluate(([px, py]) => {
    const desktop = document.getElementById("desktop").getBoundingClientRect();
    const scale = desktop.width / document.getElementById("desktop").offsetWidth;
    return { x: px / scale - desktop.left / scale, y: py / scale - desktop.top / scale };
  }, [x, y]);
}

/** Polls `probe` until it returns a truthy value; fails after `timeout` ms. */
export async function until(probe, what, timeout = OPEN_TIMEOUT) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}
