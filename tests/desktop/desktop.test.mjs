// The simulated desktop in Chromium: the program runs on the simulated
// displays, the desktop page is opened, and the tray icon is clicked as a
// user would.
//
//   npm ci && npm test          (here), or
//   ctest -R desktop_browser_test (in a Linux build folder)
//
// AMBRELLE_PROGRAM names the program (CTest sets it); without it the program
// is looked for in build/linux-asan and build/linux. CHROMIUM_PATH overrides
// /usr/bin/chromium.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  clickTray,
  closeBrowser,
  documentOf,
  frameOf,
  openBrowser,
  openDesktop,
  startProgram,
  stopProgram,
  waitVisible,
} from "./support.mjs";

const WARSAW = { location: { mode: "manual", latitude: 52.2297, longitude: 21.0122, label: "Warsaw" } };

/** Where the popover must be for a click at `click` on a work area. */
function expectedPlace(frame, click, work) {
  const right = work.x + work.width - frame.width - 8;
  return {
    x: Math.max(Math.min(right, Math.trunc(click.x) - Math.floor(frame.width / 2)), work.x + 8),
    y: Math.max(work.y + work.height - frame.height, work.y),
  };
}

describe("the default desktop: 1920×1080 and 2560×1440 at 150%, taskbars at the bottom", () => {
  let program;
  let browser;
  let page;

  before(async () => {
    program = await startProgram({ settings: WARSAW });
    // 4480×1440 physical pixels drawn at 0.4.
    browser = await openBrowser(1792, 576);
    page = browser.page;
    await openDesktop(browser, program);
  });

  after(async () => {
    await closeBrowser(browser);
    await stopProgram(program);
  });

  test("started at login, the tray icon is there and no window is open", async () => {
    const tooltip = await page.locator("#tray").getAttribute("data-tooltip");
    assert.equal(tooltip, "Ambrelle \u2014 following the sun in Warsaw");
    await page.waitForSelector("#tray[data-icon-version]", { state: "attached" });
    const [badge, corner] = await page.locator("#tray canvas").evaluate((canvas) => {
      const context = canvas.getContext("2d");
      return [Array.from(context.getImageData(49, 15, 1, 1).data), Array.from(context.getImageData(0, 0, 1, 1).data)];
    });
    assert.notDeepEqual(badge, [0xe8, 0x96, 0x1f, 255], "no update, no dot");
    assert.equal(corner[3], 0);
    for (const label of ["panel", "menu", "settings"]) assert.equal((await frameOf(page, label)).visible, false);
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
    const panel = documentOf(page, "panel");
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
    const menu = documentOf(page, "menu");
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
    const menu = documentOf(page, "menu");
    await menu.getByRole("menuitem", { name: "Settings" }).click();
    await waitVisible(page, "settings", true);
    await waitVisible(page, "menu", false);
    const frame = await frameOf(page, "settings");
    assert.equal(frame.width, 900);
    assert.ok(frame.focused);
  });

  test("launching the program again shows the running one's settings window", async () => {
    // The window's own close button, as its document sends it: only hidden.
    await page.evaluate(async () => {
      const token = new URLSearchParams(location.search).get("token");
      const ws = new WebSocket(`ws://${location.host}/bridge?window=settings&token=${token}`);
      await new Promise((done) => ws.addEventListener("open", done));
      ws.send(JSON.stringify({ kind: "window", op: "close" }));
      ws.close();
    });
    await waitVisible(page, "settings", false);
    assert.equal(await program.launchAgain(), 0);
    await waitVisible(page, "settings", true);
    assert.ok((await frameOf(page, "settings")).focused);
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
    assert.deepEqual(browser.errors, []);
  });
});

describe("a desktop with the taskbar at the top at 125%", () => {
  let program;
  let browser;
  let page;

  before(async () => {
    const layout = { screens: [{ width: 1600, height: 900, scale: 1.25, taskbar: "top" }] };
    program = await startProgram({ layout });
    browser = await openBrowser(800, 450);
    page = browser.page;
    await openDesktop(browser, program);
  });

  after(async () => {
    await closeBrowser(browser);
    await stopProgram(program);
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

describe("the first window at start-up", () => {
  const cases = [
    { name: "--autostart with --settings opens the settings", args: ["--autostart", "--settings"], env: {}, open: "settings" },
    { name: 'LUMO_PIN_PANEL "menu" opens the menu, pinned', args: ["--autostart"], env: { LUMO_PIN_PANEL: "menu" }, open: "menu", pinned: true },
    { name: 'LUMO_PIN_PANEL "Menu" opens the panel, pinned', args: [], env: { LUMO_PIN_PANEL: "Menu" }, open: "panel", pinned: true },
    { name: "an empty LUMO_PIN_PANEL opens the panel, pinned", args: [], env: { LUMO_PIN_PANEL: "" }, open: "panel", pinned: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const program = await startProgram({ args: c.args, env: c.env });
      const browser = await openBrowser(1792, 576);
      try {
        await openDesktop(browser, program);
        await waitVisible(browser.page, c.open, true);
        for (const other of ["panel", "menu", "settings"].filter((label) => label !== c.open)) {
          assert.equal((await frameOf(browser.page, other)).visible, false, other);
        }
        if (c.pinned) {
          // A click elsewhere takes the focus but leaves a pinned popover open.
          await browser.page.mouse.click(1200, 200);
          await browser.page.waitForFunction(
            (label) => document.querySelector(`.window[data-label="${label}"]`)?.dataset.focused === "false",
            c.open,
          );
          assert.equal((await frameOf(browser.page, c.open)).visible, true);
        }
      } finally {
        await closeBrowser(browser);
        await stopProgram(program);
      }
    });
  }
});
