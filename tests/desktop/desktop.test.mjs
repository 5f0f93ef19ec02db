// The simulated desktop in Chromium: the demo program (the real tray and
// popover logic behind the web framework) is started, the desktop page is
// opened, and the tray icon is clicked as a user would.
//
//   npm ci && npm test          (here), or
//   ctest -R desktop_browser_test (in a Linux build folder)
//
// AMBRELLE_DESKTOP_DEMO names the demo program (CTest sets it); without it
// the demo is looked for in build/linux-asan and build/linux.
// CHROMIUM_PATH overrides /usr/bin/chromium.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const demoPath =
  process.env.AMBRELLE_DESKTOP_DEMO ??
  ["build/linux-asan", "build/linux"]
    .map((dir) => join(root, dir, "src/framework/web/ambrelle-desktop-demo"))
    .find((path) => existsSync(path));
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// The grace period of a popover whose document never drew is 10 s; the
// documents here draw at once, so anything near that is a failure.
const OPEN_TIMEOUT = 8000;

async function startDemo(args) {
  assert.ok(demoPath && existsSync(demoPath), "build ambrelle-desktop-demo or set AMBRELLE_DESKTOP_DEMO");
  const child = spawn(demoPath, ["--autostart", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise((resolveAddress, reject) => {
    let seen = "";
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = /^open (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/m.exec(seen);
      if (match) resolveAddress(match[1]);
    });
    child.on("exit", (code) => reject(new Error(`the demo ended with ${code} before it listened`)));
  });
  child.stdout.resume();
  return { child, address };
}

async function stopDemo(demo) {
  if (!demo || demo.child.exitCode !== null) return;
  const ended = new Promise((done) => demo.child.on("exit", done));
  demo.child.kill("SIGTERM");
  await ended;
}

async function openBrowser(width, height) {
  const profile = mkdtempSync(join(tmpdir(), "ambrelle-desktop-"));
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
  return { context, profile };
}

async function closeBrowser(browser) {
  if (!browser) return;
  await browser.context.close();
  rmSync(browser.profile, { recursive: true, force: true });
}

/** The window frame of `label` as the page drew it, in physical pixels. */
async function frameOf(page, label) {
  return page.locator(`.window[data-label="${label}"]`).evaluate((box) => ({
    x: Number(box.dataset.x),
    y: Number(box.dataset.y),
    width: Number(box.dataset.width),
    height: Number(box.dataset.height),
    visible: box.dataset.visible === "true",
    focused: box.dataset.focused === "true",
  }));
}

async function waitVisible(page, label, visible) {
  await page.waitForFunction(
    ([l, v]) => document.querySelector(`.window[data-label="${l}"]`)?.dataset.visible === String(v),
    [label, visible],
    { timeout: OPEN_TIMEOUT },
  );
}

/** Clicks the middle of the tray icon; returns the click in physical pixels. */
async function clickTray(page, button = "left") {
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

/** Where the popover must be for a click at `click` on a work area. */
function expectedPlace(frame, click, work) {
  const right = work.x + work.width - frame.width - 8;
  return {
    x: Math.max(Math.min(right, Math.trunc(click.x) - Math.floor(frame.width / 2)), work.x + 8),
    y: Math.max(work.y + work.height - frame.height, work.y),
  };
}

describe("the default desktop: 1920×1080 and 2560×1440 at 150%, taskbars at the bottom", () => {
  let demo;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    demo = await startDemo([]);
    // 4480×1440 physical pixels drawn at 0.4.
    browser = await openBrowser(1792, 576);
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(demo.address);
    await page.waitForSelector("body[data-ready]");
    await page.waitForSelector('.window[data-label="panel"]', { state: "attached" });
  });

  after(async () => {
    await closeBrowser(browser);
    await stopDemo(demo);
  });

  test("the tray icon shows the tooltip and the update dot", async () => {
    const tooltip = await page.locator("#tray").getAttribute("data-tooltip");
    assert.equal(tooltip, "Ambrelle \u2014 following the sun in Warsaw\nVersion 1.1.0 is ready to install");
    await page.waitForSelector("#tray[data-icon-version]", { state: "attached" });
    const [dot, corner] = await page.locator("#tray canvas").evaluate((canvas) => {
      const context = canvas.getContext("2d");
      return [Array.from(context.getImageData(49, 15, 1, 1).data), Array.from(context.getImageData(0, 0, 1, 1).data)];
    });
    assert.deepEqual(dot, [0xe8, 0x96, 0x1f, 255]);
    assert.equal(corner[3], 0);
  });

  test("a left click opens the panel beside the click, drawn and focused", async () => {
    const click = await clickTray(page);
    await waitVisible(page, "panel", true);
    const frame = await frameOf(page, "panel");
    assert.equal(frame.width, 360);
    assert.ok(frame.height >= 72 && frame.height <= 640, `height ${frame.height}`);
    const want = expectedPlace(frame, click, { x: 0, y: 0, width: 1920, height: 1032 });
    assert.ok(Math.abs(frame.x - want.x) <= 1, `x ${frame.x}, expected ${want.x}`);
    assert.equal(frame.y, want.y);
    assert.ok(frame.x + frame.width <= 1912, "8 pixels inside the right edge");
    assert.ok(frame.focused);
    // The document inside is the panel, with its sliders.
    const panel = page.frameLocator('.window[data-label="panel"] iframe');
    await panel.locator('body[data-view="panel"]').waitFor({ state: "attached" });
    assert.ok((await panel.locator('input[type="range"]').count()) > 0);
  });

  test("a click elsewhere on the desktop closes it", async () => {
    await page.mouse.click(1200, 200);
    await waitVisible(page, "panel", false);
  });

  test("a second left click closes what the first opened", async () => {
    await clickTray(page);
    await waitVisible(page, "panel", true);
    await clickTray(page);
    await waitVisible(page, "panel", false);
  });

  test("a right click opens the menu there and closes the panel", async () => {
    await clickTray(page);
    await waitVisible(page, "panel", true);
    const click = await clickTray(page, "right");
    await waitVisible(page, "menu", true);
    await waitVisible(page, "panel", false);
    const frame = await frameOf(page, "menu");
    assert.equal(frame.width, 232);
    const want = expectedPlace(frame, click, { x: 0, y: 0, width: 1920, height: 1032 });
    assert.ok(Math.abs(frame.x - want.x) <= 1, `x ${frame.x}, expected ${want.x}`);
    assert.equal(frame.y, want.y);
    const menu = page.frameLocator('.window[data-label="menu"] iframe');
    await menu.locator('body[data-view="menu"]').waitFor({ state: "attached" });
  });

  test("Escape in the panel closes it through the document's own command", async () => {
    await page.mouse.click(1200, 200);
    await clickTray(page);
    await waitVisible(page, "panel", true);
    await page.keyboard.press("Escape");
    await waitVisible(page, "panel", false);
  });

  test("the settings window opens from the menu", async () => {
    await clickTray(page, "right");
    await waitVisible(page, "menu", true);
    const menu = page.frameLocator('.window[data-label="menu"] iframe');
    await menu.getByRole("menuitem", { name: "Settings" }).click();
    await waitVisible(page, "settings", true);
    await waitVisible(page, "menu", false);
    const frame = await frameOf(page, "settings");
    assert.equal(frame.width, 900);
    assert.ok(frame.focused);
  });

  test("identify puts each display's number on its screen for three seconds", async () => {
    // The call a document makes, over the bridge the page's frames use.
    await page.evaluate(async () => {
      const token = new URLSearchParams(location.search).get("token");
      const ws = new WebSocket(`ws://${location.host}/bridge?window=settings&token=${token}`);
      await new Promise((done) => ws.addEventListener("open", done));
      ws.send(JSON.stringify({ kind: "invoke", id: 1, command: "identify_displays", args: {} }));
      await new Promise((done) => ws.addEventListener("message", done));
      ws.close();
    });
    const numbers = page.locator('.window[data-label^="identify-"][data-visible="true"]');
    await page.waitForFunction(
      () => document.querySelectorAll('.window[data-label^="identify-"][data-visible="true"]').length === 2,
    );
    const frames = await numbers.evaluateAll((boxes) =>
      boxes
        .map((box) => ({
          number: box.dataset.label.split("-").pop(),
          rect: [box.dataset.x, box.dataset.y, box.dataset.width, box.dataset.height].map(Number),
        }))
        .sort((a, b) => a.number.localeCompare(b.number)),
    );
    assert.deepEqual(frames, [
      { number: "1", rect: [850, 430, 220, 220] },
      { number: "2", rect: [1920 + 1115, 555, 330, 330] },
    ]);
    const second = page.frameLocator('.window[data-label$="-2"] iframe');
    assert.equal(await second.locator(".identify-number").textContent(), "2");
    await page.waitForFunction(() => document.querySelectorAll('.window[data-label^="identify-"]').length === 0, null, {
      timeout: 6000,
    });
  });

  test("no script error on the desktop page", () => {
    assert.deepEqual(errors, []);
  });
});

describe("a desktop with the taskbar at the top at 125%", () => {
  let demo;
  let browser;
  let page;

  before(async () => {
    const layout = { screens: [{ width: 1600, height: 900, scale: 1.25, taskbar: "top" }] };
    demo = await startDemo(["--desktop", JSON.stringify(layout)]);
    browser = await openBrowser(800, 450);
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(demo.address);
    await page.waitForSelector("body[data-ready]");
  });

  after(async () => {
    await closeBrowser(browser);
    await stopDemo(demo);
  });

  test("the panel still opens at the bottom of the work area, in physical pixels", async () => {
    const click = await clickTray(page);
    assert.ok(click.y < 60, "the tray is on the top taskbar");
    await waitVisible(page, "panel", true);
    const frame = await frameOf(page, "panel");
    assert.equal(frame.width, 450); // 360 × 1.25
    assert.equal(frame.y + frame.height, 900);
    const want = expectedPlace(frame, click, { x: 0, y: 60, width: 1600, height: 840 });
    assert.ok(Math.abs(frame.x - want.x) <= 1, `x ${frame.x}, expected ${want.x}`);
  });
});
