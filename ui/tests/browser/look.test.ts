// Accessibility checks with axe-core in every popover state, and
// screenshots of each in both themes for a person to look at
// (tests/screenshots/, not kept in the repository).

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Browser, Page } from "playwright-core";
import type { Settings, StateSnapshot } from "../../src/types";
import type { TestBackend } from "../support/backend";
import { axeViolations, openWindow, screenshot, shareBackendAndBrowser, sleep } from "../support/browser";
import { DELL, display, LG, snapshot } from "../support/fixtures";

let browser: Browser;
let backend: TestBackend;
shareBackendAndBrowser((b, r) => {
  backend = b;
  browser = r;
});

async function settle(page: Page): Promise<void> {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await sleep(400);
}

async function check(page: Page, name: string): Promise<void> {
  await settle(page);
  await screenshot(page, name);
  assert.deepEqual(await axeViolations(page), [], `${name}: axe violations`);
}

for (const scheme of ["light", "dark"] as const) {
  describe(`${scheme} theme`, () => {
    it("panel: all displays, each monitor, the pause chooser and the quit confirmation", async () => {
      backend.state = snapshot({
        displays: [
          display(DELL, "DELL U2720Q", { contrast: { systemDriven: true } }),
          display(LG, "LG UltraFine", { brightness: { value: 70, driver: "system", tracked: false } }),
        ],
      });
      const { page, context, errors } = await openWindow(browser, backend, "panel", "#/panel", {
        colorScheme: scheme,
        deviceScaleFactor: 2,
        windows: true,
      });
      try {
        await page.waitForSelector(".panel-card");
        await check(page, `panel-${scheme}`);
        await page.getByRole("button", { name: "Pause colour" }).click();
        await check(page, `panel-pause-${scheme}`);
        await page.keyboard.press("Escape");
        await page.getByRole("tab", { name: "Each monitor" }).click();
        await check(page, `panel-each-${scheme}`);
        await page.getByRole("button", { name: "Quit Ambrelle" }).click();
        await check(page, `panel-quit-${scheme}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });

    it("panel: a rival app, one display, looking for displays", async () => {
      const base = snapshot();
      backend.state = snapshot({
        displays: [display(DELL, "DELL U2720Q")],
        color: { ...base.color, rivals: ["f.lux"] },
        overrideActive: true,
        overrideUntil: base.now + 5400,
      });
      const { page, context } = await openWindow(browser, backend, "panel", "#/panel", {
        colorScheme: scheme,
        deviceScaleFactor: 2,
      });
      try {
        await page.waitForSelector(".panel-card");
        await check(page, `panel-notice-${scheme}`);
        backend.handle("pause_warmth", () => {
          throw "could not save the settings: the disk is full";
        });
        await page.getByRole("button", { name: "Let the other app do it" }).click();
        await page.getByRole("alert").waitFor();
        await check(page, `panel-failure-${scheme}`);
        backend.emit("lumo://state", snapshot({ displays: [], scanned: false }));
        await page.getByText("Looking for your displays…").waitFor();
        await check(page, `panel-empty-${scheme}`);
      } finally {
        await context.close();
      }
    });

    it("menu and its confirmations", async () => {
      backend.state = snapshot({ overrideActive: true, overrideUntil: snapshot().now + 60 });
      const { page, context, errors } = await openWindow(browser, backend, "menu", "#/menu", {
        colorScheme: scheme,
        deviceScaleFactor: 2,
      });
      try {
        await page.getByRole("menu").waitFor();
        await page.getByRole("menu").focus();
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await check(page, `menu-${scheme}`);
        await page.getByRole("menuitem", { name: "Pause colour" }).click();
        await page.getByRole("dialog").waitFor();
        await check(page, `menu-pause-${scheme}`);
        await page.keyboard.press("Escape");
        await page.getByRole("menuitem", { name: "Quit Ambrelle" }).click();
        await page.getByRole("dialog").waitFor();
        await check(page, `menu-quit-${scheme}`);
        await page.keyboard.press("Escape");
        backend.handle("resume_schedule", () => {
          throw "internal state was left inconsistent by an earlier error";
        });
        await page.getByRole("menuitem", { name: "Resume schedule now" }).click();
        await page.getByRole("alert").waitFor();
        await check(page, `menu-failure-${scheme}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  });
}

describe("settings window", () => {
  const SECTIONS = ["screen", "monitors", "location", "general"] as const;

  async function openSettings(scheme: "light" | "dark", forcedColors = false): Promise<{ page: Page; close: () => Promise<void> }> {
    const { page, context, errors } = await openWindow(browser, backend, "settings", "#/settings", {
      colorScheme: scheme,
      deviceScaleFactor: 1.5,
      windows: true,
      forcedColors,
    });
    await page.setViewportSize({ width: 960, height: 760 });
    await page.waitForSelector(".settings-nav");
    return {
      page,
      close: async () => {
        await context.close();
        assert.deepEqual(errors, []);
      },
    };
  }

  for (const scheme of ["light", "dark"] as const) {
    it(`every section in the ${scheme} theme`, async () => {
      const base = snapshot();
      backend.state = snapshot({
        displays: [
          display(DELL, "DELL U2720Q"),
          { ...display(LG, "Desk", { contrast: { supported: false } }), hardwareName: "LG UltraFine" },
        ],
        settings: { ...base.settings, silencedColorApps: ["f.lux"] },
        updates: { ...base.updates, available: "1.1.0", notes: "Smoother evening glides.\nFixes for laptop panels." },
      });
      backend.handle("save_settings", (args) => {
        backend.state = { ...(backend.state as StateSnapshot), settings: args["settings"] as Settings };
        return null;
      });
      backend.handle("app_version", () => ({ version: "1.0.0", commit: "6a1767c", builtAt: 1_765_000_000 }));
      const { page, close } = await openSettings(scheme);
      try {
        for (const section of SECTIONS) {
          await page.locator(`#nav-${section}`).click();
          await check(page, `settings-${section}-${scheme}`);
          await page.locator(".settings-content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
          await screenshot(page, `settings-${section}-end-${scheme}`);
        }
        await page.locator("#factory-reset").click();
        await page.locator("#nav-location").click();
        await page.locator("#source-manual").click();
        // A field in use shows the focus outline.
        await page.locator("#latitude").click();
        await check(page, `settings-location-manual-${scheme}`);
        await page.locator("#nav-screen").click();
        await page.locator("#config-add").click();
        await check(page, `settings-add-menu-${scheme}`);
        await page.getByRole("menuitem", { name: "Desk" }).click();
        await page.getByRole("tab", { name: "Desk" }).waitFor();
        await page.locator("#tl-brightness-moment-dayEnd").focus();
        await page.keyboard.press("ArrowRight");
        await check(page, `settings-own-${scheme}`);
      } finally {
        await close();
      }
    });
  }

  it("Polish, no location, a narrow window and high contrast", async () => {
    backend.state = snapshot({ locale: "pl", sun: null, coordinates: null, locationLabel: null, locationSource: null });
    const polish = await openSettings("light");
    try {
      for (const section of SECTIONS) {
        await polish.page.locator(`#nav-${section}`).click();
        await check(polish.page, `settings-${section}-polish`);
      }
    } finally {
      await polish.close();
    }
    backend.state = snapshot();
    const narrow = await openSettings("light");
    try {
      await narrow.page.setViewportSize({ width: 600, height: 700 });
      await check(narrow.page, "settings-screen-narrow");
    } finally {
      await narrow.close();
    }
    const contrast = await openSettings("dark", true);
    try {
      await check(contrast.page, "settings-screen-high-contrast");
      await contrast.page.locator("#nav-general").click();
      await contrast.page.keyboard.press("Tab");
      await contrast.page.locator("#language").focus();
      await check(contrast.page, "settings-general-high-contrast");
    } finally {
      await contrast.close();
    }
  });
});

describe("Polish", () => {
  it("fits the longer texts", async () => {
    backend.state = snapshot({
      locale: "pl",
      color: { ...snapshot().color, rivals: ["f.lux", "Iris"] },
      displays: [
        display(DELL, "DELL U2720Q", { contrast: { systemDriven: true } }),
        display(LG, "LG UltraFine", { brightness: { driver: "system", tracked: false }, warmth: { paused: true } }),
      ],
    });
    const { page, context } = await openWindow(browser, backend, "panel", "#/panel", {
      deviceScaleFactor: 2,
      windows: true,
    });
    try {
      await page.getByRole("tab", { name: "Każdy monitor" }).click();
      await check(page, "panel-polish");
    } finally {
      await context.close();
    }
    backend.state = snapshot({
      locale: "pl",
      overrideActive: true,
      overrideUntil: snapshot().now + 60,
      updates: { ...snapshot().updates, available: "1.10.2" },
    });
    const menu = await openWindow(browser, backend, "menu", "#/menu", { deviceScaleFactor: 2 });
    try {
      await menu.page.getByRole("menu").waitFor();
      await check(menu.page, "menu-polish");
    } finally {
      await menu.context.close();
    }
  });
});

describe("high contrast", () => {
  it("draws the panel and the menu in system colours", async () => {
    backend.state = snapshot();
    for (const [label, hash] of [["panel", "#/panel"], ["menu", "#/menu"]] as const) {
      const { page, context } = await openWindow(browser, backend, label, hash, {
        colorScheme: "dark",
        forcedColors: true,
        deviceScaleFactor: 2,
      });
      try {
        await page.waitForSelector(".card");
        await check(page, `${label}-high-contrast`);
      } finally {
        await context.close();
      }
    }
  });
});

describe("other windows", () => {
  it("identify overlay and fatal screen", async () => {
    const identify = await openWindow(browser, backend, "identify-1-2", "#/identify", { height: 220 });
    try {
      await identify.page.waitForSelector(".identify-card");
      await identify.page.setViewportSize({ width: 220, height: 220 });
      await check(identify.page, "identify");
    } finally {
      await identify.context.close();
    }
    backend.handle("get_state", () => {
      throw "internal state was left inconsistent by an earlier error";
    });
    const fatal = await openWindow(browser, backend, "panel", "#/panel", { deviceScaleFactor: 2 });
    try {
      await fatal.page.getByRole("alert").waitFor();
      await check(fatal.page, "fatal");
    } finally {
      await fatal.context.close();
    }
  });
});
