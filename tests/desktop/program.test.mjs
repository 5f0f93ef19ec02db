// The user-interface document against the running program: what a user does
// in the panel and the menu reaches the (simulated) monitors, and what
// changes in the program reaches the document. Levels are read back with
// `ambrelle ctl get_state`.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  clickTray,
  closeBrowser,
  documentOf,
  openBrowser,
  openDesktop,
  startProgram,
  stopProgram,
  until,
  waitVisible,
} from "./support.mjs";

const EXTERNAL = "ASUS PG32UCDP";
const INTERNAL = "Built-in Display";

async function level(program, id, metric) {
  const state = await program.ctl("get_state");
  return state.displays.find((d) => d.id === id)?.[metric]?.value;
}

describe("the panel and the menu drive the running program", () => {
  let program;
  let browser;
  let page;
  let panel;

  before(async () => {
    // Started by hand (no --autostart): the panel opens at once. The schedule
    // is off so that only the user moves the levels.
    program = await startProgram({ args: [], settings: { followSun: false } });
    browser = await openBrowser(1792, 576);
    page = browser.page;
    await openDesktop(browser, program);
    panel = documentOf(page, "panel");
  });

  after(async () => {
    await closeBrowser(browser);
    await stopProgram(program);
  });

  test("the panel is open at start with a track for each monitor", async () => {
    await waitVisible(page, "panel", true);
    await panel.getByRole("tab", { name: "Each monitor" }).click();
    await panel.getByRole("slider", { name: `Brightness for ${EXTERNAL}` }).waitFor();
    await panel.getByRole("slider", { name: `Brightness for ${INTERNAL}` }).waitFor();
  });

  test("a slider moved with the keyboard sets that monitor's level and no other", async () => {
    const slider = panel.getByRole("slider", { name: `Brightness for ${EXTERNAL}` });
    const internalBefore = await level(program, "internal-1", "brightness");
    await slider.focus();
    await slider.press("End");
    await until(async () => (await level(program, "external-1", "brightness")) === 100, "brightness 100");
    await slider.press("PageDown");
    await until(async () => (await level(program, "external-1", "brightness")) === 90, "brightness 90");
    assert.equal(await level(program, "internal-1", "brightness"), internalBefore);
  });

  test("a level set from outside moves the panel's slider", async () => {
    await program.ctl("set_level", { id: "internal-1", metric: "brightness", percent: 35 });
    const slider = panel.getByRole("slider", { name: `Brightness for ${INTERNAL}` });
    await until(async () => Number(await slider.inputValue()) === 35, "the slider at 35");
  });

  test("the wheel over the tray icon steps every monitor from its own level, tells it in the tooltip, and not when it is off", async () => {
    const tooltip = () => page.locator("#tray").getAttribute("data-tooltip");
    await program.ctl("set_level", { id: "external-1", metric: "brightness", percent: 50 });
    await program.ctl("set_level", { id: "internal-1", metric: "brightness", percent: 98 });
    assert.equal(await tooltip(), "Ambrelle \u2014 automatic brightness off", "no level before the wheel");
    const box = await page.locator("#tray").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -200); // two notches away from the user
    await until(async () => (await level(program, "external-1", "brightness")) === 60, "external 60");
    assert.equal(await level(program, "internal-1", "brightness"), 100);
    await until(async () => (await tooltip()).endsWith("\nBrightness 60\u2013100%"), "the range in the tooltip");
    await page.mouse.wheel(0, 100);
    await until(async () => (await level(program, "external-1", "brightness")) === 55, "external 55");
    await program.ctl("set_level", { id: "internal-1", metric: "brightness", percent: 55 });
    await until(
      async () => (await tooltip()) === "Ambrelle \u2014 automatic brightness off\nBrightness 55%",
      "one level for monitors alike, wherever it was set from",
    );

    const settings = (await program.ctl("get_state")).settings;
    await program.ctl("save_settings", { settings: { ...settings, trayWheel: false } });
    await page.mouse.wheel(0, 300);
    await new Promise((done) => setTimeout(done, 500));
    assert.equal(await level(program, "external-1", "brightness"), 55);
    await until(async () => (await tooltip()) === "Ambrelle \u2014 automatic brightness off", "no level with the wheel off");
    await program.ctl("save_settings", { settings: { ...settings, trayWheel: true } });
  });

  test("the follow switch turns following the sun on in the settings", async () => {
    await panel.getByRole("checkbox", { name: "Follow the sun" }).click();
    await until(async () => (await program.ctl("get_state")).settings.followSun === true, "followSun on");
  });

  test("pausing the colour for an hour from the panel pauses it in the program", async () => {
    await panel.getByRole("tab", { name: "All displays" }).click();
    await panel.getByRole("button", { name: "Pause colour" }).click();
    await panel.getByRole("button", { name: "1 hour" }).click();
    const state = await until(async () => {
      const s = await program.ctl("get_state");
      return s.settings.warmthPause !== null && s;
    }, "a colour pause");
    assert.ok(state.displays.filter((d) => d.acceptsColor).every((d) => d.warmth.paused));
    await program.ctl("resume_warmth", {});
  });

  test("the language set in the program switches the panel and the tray to Polish and back", async () => {
    await program.ctl("set_language", { language: "pl" });
    await panel.getByRole("tab", { name: "Każdy monitor" }).waitFor();
    await panel.getByRole("checkbox", { name: "Podążaj za słońcem" }).waitFor();
    await until(
      async () => (await page.locator("#tray").getAttribute("data-tooltip")).startsWith("Ambrelle — podąża"),
      "a Polish tooltip",
    );
    await program.ctl("set_language", { language: "en" });
    await panel.getByRole("tab", { name: "Each monitor" }).waitFor();
  });

  test("the settings window renames a monitor and scans the simulated ones", async () => {
    await program.ctl("open_settings", { section: "monitors" });
    await waitVisible(page, "settings", true);
    const settings = documentOf(page, "settings");
    const name = settings.getByRole("textbox", { name: `Name for ${EXTERNAL}` });
    await name.fill("Desk");
    await name.press("Enter");
    await until(
      async () => (await program.ctl("get_state")).settings.displays["external-1"]?.customName === "Desk",
      "the new name stored",
    );
    // The name is the one every view shows from now on.
    const state = await program.ctl("get_state");
    assert.equal(state.displays.find((d) => d.id === "external-1").name, "Desk");
    await settings.getByRole("button", { name: "Scan for monitors" }).click();
    await settings.getByText("The scan found 2 monitors.").waitFor();
  });

  test("a level moved on the settings window's day chart is saved by the program", async () => {
    await program.ctl("open_settings", { section: "screen" });
    const settings = documentOf(page, "settings");
    const night = settings.locator("#tl-warmth-rail-night");
    await night.focus();
    await night.press("Home");
    await until(
      async () => (await program.ctl("get_state")).settings.configuration.warmth.night === 1200,
      "the warmest night stored",
    );
  });

  test("Quit in the menu ends the program with the screen colour put back", async () => {
    await program.ctl("set_color_temperature", { kelvin: 3400 });
    await until(async () => (await program.ctl("get_state")).settings.colorApplied === true, "a warm screen");
    await clickTray(page, "right");
    await waitVisible(page, "menu", true);
    const menu = documentOf(page, "menu");
    await menu.getByRole("menuitem", { name: "Quit Ambrelle" }).click();
    await menu.getByRole("button", { name: "Quit" }).click();
    assert.equal(await program.exited, 0);
    assert.match(program.output(), /restored the screen colour on 1 display\(s\)/);
  });
});

describe("a termination request", () => {
  test("ends the program like Quit, with the screen colour put back", async () => {
    const program = await startProgram();
    try {
      await program.ctl("set_color_temperature", { kelvin: 3400 });
      program.child.kill("SIGTERM");
      assert.equal(await program.exited, 0);
      assert.match(program.output(), /restored the screen colour on 1 display\(s\)/);
    } finally {
      await stopProgram(program);
    }
  });
});
